// What the driver fixtures share: every host effect kind as the support list, the
// observations of one kind in a kernel's outbox, and ids and tool calls from their text.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/reader.hpp"
#include "runtime/kernel/wire/effect/kernel_effect.hpp"
#include "runtime/kernel/wire/effect/planned_step.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "scheduler/kernel.hpp"
#include "types/message.hpp"

namespace tc::driver::testing {

inline constexpr std::string_view kAllSupport =
    R"("call_provider","execute_tools","request_approval","spawn_tasks","preempt_tasks","persist_memory",)"
    R"("query_memory","archive_page_out","load_payload","evaluate_milestone")";

inline wire::EffectId effect_id(std::string text) { return wire::EffectId::parse(std::move(text)).value(); }

inline ToolCall tool_call(std::string id, std::string name = "search", std::string_view arguments = "{}") {
  return ToolCall{wire::CallId::parse(std::move(id)).value(), std::move(name),
                  json::parse_value_text(arguments).value()};
}

// The kind names of a planned step's effects ("terminal" for a terminal disposition).
inline std::vector<std::string> effect_kinds(const obs::PlannedStep& step) {
  std::vector<std::string> out;
  if (const auto* effects = std::get_if<effect::EffectsDisposition>(&step.disposition)) {
    for (const effect::KernelEffect& e : effects->effects) out.emplace_back(effect_kind_name(effect::effect_kind_of(e.effect)));
  } else {
    out.emplace_back("terminal");
  }
  return out;
}

template <class T>
std::vector<T> observed_in(const sched::SemanticKernel& kernel) {
  std::vector<T> out;
  for (const obs::KernelObservation& o : kernel.outbox) {
    if (const T* t = std::get_if<T>(&o)) out.push_back(*t);
  }
  return out;
}

}  // namespace tc::driver::testing
