// Turns and rounds of the root agent: the loop limits checked before each provider call,
// the rollback checkpoint, the render of the next call with its tools, the end of a round
// with its loop result, the cancellation of an operation, and the model's pace call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scheduler/kernel.hpp"

namespace tc::sched {

// A reached limit sets pending_termination and lets one last call go out without tools; a
// fixed-context render overflow ends the round with context_overflow instead.
EffectRequest next_turn_or_terminate(SemanticKernel& kernel);
// Records the message, settles the pace decision, ends the root and its live children.
EffectRequest end_round(SemanticKernel& kernel, LoopTermination termination, std::optional<CoreMessage> message);
// Ends every live task, drops the run-level state, records operation_cancelled and ends
// the round with user_abort.
EffectRequest cancel_operation_run(SemanticKernel& kernel, const std::string& operation_id, effect::CancelReason reason,
                                   std::vector<std::string> pending_call_ids);
// The calls of the last assistant message that carries calls, less those a later tool
// message answered and those the gates answered (held results), in the model's order.
std::vector<ToolCall> unanswered_turn_calls(const SemanticKernel& kernel);
// Picks up a turn whose tool calls waited (on a memory query, a payload load, a memory
// write, an approval, an archive, or a workflow started beside ordinary calls): its
// unanswered calls go out as execute_tools with the root running; with none left the held
// answers are recorded, or the pending batch is cleared, and the next turn follows. Waits
// (awaiting_resume) while the agent loop still waits or the root is a workflow. Leaves the
// outbox alone: a caller that starts a step clears it first.
EffectRequest resume_interrupted_turn(SemanticKernel& kernel);
// Validates, bounds and stores the model's pace decision; always continues with
// next_turn_or_terminate.
EffectRequest apply_pace_call(SemanticKernel& kernel, const ToolCall& call);

// The render of a provider call: the manager's input budget (window less its prompt
// reserves), the same budget the context assembly selects with.
context::RenderResult render_provider_context(const SemanticKernel& kernel);
// The tool catalogue for the call (none while a round termination is pending); the
// advertised tool names become their names.
std::vector<OfferedTool> offer_tools(SemanticKernel& kernel);
// A prepared call_provider request rebuilt after an effect resolution: governance notice,
// render and tools as next_turn_or_terminate makes them, without limits or checkpoint.
CallProviderRequest rebuild_call_provider_request(SemanticKernel& kernel);
// What the caller of refresh_provider_request knows of the rendering's inputs since the
// request was rendered: anything may have changed, or nothing the rendering reads did (the
// resolution changed only payload handles whose residency the rendering does not read).
enum class RenderInputs : std::uint8_t { MayHaveChanged, Unchanged };

// A call_provider request becomes the rebuilt one, so that it sees what the resolution
// changed (new payload handles, answered calls); other requests stay as they are. The
// render takes the assembly's input budget, so the state machine's check of the rendered
// projection holds. With RenderInputs::Unchanged the request keeps its rendered context
// unless the governance notice changed the context; the notice and the tools are brought
// up to date either way, so the result equals the full rebuild.
EffectRequest refresh_provider_request(SemanticKernel& kernel, EffectRequest request,
                                       RenderInputs inputs = RenderInputs::MayHaveChanged);

// The default sleep of a loop round.
inline constexpr std::uint64_t kDefaultSleepMs = 60000;

}  // namespace tc::sched
