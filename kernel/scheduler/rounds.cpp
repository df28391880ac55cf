/*
 * Drives the root agent's model loop one turn at a time. next_turn_or_terminate checks waits and
 * limits, takes a rollback checkpoint, renders the context and offers tools. end_round builds the
 * terminal LoopResult with its pace decision. Cancellation, resumption of an interrupted turn and
 * the pace tool all return through one of these two. A reached limit or an accepted pace call sets
 * pending_termination instead of ending at once; while it is set, offer_tools offers nothing, so
 * the next provider call is the model's last, toolless turn.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/rounds.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "context/assembly.hpp"
#include "context/measurement.hpp"
#include "context/renderer.hpp"
#include "scheduler/debug_text.hpp"
#include "scheduler/gates.hpp"
#include "scheduler/tool_list.hpp"
#include "scheduler/transition.hpp"
#include "util/saturating.hpp"

namespace tc::sched {

namespace {

TaskControlBlock* root_block(SemanticKernel& kernel) { return find_task(kernel.tasks.tasks, kRootTaskId); }

// Checked in order: turns, then tokens, then wall time. The first reached limit names the
// termination, so turn 10 of max_turns 10 reports max_turns even when tokens are also spent.
std::optional<std::pair<std::string, LoopTermination>> reached_limit(const SemanticKernel& kernel) {
  std::uint64_t token_budget = kernel.loop_policy.max_total_tokens;
  // A grant's token cap can only lower the policy's budget: policy 100000 and grant 40000 give
  // 40000.
  if (kernel.budget_grant && kernel.budget_grant->tokens) token_budget = std::min(token_budget, *kernel.budget_grant->tokens);
  if (kernel.plain.turn >= kernel.loop_policy.max_turns) return std::pair{std::string("max_turns"), LoopTermination::MaxTurns};
  if (kernel.plain.total_tokens >= token_budget) return std::pair{std::string("token_budget"), LoopTermination::TokenBudget};
  // The wall-time check is skipped unless the budget, the start time and the observed time are all
  // known.
  if (kernel.plain.wall_budget_ms && kernel.plain.started_at_ms && kernel.observed_at_ms) {
    const std::uint64_t now = *kernel.observed_at_ms;
    // A clock reading before the start counts as 0 elapsed instead of wrapping: started 5000,
    // observed 4000 gives 0.
    const std::uint64_t elapsed = now > *kernel.plain.started_at_ms ? now - *kernel.plain.started_at_ms : 0;
    if (elapsed >= *kernel.plain.wall_budget_ms) return std::pair{std::string("wall_time"), LoopTermination::Timeout};
  }
  return std::nullopt;
}

void answer_call(SemanticKernel& kernel, const ToolCall& call, std::string text) {
  append_tool_result_message(kernel, call.call_id.text(), std::move(text), false);
}

}  // namespace

EffectRequest next_turn_or_terminate(SemanticKernel& kernel) {
  // One model loop: while the loop waits on an effect of its own or on its workflow's
  // children, the answer that ends the wait takes the turn.
  if (agent_loop_waits(kernel)) return AwaitingResumeRequest{};
  // The root is marked running and its wait set is cleared before the turn is prepared.
  if (TaskControlBlock* root = root_block(kernel)) root->lifecycle = kLifecycleRunning;
  clear_task_wait_set(kernel.tasks, kRootTaskId);

  // A limit is only looked for while no termination is pending, so it is reported once. It does
  // not end the round here; it makes the next turn toolless.
  if (!kernel.plain.pending_termination) {
    if (std::optional<std::pair<std::string, LoopTermination>> limit = reached_limit(kernel)) {
      std::optional<std::string> reservation;
      if (kernel.budget_grant) reservation = kernel.budget_grant->reservation_id;
      push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::BudgetExceeded{kernel.plain.turn, limit->first, "",
                                                                                   std::move(reservation)}});
      kernel.plain.pending_termination = limit->second;
    }
  }

  context::ContextManager& m = kernel.context;
  // The checkpoint records the history length, the signal count and a shared snapshot of the task
  // state as they were before this turn.
  kernel.rollback_checkpoint = RollbackCheckpoint{m.history.messages.size(), m.plain.signals.size(),
                                                  std::make_shared<const context::TaskState>(m.plain.task_state)};
  // This records how many signals this render covers. It is set back to 0 when a fixed-context
  // overflow ends the round.
  kernel.plain.prompts_rendered = m.plain.signals.size();
  push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::CheckpointTaken{
                                             kernel.plain.turn, static_cast<std::uint32_t>(m.history.messages.size())}});
  // The governance notice may add to the context, so it runs before the render.
  governance_denied_tools_notice(kernel);
  context::RenderResult render = render_provider_context(kernel);
  if (const std::optional<context::ContextBudgetOverflow>& overflow = render.rendered.budget_overflow) {
    push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::ContextBudgetExceeded{
                                               kernel.plain.turn, overflow->overflow_kind, overflow->required_tokens,
                                               overflow->max_tokens}});
    // Only a fixed-context overflow ends the round. Other overflow kinds are reported and the
    // provider call still goes out.
    if (overflow->overflow_kind == context::ContextOverflowKind::FixedContext) {
      kernel.plain.prompts_rendered = 0;
      return end_round(kernel, LoopTermination::ContextOverflow, std::nullopt);
    }
  }

  return CallProviderRequest{std::move(render.rendered), offer_tools(kernel)};
}

context::RenderResult render_provider_context(const SemanticKernel& kernel) {
  const context::ContextManager& m = kernel.context;
  return context::render_context(m, context::context_input_budget(m), m.counter(), m.recent_turns_kept, m.handles,
                                 m.plain.frozen_history_len, m.collapse_old_assistant_narration);
}

// While a termination is pending, no tools are offered and the advertised names end up empty.
std::vector<OfferedTool> offer_tools(SemanticKernel& kernel) {
  std::vector<OfferedTool> tools;
  if (!kernel.plain.pending_termination) {
    for (ToolSchema& t : build_provider_tool_catalog(kernel)) {
      tools.push_back(OfferedTool{std::move(t.name), std::move(t.description), std::move(t.parameters)});
    }
  }
  kernel.advertised_tool_names.clear();
  for (const OfferedTool& t : tools) kernel.advertised_tool_names.push_back(t.name);
  // In byte order, as the logical state lists them: only whether a name is among them is read.
  std::sort(kernel.advertised_tool_names.begin(), kernel.advertised_tool_names.end());
  return tools;
}

CallProviderRequest rebuild_call_provider_request(SemanticKernel& kernel) {
  governance_denied_tools_notice(kernel);
  context::RenderResult render = render_provider_context(kernel);
  return CallProviderRequest{std::move(render.rendered), offer_tools(kernel)};
}

// Requests other than a provider call are returned unchanged.
EffectRequest refresh_provider_request(SemanticKernel& kernel, EffectRequest request, RenderInputs inputs) {
  auto* call = std::get_if<CallProviderRequest>(&request);
  if (!call) return request;
  if (inputs == RenderInputs::MayHaveChanged) return rebuild_call_provider_request(kernel);
  // The rendering is a function of the context alone, so it is redone only when the
  // notice changed the context.
  if (governance_denied_tools_notice(kernel)) call->context = render_provider_context(kernel).rendered;
  // Tools are recomputed every time, even when the rendering is kept.
  call->tools = offer_tools(kernel);
  return request;
}

// A final message is appended to history, with its estimated token count, before the result is
// built.
EffectRequest end_round(SemanticKernel& kernel, LoopTermination termination, std::optional<CoreMessage> message) {
  if (message) {
    const std::uint32_t tokens = context::estimate_content_tokens(kernel.context.counter(), *message);
    context::append_history_message(kernel.context, *message, tokens);
  }
  // A pending decision from an accepted pace call is taken and cleared, so it is used for only one
  // round end.
  std::optional<effect::PaceDecision> decision = std::move(kernel.plain.pending_pace_decision);
  kernel.plain.pending_pace_decision.reset();
  // With no pace decision and a loop round in the run spec, one is derived. A non-completed
  // termination gives Stop with "round terminated: <name>". A default action of sleep gives Sleep
  // for min_sleep_ms or kDefaultSleepMs. Anything else gives Stop.
  if (!decision && kernel.plain.run_spec && kernel.plain.run_spec->loop_round) {
    const LogicalLoopRoundSpec& round = *kernel.plain.run_spec->loop_round;
    if (termination != LoopTermination::Completed) {
      decision = effect::PaceDecision{effect::PaceAction::Stop, std::nullopt,
                              "round terminated: " + std::string(loop_termination_name(termination)), std::nullopt};
    } else if (round.default_action && *round.default_action == "sleep") {
      decision = effect::PaceDecision{effect::PaceAction::Sleep, round.min_sleep_ms.value_or(kDefaultSleepMs),
                              "default_action: sleep (cron loop)", std::nullopt};
    } else {
      decision = effect::PaceDecision{effect::PaceAction::Stop, std::nullopt, "default_action: stop (no pace call this round)", std::nullopt};
    }
  }
  LoopResult result;
  result.termination = termination;
  result.final_message = std::move(message);
  result.turns_used = kernel.plain.turn;
  result.total_tokens_used = kernel.plain.total_tokens;
  result.pace_decision = std::move(decision);

  if (TaskControlBlock* root = root_block(kernel)) {
    root->lifecycle = done_lifecycle(termination);
    clear_task_wait_set(kernel.tasks, kRootTaskId);
    root = root_block(kernel);
    // Under Propagate, only children still live are cancelled with their subtrees; finished
    // children are left as they ended.
    if (root->plain.supervision.child_failure == ChildFailureStrategy::Propagate) {
      const std::set<std::string> children = root->children;
      for (const std::string& id : children) {
        const TaskControlBlock* child = find_task(kernel.tasks.tasks, id);
        if (child && lifecycle_is_live(child->lifecycle)) cancel_task_subtree(kernel.tasks.tasks, id);
      }
    }
  }
  return TerminalRequest{std::move(result)};
}

// Every live task except the root is marked user_abort, in sort_tasks_by_depth order, with its
// budget grant settled and its wait set cleared.
EffectRequest cancel_operation_run(SemanticKernel& kernel, const std::string& operation_id, effect::CancelReason reason,
                                   std::vector<std::string> pending_call_ids) {
  kernel.outbox.clear();
  std::vector<std::string> live;
  for (const TaskControlBlock& t : kernel.tasks.tasks) {
    if (t.task_id != kRootTaskId && lifecycle_is_live(t.lifecycle)) live.push_back(t.task_id);
  }
  sort_tasks_by_depth(live, kernel.tasks.tasks);
  for (const std::string& id : live) {
    if (TaskControlBlock* t = find_task(kernel.tasks.tasks, id)) t->lifecycle = kLifecycleUserAbort;
    settle_budget_grant(kernel.tasks.tasks, id);
    clear_task_wait_set(kernel.tasks, id);
  }
  // Every wait, workflow, deferred host effect, pending termination and pace decision is dropped.
  // end_round then derives a Stop ("round terminated: …") for a loop-round run, since the
  // termination is not Completed.
  kernel.root_suspension.reset();
  kernel.held_tool_results.clear();
  kernel.workflow.reset();
  kernel.pending_workflow_batch.reset();
  kernel.plain.workflow_launch_deferred = false;
  kernel.pending_interrupt.reset();
  kernel.deferred_host_effects.clear();
  kernel.active_host_effect.reset();
  kernel.host_effect_continuation.reset();
  kernel.plain.pending_termination.reset();
  kernel.plain.pending_pace_decision.reset();
  push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::OperationCancelled{kernel.plain.turn, operation_id, reason,
                                                                                   std::move(pending_call_ids)}});
  return end_round(kernel, LoopTermination::UserAbort, std::nullopt);
}

// The scan goes back to the last assistant message with calls; with none, the result is empty.
// Calls answered by a later tool result part, or by a held kernel result, are dropped. For
// example, calls a, b and c with a answered in history and b held return only c.
std::vector<ToolCall> unanswered_turn_calls(const SemanticKernel& kernel) {
  const auto& history = kernel.context.history.messages;
  std::size_t at = history.size();
  while (at > 0) {
    const CoreMessage& m = history[at - 1];
    if (m.role == MessageRole::Assistant && !m.tool_calls.empty()) break;
    --at;
  }
  std::vector<ToolCall> outstanding;
  if (at == 0) return outstanding;
  std::set<std::string> answered;
  for (std::size_t i = at; i < history.size(); ++i) {
    if (history[i].role != MessageRole::Tool) continue;
    const auto* parts = std::get_if<std::vector<ContentPart>>(&history[i].content);
    if (!parts) continue;
    for (const ContentPart& part : *parts) {
      if (const auto* result = std::get_if<ToolResultPart>(&part)) answered.insert(result->call_id);
    }
  }
  for (const KernelToolResult& held : kernel.held_tool_results) answered.insert(held.call_id.text());
  for (const CoreToolCall& call : history[at - 1].tool_calls) {
    if (answered.contains(call.id)) continue;
    // A history call id that is not a legal call id cannot go out to the host; it stays
    // unanswered rather than break the effect.
    auto id = wire::CallId::parse(call.id);
    // Ids that do not parse as call ids are skipped, so they stay unanswered.
    if (!id) continue;
    outstanding.push_back(ToolCall{std::move(*id), call.name, call.arguments});
  }
  return outstanding;
}

EffectRequest resume_interrupted_turn(SemanticKernel& kernel) {
  // A workflow root, or a loop still waiting, does not resume here.
  if (kernel.root_is_workflow || agent_loop_waits(kernel)) return AwaitingResumeRequest{};

  // Calls refused under the current rules are withheld before anything is re-sent.
  std::vector<ToolCall> outstanding = withhold_calls_refused_now(kernel, unanswered_turn_calls(kernel));
  if (outstanding.empty()) {
    kernel.plain.pending_tool_calls.reset();
    // Answers the kernel made itself (denials) wait for the turn's other results: with none
    // left to come, they are recorded now.
    if (!kernel.held_tool_results.empty()) {
      std::vector<KernelToolResult> held = std::exchange(kernel.held_tool_results, {});
      return answer_calls_locally(kernel, std::move(held));
    }
    return next_turn_or_terminate(kernel);
  }
  // The outstanding calls are recorded as pending and the root is ensured running before they go
  // back to the host.
  kernel.plain.pending_tool_calls = outstanding;
  ensure_root_task(kernel.tasks, kernel.loop_policy, kLifecycleRunning);
  return ExecuteToolsRequest{std::move(outstanding)};
}

EffectRequest apply_pace_call(SemanticKernel& kernel, const ToolCall& call) {
  std::string next;
  std::string reason;
  std::optional<std::uint64_t> delay_ms;
  // Arguments that are not an object, or members of the wrong type, leave the defaults. An empty
  // next is then rejected below.
  if (call.arguments.is_object()) {
    if (const json::Json* v = call.arguments.get("next"); v && v->is_string()) next = v->as_string();
    if (const json::Json* v = call.arguments.get("reason"); v && v->is_string()) reason = v->as_string();
    if (const json::Json* v = call.arguments.get("delay_ms"); v && v->is_u64()) delay_ms = v->as_u64();
  }

  effect::PaceAction action;
  if (next == "continue") {
    action = effect::PaceAction::Continue;
  } else if (next == "sleep") {
    action = effect::PaceAction::Sleep;
  } else if (next == "stop") {
    action = effect::PaceAction::Stop;
  } else {
    // A rejected pace is answered and prompted about, and the model takes another turn;
    // rounds_completed is not counted.
    answer_call(kernel, call, "pace rejected: next must be continue|sleep|stop");
    context::queue_context_prompt(kernel.context, "Action `pace` was not allowed (invalid pace next=" + debug_quoted(next) +
                                                      " (expected continue|sleep|stop)). Please choose a different approach.");
    kernel.plain.pending_tool_calls.reset();
    return next_turn_or_terminate(kernel);
  }

  std::optional<std::string> coerced_from;
  if (action != effect::PaceAction::Stop) {
    std::optional<std::uint32_t> limit;
    // A grant with zero rounds left forces a stop. So does reaching max_rounds: with max_rounds 3
    // and rounds_completed 2, 2+1 >= 3 turns continue into stop with coerced_from "continue
    // (max_rounds=3)". The widening keeps the +1 from wrapping.
    if (kernel.budget_grant && kernel.budget_grant->rounds && *kernel.budget_grant->rounds == 0) {
      limit = 0;
    } else if (kernel.plain.run_spec && kernel.plain.run_spec->loop_round && kernel.plain.run_spec->loop_round->max_rounds &&
               static_cast<std::uint64_t>(kernel.plain.rounds_completed) + 1 >= *kernel.plain.run_spec->loop_round->max_rounds) {
      limit = *kernel.plain.run_spec->loop_round->max_rounds;
    }
    if (limit) {
      coerced_from = next + " (max_rounds=" + std::to_string(*limit) + ")";
      action = effect::PaceAction::Stop;
    }
  }

  const std::vector<std::string>& criteria = kernel.context.plain.task_state.criteria;
  // The gate fires at most once: the first stop with non-empty criteria is answered but not
  // honoured, and the next stop goes through. No round is counted when it fires.
  if (action == effect::PaceAction::Stop && kernel.criteria_gate_enabled && !kernel.plain.criteria_gate_spent && !criteria.empty()) {
    kernel.plain.criteria_gate_spent = true;
    answer_call(kernel, call, "pace(stop) noted \xE2\x80\x94 verify the acceptance criteria first, then pace again.");
    std::string joined;
    for (const std::string& c : criteria) {
      if (!joined.empty()) joined += " | ";
      joined += c;
    }
    context::queue_context_prompt(kernel.context,
                                  "[CRITERIA CHECK] You proposed stopping the loop. Verify each acceptance criterion first: " +
                                      joined +
                                      ". If any is NOT met, continue working (or pace(continue)). If all are met, call "
                                      "pace(stop) again.");
    push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::CriteriaGateFired{kernel.plain.turn, criteria}});
    kernel.plain.pending_tool_calls.reset();
    return next_turn_or_terminate(kernel);
  }

  std::optional<std::uint64_t> delay;
  if (action == effect::PaceAction::Sleep) {
    const std::optional<LogicalLoopRoundSpec> round =
        kernel.plain.run_spec ? kernel.plain.run_spec->loop_round : std::optional<LogicalLoopRoundSpec>{};
    const std::optional<std::uint64_t> min_sleep = round ? round->min_sleep_ms : std::nullopt;
    const std::optional<std::uint64_t> max_sleep = round ? round->max_sleep_ms : std::nullopt;
    // The request is the given delay, else min_sleep, else kDefaultSleepMs, and is then clamped to
    // [min, max]. With min 1000, max 5000 and a request of 200, the delay is 1000 and coerced_from
    // reads "sleep 200ms (clamped)". If min exceeds max, max wins, because it is applied last.
    const std::uint64_t requested = delay_ms ? *delay_ms : min_sleep.value_or(kDefaultSleepMs);
    std::uint64_t bounded = requested;
    if (min_sleep) bounded = std::max(bounded, *min_sleep);
    if (max_sleep) bounded = std::min(bounded, *max_sleep);
    if (bounded != requested && !coerced_from) coerced_from = "sleep " + std::to_string(requested) + "ms (clamped)";
    delay = bounded;
  }

  saturating_increment(kernel.plain.rounds_completed);
  effect::PaceDecision decision{action, delay, reason, coerced_from};
  push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::RoundPaced{kernel.plain.turn, kernel.plain.rounds_completed, decision}});
  // Appended piece by piece: g++ 12 reports a false -Wrestrict on `literal + std::string` in Release builds.
  std::string ack = "pace acknowledged: ";
  // The name is looked up by the action's enum value.
  ack += effect::kPaceActionNames[static_cast<std::size_t>(action)];
  if (delay) {
    ack += ' ';
    ack += std::to_string(*delay);
    ack += "ms";
  }
  ack += " \xE2\x80\x94 wrap up with a brief round report.";
  answer_call(kernel, call, std::move(ack));
  // The decision is held for end_round. The Completed termination makes the next turn toolless, so
  // the model can only write its round report.
  kernel.plain.pending_pace_decision = std::move(decision);
  kernel.plain.pending_termination = LoopTermination::Completed;
  kernel.plain.pending_tool_calls.reset();
  return next_turn_or_terminate(kernel);
}

}  // namespace tc::sched
