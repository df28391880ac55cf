// The semantic kernel's transition on turn events of the root agent: a completed provider
// turn (record it, answer syscall-acknowledged calls, route a pace call, pass the calls
// through the gates, or finish), the results of executed tools (history, turn count,
// context upkeep, entropy watch, queued signals, next call), a milestone verdict and a
// child's completion. Every outcome is an effect request; what happened is in the outbox.
#pragma once

#include <vector>

#include "scheduler/kernel.hpp"
#include "types/tool_result.hpp"

namespace tc::sched {

EffectRequest apply_kernel_event(SemanticKernel& kernel, KernelEvent event);
// The host's tool results with its token measurements (consumed by this batch only).
EffectRequest apply_tool_results(SemanticKernel& kernel, std::vector<KernelToolResult> results,
                                 const std::vector<ToolMeasurement>& measurements);
// Expires the signal queue at the step's time (signal_expired per signal) and turns every
// held signal, in priority order, into a "[SIGNAL] {}" notice.
void deliver_queued_signals(SemanticKernel& kernel);
// Delivers the held signals into the context (deliver_queued_signals) and says whether any
// line waits for the model there: a turn that would end the agent goes on to show them.
bool lines_wait_for_model(SemanticKernel& kernel);
// Feeds results the kernel made itself into the tool-results transition; the observations
// recorded so far in the step stay ahead of the nested run's.
EffectRequest answer_calls_locally(SemanticKernel& kernel, std::vector<KernelToolResult> results);

// A user message the kernel adds to the turn (a recall, a loaded body): recorded now when
// every call of the turn has its result in the history, else held until they have (the
// tool-results transition records it after them). Returns its token count, as
// append_user_message counts it.
std::uint32_t append_turn_message(SemanticKernel& kernel, std::string text);

// The history form of a provider message: its text, tool calls and, for a tool message,
// one tool_result part.
CoreMessage history_message_from_provider(const ProviderMessage& message);

}  // namespace tc::sched
