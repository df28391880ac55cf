// A genesis kernel and the small builders the turn tests share: tool calls, assistant
// messages, tool results and observation filters.
#pragma once

#include <string>
#include <vector>

#include "context/token_counter.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/kernel.hpp"

namespace tc::sched::testing {

// Each call builds an independent kernel from the given configuration, or the default one, paired
// with the counter that context::process_token_counter returns.
inline SemanticKernel genesis(const config::ResolvedOperationConfig& cfg = config::default_operation_config()) {
  return build_genesis_kernel(cfg, context::process_token_counter());
}

// The id text must parse as a CallId, because the parse result is unwrapped with value();
// arguments default to a default-constructed Json.
inline ToolCall call(std::string id, std::string name, json::Json arguments = json::Json()) {
  return ToolCall{wire::CallId::parse(std::move(id)).value(), std::move(name), std::move(arguments)};
}

// Builds an assistant-role reply carrying the given text and any tool calls, in the shape a
// provider turn returns.
inline ProviderMessage assistant(std::string text, std::vector<ToolCall> calls = {}) {
  ProviderMessage m;
  m.role = MessageRole::Assistant;
  m.content = std::move(text);
  m.tool_calls = std::move(calls);
  return m;
}

// Wraps the text as the result content for the parsed call id; is_error marks the tool run as
// failed, and both optional fields stay unset.
inline KernelToolResult result(std::string id, std::string text, bool is_error = false) {
  return KernelToolResult{Content{std::move(text)}, std::nullopt, wire::CallId::parse(std::move(id)).value(), is_error,
                          std::nullopt};
}

// Copies every outbox observation whose variant holds T, in outbox order; returns an empty vector
// when none match.
template <class T>
std::vector<T> observations_of(const SemanticKernel& k) {
  std::vector<T> out;
  for (const obs::KernelObservation& o : k.outbox) {
    if (const T* t = std::get_if<T>(&o)) out.push_back(*t);
  }
  return out;
}

// The kind names of the outbox, in order.
inline std::vector<std::string> outbox_kinds(const SemanticKernel& k) {
  std::vector<std::string> out;
  for (const obs::KernelObservation& o : k.outbox) out.emplace_back(obs::kernel_observation_kind_name(o));
  return out;
}

// Lists the text form of each call id in call order, so a test can compare it with a plain list of
// strings.
inline std::vector<std::string> call_ids(const std::vector<ToolCall>& calls) {
  std::vector<std::string> out;
  for (const ToolCall& c : calls) out.push_back(c.call_id.text());
  return out;
}

}  // namespace tc::sched::testing
