/*
 * Turns one effect request of the semantic kernel into a step disposition. advance_state_machine
 * first lets a deferred page-out take over, parking the incoming request as the continuation. It
 * then converts the request into a wire effect body, or returns early with a terminal, a fault or
 * no effects. Finally it checks the host supports that effect kind, mints the effect id from
 * operation, step sequence and effect_index, and records a pending provider call. Launched tasks
 * are marked starting, and effect_index advances only after all of that succeeds.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/state_machine/machine.hpp"

#include <set>

#include "runtime/kernel/wire/effect/agent_id.hpp"
#include "runtime/kernel/wire/effect/effect_id.hpp"
#include "scheduler/state_machine/launches.hpp"
#include "scheduler/state_machine/page_out.hpp"
#include "scheduler/state_machine/provider_call.hpp"
#include "util/invariant.hpp"

namespace tc::sched {

namespace {

using Outcome = Result<effect::StepDisposition, KernelFault>;

// The two fields not given here are left at 0 and empty.
effect::UsageReport usage_of(std::uint64_t tokens, std::uint32_t turns) { return effect::UsageReport{tokens, 0, turns, std::nullopt}; }

// A call that projection rejects makes the whole execute_tools request fail with projection's
// fault.
Result<ToolCall, KernelFault> wire_tool_call(const ToolCall& call) {
  // The request carries calls in the message form; re-check them as projection does.
  return project_tool_call(CoreToolCall{call.call_id.text(), call.name, call.arguments});
}

// Only the first WorkflowCompleted in the outbox is used. Each node outcome's id becomes an
// internal agent id; Completed and CompletedPartial count as completed, anything else as failed.
// One failed node makes the status Failed. For example, A completed, B partial and C failed give
// completed [A,B], failed [C] and Failed. A step without a workflow id, or an outbox without that
// observation, gives an empty result.
Result<std::optional<effect::WorkflowTerminal>, KernelFault> workflow_completion(const SemanticKernel& kernel,
                                                                         const StepContext& step) {
  if (!step.workflow_id) return std::optional<effect::WorkflowTerminal>{};
  for (const obs::KernelObservation& o : kernel.outbox) {
    const auto* done = std::get_if<obs::WorkflowCompleted>(&o);
    if (!done) continue;
    effect::WorkflowOutcome outcome;
    outcome.workflow_id = *step.workflow_id;
    for (const obs::WorkflowNodeOutcome& node : done->node_outcomes) {
      auto id = effect::derive_internal_agent_id(step.node_ids(), node.node_id);
      if (!id) return Err{std::move(id).error()};
      const bool completed =
          node.status == obs::NodeOutcomeStatus::Completed || node.status == obs::NodeOutcomeStatus::CompletedPartial;
      (completed ? outcome.completed_nodes : outcome.failed_nodes).push_back(std::move(*id));
    }
    outcome.status = outcome.failed_nodes.empty() ? effect::ChildStatus::Completed : effect::ChildStatus::Failed;
    return std::optional<effect::WorkflowTerminal>{effect::WorkflowTerminal{std::move(outcome), usage_of(kernel.plain.total_tokens, kernel.plain.turn)}};
  }
  return std::optional<effect::WorkflowTerminal>{};
}

Outcome no_effects() { return effect::StepDisposition{effect::EffectsDisposition{}}; }

}  // namespace

// Agent terminations keep their name except Timeout, which becomes Deadline. UserAbort becomes a
// user cancellation, and Error a failure with InvariantViolated; every case carries the loop's
// tokens and turns.
effect::KernelTerminal terminal_for_loop_result(const LoopResult& result) {
  const effect::UsageReport usage = usage_of(result.total_tokens_used, result.turns_used);
  auto agent = [&](effect::TerminalTermination termination) -> effect::KernelTerminal {
    tc::effect::LoopResult out;
    out.termination = termination;
    if (result.final_message) out.final_message = project_core_message(*result.final_message);
    out.turns_used = result.turns_used;
    out.pace_decision = result.pace_decision;
    return effect::AgentTerminal{std::move(out), usage};
  };
  switch (result.termination) {
    case LoopTermination::Completed: return agent(effect::TerminalTermination::Completed);
    case LoopTermination::MaxTurns: return agent(effect::TerminalTermination::MaxTurns);
    case LoopTermination::TokenBudget: return agent(effect::TerminalTermination::TokenBudget);
    case LoopTermination::Timeout: return agent(effect::TerminalTermination::Deadline);
    case LoopTermination::MilestoneExceeded: return agent(effect::TerminalTermination::MilestoneExceeded);
    case LoopTermination::ContextOverflow: return agent(effect::TerminalTermination::ContextOverflow);
    case LoopTermination::NoProgress: return agent(effect::TerminalTermination::NoProgress);
    case LoopTermination::UserAbort: return effect::CancelledTerminal{effect::CancelReason::User, usage};
    case LoopTermination::Error:
      return effect::FailedTerminal{effect::KernelFailure{effect::KernelFailureCode::InvariantViolated, "the agent loop ended in an error state"},
                            usage};
  }
  // Reached only for a value outside the enumeration, since each case above returns.
  TC_INVARIANT(false, "every loop termination maps to a terminal");
  return effect::CancelledTerminal{effect::CancelReason::User, usage};
}

Outcome advance_state_machine(SemanticKernel* kernel_ptr, const StepContext& step, EffectRequest request,
                              bool check_workflow_completion, std::uint32_t& effect_index) {
  if (!kernel_ptr) {
    return Err{make_fault(FaultCode::InvalidLifecycle,
                          "the operation has no genesis configuration, so it has no semantic kernel to drive")};
  }
  SemanticKernel& kernel = *kernel_ptr;

  // With no page-out active but some deferred, the front one starts now and the incoming request
  // waits as the continuation for resume_deferred_request. Setting the continuation here would
  // overwrite one already held, hence the invariant.
  if (!kernel.active_host_effect && !kernel.deferred_host_effects.empty()) {
    TC_INVARIANT(!kernel.host_effect_continuation, "host effect continuation must be unique");
    // A provider call held back is rendered afresh once the page-outs are done: only the
    // fact that one is held is kept.
    if (std::holds_alternative<CallProviderRequest>(request)) request = CallProviderRequest{};
    kernel.host_effect_continuation = std::move(request);
    kernel.active_host_effect = std::move(kernel.deferred_host_effects.front());
    kernel.deferred_host_effects.pop_front();
    request = activate_page_out_request(*kernel.active_host_effect);
  }
  // When the host declares no archive support, each page-out is failed in turn, recording
  // PageOutArchiveFailed. The next request is whatever resume_deferred_request yields, possibly
  // another page-out, until a different request comes up.
  while (std::holds_alternative<ArchivePageOutRequest>(request) && !host_supports(step, HostEffectKind::ArchivePageOut)) {
    request = fail_page_out(kernel, "this operation's host declares no archive_page_out support");
  }
  // One model loop: tools wait, like the next model call, until the loop's other waits end.
  if (std::holds_alternative<ExecuteToolsRequest>(request) && agent_loop_waits(kernel)) return no_effects();

  // Build the effect body; requests without an effect return from the visit.
  std::optional<effect::EffectKind> effect;
  // Filled only by the spawn branch. Tasks are marked starting after the effect id is minted, so a
  // later fault leaves them pending_launch.
  std::vector<std::string> launched;
  // Each branch either sets effect and returns nullopt, or returns the whole outcome, so effect is
  // set whenever the visit returns nothing.
  std::optional<Outcome> early = std::visit(
      [&](auto& r) -> std::optional<Outcome> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, CallProviderRequest>) {
          auto body = prepare_provider_call(kernel, step, r);
          if (!body) return Outcome(Err{std::move(body).error()});
          effect = effect::EffectKind{std::move(*body)};
        } else if constexpr (std::is_same_v<R, ExecuteToolsRequest>) {
          effect::ExecuteToolsEffect body;
          for (const ToolCall& call : r.calls) {
            auto projected = wire_tool_call(call);
            if (!projected) return Outcome(Err{std::move(projected).error()});
            body.calls.push_back(std::move(*projected));
          }
          effect = effect::EffectKind{std::move(body)};
        } else if constexpr (std::is_same_v<R, RequestApprovalRequest>) {
          effect::RequestApprovalEffect body;
          // An empty reason is sent as absent, and arguments go through bounded_or_null. A call id
          // that fails to parse fails the whole request.
          for (const ApprovalItem& item : r.requests) {
            auto id = wire::CallId::parse(item.call_id);
            if (!id) return Outcome(Err{make_fault(FaultCode::MalformedEnvelope, id.error().message)});
            std::optional<std::string> reason;
            if (!item.reason.empty()) reason = item.reason;
            body.requests.push_back(effect::ApprovalRequest{std::move(*id), item.tool_name,
                                                    bounded_or_null(item.arguments),
                                                    std::move(reason)});
          }
          effect = effect::EffectKind{std::move(body)};
        } else if constexpr (std::is_same_v<R, SpawnTasksRequest>) {
          auto body = build_spawn_tasks_effect(kernel, step, r);
          if (!body) return Outcome(Err{std::move(body).error()});
          for (const effect::TaskLaunch& launch : body->tasks) launched.push_back(launch.task_id.text());
          effect = effect::EffectKind{std::move(*body)};
        } else if constexpr (std::is_same_v<R, PreemptTasksRequest>) {
          effect::PreemptTasksEffect body;
          // Tasks with no recorded attempt, or whose task or attempt id fails to parse, are
          // skipped without a fault. The effect may then list fewer attempts than requested, even
          // none.
          for (const std::string& task : r.task_ids) {
            auto attempt = kernel.attempts.find(task);
            if (attempt == kernel.attempts.end()) continue;
            auto task_id = wire::TaskId::parse(task);
            auto attempt_id = wire::AttemptId::parse(attempt->second);
            if (!task_id || !attempt_id) continue;
            body.attempts.push_back(effect::TaskAttemptRef{std::move(*task_id), std::move(*attempt_id)});
          }
          body.reason = r.reason;
          effect = effect::EffectKind{std::move(body)};
        } else if constexpr (std::is_same_v<R, PersistMemoryRequest> || std::is_same_v<R, QueryMemoryRequest>) {
          return Outcome(Err{make_fault(FaultCode::InvalidLifecycle,
                                        "the semantic kernel emitted unexpected " + std::string(effect_request_name(request)) +
                                            "; memory effects must be minted by the P1 syscall that proposed them")});
        } else if constexpr (std::is_same_v<R, ArchivePageOutRequest>) {
          // The page-out handle id uses the current effect_index, the same index the effect id is
          // minted from below before it advances.
          auto body = build_archive_page_out_effect(step, r.page_out, effect_index);
          if (!body) return Outcome(Err{std::move(body).error()});
          effect = effect::EffectKind{std::move(*body)};
        } else if constexpr (std::is_same_v<R, TerminalRequest>) {
          return Outcome(effect::StepDisposition{effect::TerminalDisposition{terminal_for_loop_result(r.result)}});
        } else if constexpr (std::is_same_v<R, EvaluateMilestoneRequest>) {
          // A milestone effect pairs the installed contract's id with the requested phase; without
          // a contract the request is a fault.
          if (!kernel.milestones) {
            return Outcome(Err{make_fault(
                FaultCode::InvalidLifecycle,
                "the semantic kernel asked for a milestone verdict, but this operation installed no verification "
                "contract; a milestone request names the (contract_id, phase_id) pair the host looks its verifier up by "
                "(\xC2\xA7" "7.8)")});
          }
          effect = effect::EffectKind{effect::EvaluateMilestoneEffect{effect::MilestoneRequest{kernel.milestones->plain.contract_id, r.phase_id}}};
        } else {
          static_assert(std::is_same_v<R, AwaitingResumeRequest>);
          // Waiting yields nothing unless the caller asks for the completion check and the outbox
          // holds a WorkflowCompleted; then the workflow's terminal ends the step.
          if (!check_workflow_completion) return no_effects();
          auto done = workflow_completion(kernel, step);
          if (!done) return Outcome(Err{std::move(done).error()});
          if (*done) return Outcome(effect::StepDisposition{effect::TerminalDisposition{effect::KernelTerminal{std::move(**done)}}});
          return no_effects();
        }
        return std::nullopt;
      },
      request);
  if (early) return std::move(*early);

  // The host support check comes before the id is minted, so an unsupported kind faults with
  // effect_index unchanged.
  const HostEffectKind kind = effect::effect_kind_of(*effect);
  if (!host_supports(step, kind)) {
    return Err{unsupported_effect_fault(kind)};
  }
  auto effect_id = effect::derive_effect_id(step.operation_id, step.step_seq, effect_index);
  if (!effect_id) return Err{std::move(effect_id).error()};

  // Tool names go through a std::set, so they are sorted and deduplicated: tools b, a, b are
  // stored as [a, b]. The pending call is keyed by the effect id's text. A focus task id that
  // fails to parse faults here, before effect_index advances.
  if (const auto* call = std::get_if<context::CallProviderEffect>(&*effect)) {
    std::set<std::string> names;
    for (const ToolSchema& t : call->tools) names.insert(t.name);
    auto task_id = wire::TaskId::parse(step.focus_task_id);
    if (!task_id) return Err{make_fault(FaultCode::MalformedEnvelope, task_id.error().message)};
    kernel.provider_calls[effect_id->text()] =
        PendingProviderCallState{*effect_id, std::move(*task_id), std::vector<std::string>(names.begin(), names.end())};
  }
  // Advanced only once every check has passed, so a fault anywhere above leaves the index free for
  // the step's next effect.
  ++effect_index;
  if (!launched.empty()) mark_tasks_launching(kernel.tasks, launched);
  // Moved in: a braced list would copy the effect (a provider call's whole context).
  effect::EffectsDisposition published;
  published.effects.push_back(effect::KernelEffect{std::move(*effect_id), step.input_id, std::move(*effect)});
  return effect::StepDisposition{std::move(published)};
}

}  // namespace tc::sched
