/*
 * Turns each kernel event into the next effect request of the scheduler loop. apply_kernel_event
 * clears the outbox, expires leases and dispatches by event type. A provider turn records the
 * model message and branches to a pending termination, the tool-call path (acknowledgements, pace,
 * repeat fuse, gates) or finish_turn (milestone, criteria gate, waiting signals, end of round).
 * Tool results are recorded one message each before the turn advances and upkeep runs. Locally
 * answered calls and measured results re-enter apply_kernel_event, and state such as
 * pending_tool_calls, held results and held turn messages carries from one event to the next.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/transition.hpp"

#include <algorithm>
#include <limits>

#include "context/measurement.hpp"
#include "context/skills.hpp"
#include "scheduler/capability_mount.hpp"
#include "scheduler/entropy.hpp"
#include "scheduler/gates.hpp"
#include "scheduler/milestones.hpp"
#include "scheduler/rounds.hpp"
#include "scheduler/upkeep.hpp"
#include "scheduler/workflow_join.hpp"
#include "util/saturating.hpp"

namespace tc::sched {

namespace {

// Queued as a context prompt when an output-limited turn has no tool calls and resumes remain.
constexpr std::string_view kOutputResumePrompt =
    "Output token limit hit. Resume directly \xE2\x80\x94 no apology, no recap of what you were doing. Pick up "
    "mid-thought if that is where the cut happened. Break remaining work into smaller pieces.";

void record_message(SemanticKernel& kernel, CoreMessage message, std::uint32_t tokens,
                    std::optional<std::uint32_t> output_tokens = std::nullopt) {
  context::append_history_message(kernel.context, std::move(message), tokens, output_tokens);
}

// e.g. {"a","b"} gives "a | b"; an empty list gives an empty string.
std::string join_criteria(const std::vector<std::string>& criteria) {
  std::string joined;
  for (const std::string& c : criteria) {
    if (!joined.empty()) joined += " | ";
    joined += c;
  }
  return joined;
}

// A provider turn without tool calls: a milestone to evaluate, the criteria check, waiting
// notices, or the end of the round.
EffectRequest finish_turn(SemanticKernel& kernel, const CoreMessage& message, std::uint32_t tokens,
                          bool lines_wait) {
  // An unfinished milestone plan comes before the criteria gate and signal waiting: the message is
  // recorded and the current phase is sent for evaluation.
  if (kernel.milestones && kernel.milestones->position < kernel.milestones->phases.size()) {
    record_message(kernel, message, tokens);
    return EvaluateMilestoneRequest{kernel.milestones->phases[kernel.milestones->position].phase_id};
  }
  const std::vector<std::string>& criteria = kernel.context.plain.task_state.criteria;
  // The gate fires once while criteria_gate_spent stays set, and only when the task state has
  // criteria.
  if (kernel.criteria_gate_enabled && !kernel.plain.criteria_gate_spent && !criteria.empty()) {
    kernel.plain.criteria_gate_spent = true;
    record_message(kernel, message, tokens);
    context::queue_context_prompt(kernel.context,
                                  "[CRITERIA CHECK] You are about to finish. Verify each acceptance criterion first: " +
                                      join_criteria(criteria) +
                                      ". If any is NOT met, continue working on it now. If all are met, give the final "
                                      "answer.");
    push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::CriteriaGateFired{kernel.plain.turn, criteria}});
    kernel.plain.pending_tool_calls.reset();
    return next_turn_or_terminate(kernel);
  }
  // Signals still queued keep the loop going instead of finishing, so the model sees them on the
  // next turn.
  if (lines_wait) {
    record_message(kernel, message, tokens);
    kernel.plain.pending_tool_calls.reset();
    return next_turn_or_terminate(kernel);
  }
  // This branch does not call record_message; the message is passed to end_round instead.
  return end_round(kernel, LoopTermination::Completed, message);
}

// A provider turn with tool calls: acknowledged calls are answered, a pace call of a loop
// round ends the round, the others pass the gates.
EffectRequest handle_tool_calls(SemanticKernel& kernel, const ProviderMessage& provider, const CoreMessage& message,
                                std::uint32_t tokens, std::vector<SyscallAcknowledgement> acknowledgements,
                                bool syscall_wait) {
  // A copy, because acknowledged calls are erased from it while provider is left unchanged.
  std::vector<ToolCall> calls = provider.tool_calls;
  record_message(kernel, message, tokens);
  if (kernel.observed_at_ms) kernel.context.plain.last_activity_ms = *kernel.observed_at_ms;

  // Each acknowledgement is answered as a tool result and its call is dropped; if none remain, a
  // flagged syscall wait yields AwaitingResumeRequest, else the next turn.
  if (!acknowledgements.empty()) {
    for (const SyscallAcknowledgement& ack : acknowledgements) {
      append_tool_result_message(kernel, ack.call_id.text(), ack.text, ack.is_error);
    }
    std::erase_if(calls, [&](const ToolCall& c) {
      return std::any_of(acknowledgements.begin(), acknowledgements.end(),
                         [&](const SyscallAcknowledgement& ack) { return ack.call_id == c.call_id; });
    });
  }
  if (calls.empty()) {
    kernel.plain.pending_tool_calls.reset();
    if (syscall_wait) return AwaitingResumeRequest{};
    return next_turn_or_terminate(kernel);
  }

  if (kernel.plain.run_spec && kernel.plain.run_spec->loop_round) {
    // Only the first pace call is applied; every other call, including further pace calls with
    // other ids, gets a not-executed result.
    const auto pace = std::find_if(calls.begin(), calls.end(), [](const ToolCall& c) { return c.name == "pace"; });
    if (pace != calls.end()) {
      for (const ToolCall& c : calls) {
        if (c.call_id == pace->call_id) continue;
        append_tool_result_message(kernel, c.call_id.text(),
                                   "not executed: superseded by pace \xE2\x80\x94 the round is ending", false);
      }
      return apply_pace_call(kernel, *pace);
    }
  }

  std::vector<std::pair<std::string, std::string>> notes;
  // Every remaining call is noted with its argument digest before any gate can answer it.
  for (const ToolCall& c : calls) notes.emplace_back(c.name, argument_digest(c.arguments));
  context::note_tool_calls(kernel.context, notes);

  // Gate order: repeat fuse, then toolset gate, then per-call gates; the first to produce local
  // answers ends the turn through answer_calls_locally, which re-enters as a tool-results event.
  if (std::optional<LocalAnswers> repeated = check_repeat_fuse(kernel, calls)) {
    return answer_calls_locally(kernel, std::move(repeated->results));
  }
  std::variant<std::vector<ToolCall>, LocalAnswers> offered = gate_toolset(kernel, calls);
  if (auto* local = std::get_if<LocalAnswers>(&offered)) return answer_calls_locally(kernel, std::move(local->results));
  std::vector<ToolCall> remaining = std::move(std::get<std::vector<ToolCall>>(offered));

  std::variant<GatePass, EffectRequest, LocalAnswers> gated = gate_tool_calls(kernel, remaining);
  if (auto* local = std::get_if<LocalAnswers>(&gated)) return answer_calls_locally(kernel, std::move(local->results));
  if (auto* request = std::get_if<EffectRequest>(&gated)) return std::move(*request);
  // Only calls that passed every gate become pending and go to execution, after the root task is
  // ensured running.
  kernel.plain.pending_tool_calls = remaining;
  ensure_root_task(kernel.tasks, kernel.loop_policy, kLifecycleRunning);
  return ExecuteToolsRequest{std::move(remaining)};
}

EffectRequest apply_provider_turn(SemanticKernel& kernel, const ProviderMessage& provider) {
  std::vector<SyscallAcknowledgement> acknowledgements;
  // Acknowledgements and the syscall wait flag are taken and reset before any branch, so each
  // applies to this provider turn only.
  if (kernel.syscall_acknowledgements) acknowledgements = std::move(*kernel.syscall_acknowledgements);
  kernel.syscall_acknowledgements.reset();
  const bool syscall_wait = std::exchange(kernel.syscall_wait, false);

  std::vector<std::string>& prompts = kernel.context.plain.signals;
  // Signals already rendered into this call's prompt are dropped; e.g. 5 queued with
  // prompts_rendered 3 leaves the last 2, and a count above the queue size clears it.
  const std::size_t carried = static_cast<std::size_t>(std::min<std::uint64_t>(prompts.size(), kernel.plain.prompts_rendered));
  prompts.erase(prompts.begin(), prompts.begin() + static_cast<std::ptrdiff_t>(carried));
  kernel.plain.prompts_rendered = 0;

  // Computed after the rendered signals are dropped, so it is true only for signals still queued
  // or delivered now.
  const bool lines_wait = lines_wait_for_model(kernel);

  kernel.plain.overflow_recoveries = 0;
  const CoreMessage message = history_message_from_provider(provider);
  const std::uint32_t tokens = context::estimate_content_tokens(kernel.context.counter(), message);
  kernel.plain.total_tokens = saturating_add(kernel.plain.total_tokens, tokens);

  const bool has_calls = !provider.tool_calls.empty();
  // output_limit_hit is read and cleared in one step. A pending termination still wins, tool calls
  // are handled as usual, and a call-free turn queues the resume prompt until output_resumes
  // reaches max_output_resumes.
  if (std::exchange(kernel.plain.output_limit_hit, false)) {
    if (kernel.plain.pending_termination) {
      const LoopTermination t = *kernel.plain.pending_termination;
      kernel.plain.pending_termination.reset();
      return end_round(kernel, t, message);
    }
    if (has_calls) return handle_tool_calls(kernel, provider, message, tokens, std::move(acknowledgements), syscall_wait);
    if (kernel.plain.output_resumes < kernel.max_output_resumes) {
      ++kernel.plain.output_resumes;
      record_message(kernel, message, tokens);
      context::queue_context_prompt(kernel.context, std::string(kOutputResumePrompt));
      kernel.plain.pending_tool_calls.reset();
      return next_turn_or_terminate(kernel);
    }
    return finish_turn(kernel, message, tokens, lines_wait);
  }
  // A turn that was not cut resets the count, so the limit counts cut turns since the last uncut
  // one.
  kernel.plain.output_resumes = 0;
  if (kernel.plain.pending_termination) {
    const LoopTermination t = *kernel.plain.pending_termination;
    kernel.plain.pending_termination.reset();
    return end_round(kernel, t, message);
  }
  if (has_calls) return handle_tool_calls(kernel, provider, message, tokens, std::move(acknowledgements), syscall_wait);
  return finish_turn(kernel, message, tokens, lines_wait);
}

EffectRequest apply_results(SemanticKernel& kernel, std::vector<KernelToolResult> results) {
  // Held results are appended after the new ones and the hold is emptied before counting, so
  // errored and total cover both.
  for (KernelToolResult& held : kernel.held_tool_results) results.push_back(std::move(held));
  kernel.held_tool_results.clear();
  const std::uint32_t errored = saturating_cast<std::uint32_t>(static_cast<std::size_t>(
      std::count_if(results.begin(), results.end(), [](const KernelToolResult& r) { return r.is_error; })));
  const std::uint32_t total = saturating_cast<std::uint32_t>(results.size());

  for (KernelToolResult& r : results) {
    std::optional<std::uint32_t> measured;
    // A measured count is used once and erased, and is added to total_tokens here; estimated
    // results are not added to the total in this function.
    if (auto it = kernel.measured_result_tokens.find(r.call_id.text()); it != kernel.measured_result_tokens.end()) {
      measured = it->second;
      kernel.measured_result_tokens.erase(it);
      kernel.plain.total_tokens = saturating_add(kernel.plain.total_tokens, *measured);
    }
    std::string text;
    if (auto* s = std::get_if<std::string>(&r.content)) {
      text = std::move(*s);
    } else {
      // Part lists are written out as JSON text, so every tool message holds a single text output.
      write_content_parts_json(std::get<std::vector<ContentPart>>(r.content), text);
    }
    ToolResultPart part;
    part.call_id = r.call_id.text();
    part.output = std::move(text);
    part.is_error = r.is_error;
    part.durable_content = std::move(r.durable_content);
    CoreMessage message{MessageRole::Tool, Content{std::vector<ContentPart>{ContentPart{std::move(part)}}}, {}};
    // The message holds this one result, so its estimate is the output's count, which the
    // history's payload handle takes too.
    std::optional<std::uint32_t> output_tokens;
    if (!measured) output_tokens = context::estimate_content_tokens(kernel.context.counter(), message);
    const std::uint32_t tokens = measured ? *measured : *output_tokens;
    record_message(kernel, std::move(message), tokens, output_tokens);
  }
  // What came for the turn while its results were out follows them.
  for (std::string& text : std::exchange(kernel.plain.held_turn_messages, {})) append_user_message(kernel, std::move(text));
  // The turn advances only after all results and held messages are recorded, so upkeep, entropy
  // sampling and signal delivery see the new turn.
  saturating_increment(kernel.plain.turn);
  context_upkeep(kernel);
  // e.g. 1 errored result out of 3 passes errored 1 and total 3.
  sample_entropy(kernel, errored, total);
  deliver_queued_signals(kernel);
  kernel.plain.pending_tool_calls.reset();
  return next_turn_or_terminate(kernel);
}

}  // namespace

CoreMessage history_message_from_provider(const ProviderMessage& provider) {
  CoreMessage message;
  message.role = provider.role;
  if (provider.tool_call_id) {
    ToolResultPart part;
    part.call_id = provider.tool_call_id->text();
    part.output = provider.content;
    part.is_error = provider.is_error;
    message.content = Content{std::vector<ContentPart>{ContentPart{std::move(part)}}};
  } else {
    message.content = Content{provider.content};
  }
  for (const ToolCall& c : provider.tool_calls) {
    message.tool_calls.push_back(CoreToolCall{c.call_id.text(), c.name, c.arguments});
  }
  return message;
}

std::uint32_t append_turn_message(SemanticKernel& kernel, std::string text) {
  // While the turn has unanswered calls or held results, the text is held for apply_results to
  // append after the results, and the returned count is this estimate, at least 1.
  if (unanswered_turn_calls(kernel).empty() && kernel.held_tool_results.empty()) {
    return append_user_message(kernel, std::move(text));
  }
  const std::uint32_t tokens = std::max<std::uint32_t>(1, kernel.context.counter().count(text));
  kernel.plain.held_turn_messages.push_back(std::move(text));
  return tokens;
}

EffectRequest apply_kernel_event(SemanticKernel& kernel, KernelEvent event) {
  // The outbox is cleared first, so it holds only this event's observations; answer_calls_locally
  // saves it around its nested call.
  kernel.outbox.clear();
  expire_capability_leases(kernel);
  context::expire_skill_leases(kernel.context, kernel.plain.turn);
  return std::visit(
      [&](auto& e) -> EffectRequest {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ProviderTurnEvent>) {
          return apply_provider_turn(kernel, e.message);
        } else if constexpr (std::is_same_v<E, ToolResultsEvent>) {
          return apply_results(kernel, std::move(e.results));
        } else if constexpr (std::is_same_v<E, MilestoneVerdictEvent>) {
          return apply_milestone_verdict(kernel, MilestoneVerdict{e.phase_id, e.passed, e.reason});
        } else {
          return join_child_task(kernel, e);
        }
      },
      static_cast<KernelEvent::variant&>(event));
}

EffectRequest apply_tool_results(SemanticKernel& kernel, std::vector<KernelToolResult> results,
                                 const std::vector<ToolMeasurement>& measurements) {
  // Measurements are keyed by call id for apply_results, which erases each one it uses; the map is
  // cleared afterwards so unused entries do not carry over.
  for (const ToolMeasurement& m : measurements) kernel.measured_result_tokens[m.call_id] = m.tokens;
  EffectRequest request = apply_kernel_event(kernel, KernelEvent{ToolResultsEvent{std::move(results)}});
  kernel.measured_result_tokens.clear();
  return request;
}

bool lines_wait_for_model(SemanticKernel& kernel) {
  deliver_queued_signals(kernel);
  return !kernel.context.plain.signals.empty();
}

void deliver_queued_signals(SemanticKernel& kernel) {
  // Expiry runs only when the kernel has an observation time; each expired id gets a SignalExpired
  // observation carrying the queue depth after expiry.
  if (kernel.observed_at_ms) {
    const std::vector<std::string> expired = expire_signals(kernel.signals, *kernel.observed_at_ms);
    const std::uint32_t depth = saturating_cast<std::uint32_t>(kernel.signals.depth());
    for (const std::string& id : expired) {
      push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::SignalExpired{kernel.plain.turn, id, depth}});
    }
  }
  // Drains the queue: every remaining signal becomes a "[SIGNAL] " context prompt in pop order.
  while (std::optional<QueuedSignal> held = pop_signal(kernel.signals)) {
    context::queue_context_prompt(kernel.context, "[SIGNAL] " + render_signal_text(held->signal));
  }
}

EffectRequest answer_calls_locally(SemanticKernel& kernel, std::vector<KernelToolResult> results) {
  kernel.plain.pending_tool_calls.reset();
  std::vector<obs::KernelObservation> aside;
  // The outbox is set aside because the nested apply_kernel_event clears it; the nested
  // observations are then appended after the earlier ones.
  aside.swap(kernel.outbox);
  EffectRequest request = apply_kernel_event(kernel, KernelEvent{ToolResultsEvent{std::move(results)}});
  aside.insert(aside.end(), std::make_move_iterator(kernel.outbox.begin()), std::make_move_iterator(kernel.outbox.end()));
  kernel.outbox = std::move(aside);
  return request;
}

}  // namespace tc::sched
