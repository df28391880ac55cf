// A driver whose agent root has started: a genesis kernel from a configuration document, the
// root's turn with outstanding tool calls, and the step input of one resolve_effect.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_fixture.hpp"
#include "driver/observations.hpp"
#include "context/token_counter.hpp"
#include "runtime/kernel/wire/driver/canonical_driver.hpp"
#include "scheduler/transition.hpp"

namespace tc::driver::testing {

inline constexpr std::string_view kEffectSupport =
    R"("call_provider","execute_tools","persist_memory","query_memory","archive_page_out","load_payload")";

struct EffectsFixture {
  CanonicalDriver driver;
  KernelStepInput input;
  // The effect the runtime matched, when a test sets one (input.matched_effect points here).
  std::optional<effect::KernelEffect> matched;
  StepScratch scratch;

  explicit EffectsFixture(std::string_view members = "") {
    const std::string text = config::testing::doc(members, kEffectSupport);
    auto resolved = config::testing::resolve_text(text);
    if (!resolved) {
      ADD_FAILURE() << resolved.error().message;
      return;
    }
    input.config = *resolved;
    driver.live_config = std::make_shared<const config::ResolvedOperationConfig>(*resolved);
    driver.kernel = sched::build_genesis_kernel(input.config, context::process_token_counter());
    driver.committed.root_kind = effect::RootKind::Agent;
    driver.committed.focus = effect::ExecutionFocus{effect::AgentTurnFocus{wire::TaskId::parse("root").value()}};
    input.input.operation_id = wire::OperationId::parse("op").value();
    input.input.input_id = wire::InputId::parse("in-5").value();
    input.input.observed_at_ms = 5000;
    input.step_seq = 5;
  }

  sched::SemanticKernel& kernel() { return *driver.kernel; }

  // The model's turn asked for these calls; none is answered yet.
  void open_turn(const std::vector<ToolCall>& calls) {
    ProviderMessage m;
    m.role = MessageRole::Assistant;
    m.content = "working";
    m.tool_calls = calls;
    CoreMessage message = sched::history_message_from_provider(m);
    context::append_history_message(kernel().context, message, 5);
    kernel().plain.pending_tool_calls = calls;
  }

  // Another effect of the operation is still outstanding (an execute_tools unless named),
  // as the step input and the kernel's step both see it.
  std::deque<effect::KernelEffect> others;
  void another_effect_pending(effect::EffectKind kind = effect::EffectKind{effect::ExecuteToolsEffect{}}) {
    const std::string id = "op:step:4:effect:" + std::to_string(9 + others.size());
    others.push_back(effect::KernelEffect{testing::effect_id(id), wire::InputId::parse("in-4").value(), std::move(kind)});
    input.other_pending_effects.push_back(&others.back());
    kernel().pending_effects.push_back(
        sched::PendingEffectRef{id, effect::effect_kind_of(others.back().effect), std::nullopt, false});
  }

  // The history's messages from `from` on, as plain text (tool results as their output).
  std::vector<std::string> history_texts(std::size_t from = 0) {
    std::vector<std::string> out;
    const auto& messages = kernel().context.history.messages;
    for (std::size_t i = from; i < messages.size(); ++i) {
      if (const auto* text = std::get_if<std::string>(&messages[i].content)) {
        out.push_back(*text);
      } else {
        for (const ContentPart& part : std::get<std::vector<ContentPart>>(messages[i].content)) {
          if (const auto* r = std::get_if<ToolResultPart>(&part)) out.push_back(r->call_id + ": " + r->output);
        }
      }
    }
    return out;
  }

  template <class T>
  std::vector<T> observed() const {
    return observed_in<T>(*driver.kernel);
  }
};

// "fault[<code>]: <message>" or "ok".
template <class T>
std::string outcome_text(const Result<T, KernelFault>& r) {
  if (r) return "ok";
  return "fault[" + std::string(wire::fault_code_name(r.error().code)) + "]: " + r.error().message;
}

}  // namespace tc::driver::testing
