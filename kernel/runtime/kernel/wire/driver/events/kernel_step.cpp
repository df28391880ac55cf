/*
 * Carries out one kernel step at a time. plan_step calls kernel_step, which updates the kernel's
 * clocks and timers and rebuilds the pending-effect list from the input. kernel_step then routes
 * the payload to configuration, root start, external event, effect resolution or host control. A
 * root start picks one of three root kinds and seeds the kernel with the initial context. It also
 * checks that the first step publishes the effect that kind needs, turning a failure into a named
 * fault. plan_step moves the kernel's outbox and withdrawal notices into the plan and holds it;
 * commit_planned_step must follow with the same step_seq, and any mismatch goes to poison_driver,
 * after which both refuse with driver.poison.
 */
#include "runtime/kernel/wire/driver/events/kernel_step.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "context/measurement.hpp"
#include "runtime/kernel/wire/driver/events/effect_outcome.hpp"
#include "runtime/kernel/wire/driver/events/external_events.hpp"
#include "runtime/kernel/wire/driver/events/host_controls.hpp"
#include "runtime/kernel/wire/driver/genesis.hpp"
#include "runtime/kernel/wire/driver/syscall/workflow.hpp"
#include "runtime/kernel/wire/effect/effect_id.hpp"
#include "scheduler/admission.hpp"
#include "scheduler/governance/pipeline.hpp"
#include "scheduler/graph/compile.hpp"
#include "scheduler/rounds.hpp"
#include "scheduler/state_machine/machine.hpp"
#include "scheduler/state_machine/workflow.hpp"
#include "scheduler/transition.hpp"
#include "util/invariant.hpp"
#include "util/saturating.hpp"

namespace tc::driver {

namespace {

// start_operation_step returns this when a root kind is already committed or a plan is still held,
// so a second start never replaces the root.
KernelFault already_rooted_fault() {
  return KernelFault{FaultCode::InvalidLifecycle,
                     "this operation already has a root; a root entry is chosen once and is immutable (§6.1.3–6.1.5)"};
}

constexpr std::string_view kProceedPrompt = "Proceed with the task described in [TASK STATE].";

// True only for an effects disposition holding at least one effect of the given kind. A terminal
// disposition yields false, which the start arms treat as a refusal.
bool publishes(const effect::StepDisposition& disposition, HostEffectKind kind) {
  const auto* effects = std::get_if<effect::EffectsDisposition>(&disposition);
  if (!effects) return false;
  return std::any_of(effects->effects.begin(), effects->effects.end(),
                     [&](const effect::KernelEffect& e) { return effect::effect_kind_of(e.effect) == kind; });
}

}  // namespace

// TC_INVARIANT asserts that the scheduler's root id constant parses before the result is
// dereferenced and moved out.
wire::TaskId root_task_id() {
  auto id = wire::TaskId::parse(std::string(sched::kRootTaskId));
  TC_INVARIANT(id.ok(), "the root task id is a legal branded ref");
  return std::move(*id);
}

// A linear search of the declared host effects; an empty list refuses.
Status<KernelFault> require_spawn_support(const config::ResolvedOperationConfig& config) {
  const std::vector<HostEffectKind>& supported = config.host_effect_support.supported;
  if (std::find(supported.begin(), supported.end(), HostEffectKind::SpawnTasks) == supported.end()) {
    return Err{sched::unsupported_effect_fault(HostEffectKind::SpawnTasks)};
  }
  return Ok{};
}

std::vector<std::string> run_step_prologue(sched::SemanticKernel& kernel, std::uint64_t now_ms) {
  kernel.outbox.clear();
  // The start time and the first activity time are both seeded only on the step that finds no
  // start time. Later steps move only observed_at_ms and the governance clock.
  if (!kernel.plain.started_at_ms) {
    kernel.plain.started_at_ms = now_ms;
    kernel.context.plain.last_activity_ms = now_ms;
  }
  kernel.observed_at_ms = now_ms;
  if (kernel.governance) gov::set_time(*kernel.governance, now_ms);

  std::vector<std::string> woken;
  std::vector<std::uint64_t> due;
  // The early break assumes the map is ordered by deadline. For example, deadlines 100, 250 and
  // 400 at now_ms 250 collect 100 and 250; a deadline equal to now counts as due.
  for (const auto& [deadline, tasks] : kernel.tasks.waiters_by_deadline) {
    if (deadline > now_ms) break;
    due.push_back(deadline);
  }
  // Waking happens in a second pass, so waiters_by_deadline is not being walked while
  // wake_waiting_tasks receives the task table that holds it.
  for (std::uint64_t deadline : due) {
    sched::WaitKey key;
    key.kind = sched::WaitKeyKind::Timer;
    key.deadline = deadline;
    std::vector<std::string> ids = sched::wake_waiting_tasks(kernel.tasks, key);
    woken.insert(woken.end(), std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
  }
  if (!woken.empty()) sched::record_local_runnable_trace(kernel);
  return woken;
}

Result<obs::PlannedStep, KernelFault> kernel_step(CanonicalDriver& driver, const KernelStepInput& input) {
  // There is no kernel before the first configuration, so the prologue and the pending-effect
  // rebuild are skipped.
  if (driver.kernel) {
    run_step_prologue(*driver.kernel, input.input.observed_at_ms);
    std::vector<sched::PendingEffectRef>& pending = driver.kernel->pending_effects;
    // The pending list is rebuilt on every step from the input, with every entry starting without
    // a withdrawal. plan_step acts only on the entries an arm marks withdrawn during this step.
    pending.clear();
    for (const effect::KernelEffect* e : input.other_pending_effects)
      pending.push_back(sched::PendingEffectRef{e->effect_id.text(), effect::effect_kind_of(e->effect), std::nullopt, false});
  }
  // The scratch is created fresh for each step; the arms pass its effect_ordinal on to the state
  // machine.
  StepScratch scratch;
  return std::visit(
      [&](const auto& payload) -> Result<obs::PlannedStep, KernelFault> {
        using P = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, config::ResolvedConfiguration>) {
          return configure_operation_step(driver, input, scratch, payload);
        } else if constexpr (std::is_same_v<P, input::StartOperation>) {
          return start_operation_step(driver, input, scratch, payload);
        } else if constexpr (std::is_same_v<P, input::DeliverExternalEvent>) {
          return apply_external_event(driver, input, scratch, payload.event);
        } else if constexpr (std::is_same_v<P, input::ResolveEffect>) {
          return resolve_effect_step(driver, input, scratch, payload);
        } else {
          // If a payload kind is added without an arm, this static_assert makes it a compile
          // error.
          static_assert(std::is_same_v<P, input::HostControl>);
          return apply_host_control(driver, input, scratch, payload.command);
        }
      },
      static_cast<const input::NormalizedPayload::variant&>(input.input.input));
}

Status<KernelFault> check_workflow_capacity(const config::ResolvedOperationConfig& config,
                                            const input::RootEntry& entry) {
  // nodes stays empty for a dynamic workflow root, which has no node count; that switches the
  // wording of the message.
  std::optional<std::size_t> nodes;
  if (const auto* workflow = std::get_if<input::RootWorkflowEntry>(&entry)) {
    nodes = workflow->spec.nodes.size();
  } else if (!std::holds_alternative<input::RootDynamicWorkflowEntry>(entry)) {
    return Ok{};
  }
  const std::string root = nodes ? "a workflow root" : "a dynamic workflow root";
  // Only a total of none is refused: a total below the node count runs the nodes it affords
  // and fails the others.
  auto total = [&](std::string_view member, std::optional<std::uint32_t> allowed,
                   std::string_view grantor) -> Status<KernelFault> {
    // An unset limit passes, and so does any limit of 1 or more. For example,
    // budget_grant.subagents = 0 with 3 nodes gives "budget_grant.subagents is 0: a workflow root
    // spawns a sub-agent for each of its 3 nodes".
    if (allowed != std::optional<std::uint32_t>{0}) return Ok{};
    std::string message = std::string(member) + " is " + std::to_string(*allowed) + ": ";
    if (nodes)
      message += root + " spawns a sub-agent for each of its " + std::to_string(*nodes) + " nodes";
    else
      message += root + " spawns its nodes as sub-agents, and the " + std::string(grantor) + " allows none";
    return Err{KernelFault{FaultCode::ResourceLimitExceeded, std::move(message)}};
  };
  // The grant is checked only when the configuration has one. The quota total is always checked,
  // although it may itself be unset.
  if (config.budget_grant) TC_TRY(total("budget_grant.subagents", config.budget_grant->subagents, "grant"));
  TC_TRY(total("resource_quota.max_total_subagents", config.resource_quota.max_total_subagents, "quota"));
  // The concurrency limit has its own message because it caps the nodes running at once, not the
  // total.
  if (config.resource_quota.max_concurrent_subagents == std::optional<std::uint32_t>{0})
    return Err{KernelFault{FaultCode::ResourceLimitExceeded, "resource_quota.max_concurrent_subagents is 0: " + root +
                                                                 " spawns its nodes as sub-agents, and the quota lets none run"}};
  return Ok{};
}

Result<obs::PlannedStep, KernelFault> configure_operation_step(CanonicalDriver& driver, const KernelStepInput&,
                                                          StepScratch&, const config::ResolvedConfiguration& payload) {
  // Any earlier kernel, configuration and policy revision are replaced. The returned plan has no
  // root kind, no focus and an empty effects disposition.
  driver.kernel = build_genesis_kernel(payload.config);
  driver.live_config = std::make_shared<const config::ResolvedOperationConfig>(payload.config);
  driver.policy_revision = 0;
  return obs::PlannedStep{std::nullopt, std::nullopt, {}, effect::StepDisposition{effect::EffectsDisposition{}}};
}

namespace {

[[gnu::cold, gnu::noinline]] KernelFault start_beyond_limit(std::string message) {
  return KernelFault{FaultCode::ResourceLimitExceeded, std::move(message)};
}

// Every refusal before require_genesis_kernel happens before the kernel is touched. Those checks
// are: provider support, a declared contract, milestone support for a named contract, and a
// nonzero round grant.
Result<obs::PlannedStep, KernelFault> start_agent_root(CanonicalDriver& driver, const KernelStepInput& input,
                                                  StepScratch& scratch, const input::RootAgentEntry& entry,
                                                  const input::InitialContext& initial) {
  // The probe is used only for the host-support checks. The state machine gets a new step context
  // later, after the kernel has been changed.
  const sched::StepContext probe = step_context(driver, input);
  if (!sched::host_supports(probe, HostEffectKind::CallProvider)) {
    return Err{sched::unsupported_effect_fault(HostEffectKind::CallProvider)};
  }
  if (std::optional<std::string> refused =
          syscall::undeclared_contract(input.config, entry.run_spec, syscall::ContractNameForm::Plain)) {
    return Err{KernelFault{FaultCode::InvalidConfig, std::move(*refused)}};
  }
  // A contract is named only when a run spec is present and carries a verification contract id.
  const bool names_contract = entry.run_spec && entry.run_spec->verification_contract_id;
  if (names_contract && !sched::host_supports(probe, HostEffectKind::EvaluateMilestone)) {
    return Err{sched::unsupported_effect_fault(HostEffectKind::EvaluateMilestone)};
  }
  // The root's first step is a provider call, which takes a round.
  if (input.config->budget_grant && input.config->budget_grant->rounds == std::optional<std::uint32_t>{0})
    return Err{start_beyond_limit("budget_grant.rounds is 0: an agent root takes a round for its first provider call")};
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  apply_initial_context(*kernel, initial);
  // The run spec record (and the milestone plan of the contract it names, phases resolved
  // against the catalogs, from its first phase) becomes the root's.
  if (entry.run_spec) {
    sched::install_root_run_spec(*kernel, input.config, *entry.run_spec);
  } else {
    kernel->plain.run_spec.reset();
  }
  // Passing false here and true for a workflow root is the only difference between the two calls
  // to advance_state_machine.
  sched::EffectRequest first = begin_agent_root(*kernel, entry.task);
  TC_TRY_ASSIGN(effect::StepDisposition disposition,
                sched::advance_state_machine(kernel, step_context(driver, input), std::move(first), false,
                                             scratch.effect_ordinal));
  // Any disposition without a provider call is refused. The checks below give a more specific
  // reason when the loop already ended as an agent.
  if (!publishes(disposition, HostEffectKind::CallProvider)) {
    // A limit of the configuration can end the loop before its first call: the first prompt
    // may not fit in the context window.
    if (const auto* terminal = std::get_if<effect::TerminalDisposition>(&disposition)) {
      if (const auto* agent = std::get_if<effect::AgentTerminal>(&terminal->terminal)) {
        // For example, a max_context_tokens of 512 gives "execution_policy.max_context_tokens is
        // 512: an agent root's first prompt does not fit in it".
        if (agent->result.termination == effect::TerminalTermination::ContextOverflow)
          return Err{start_beyond_limit("execution_policy.max_context_tokens is " +
                                        std::to_string(input.config->execution_policy.max_context_tokens) +
                                        ": an agent root's first prompt does not fit in it")};
        // Any other agent termination is named through kTerminalTerminationNames, indexed by the
        // termination's enum value.
        return Err{start_beyond_limit(
            "an agent root's first step ended the operation (" +
            std::string(effect::kTerminalTerminationNames[static_cast<std::size_t>(agent->result.termination)]) +
            ") before its first provider call")};
      }
    }
    return Err{KernelFault{FaultCode::InvalidLifecycle, "an agent root's first committed step must publish a provider call (§7.4)"}};
  }
  // The root kind and the focus take effect only when commit_planned_step accepts this step.
  return obs::PlannedStep{effect::RootKind::Agent, effect::ExecutionFocus{effect::AgentTurnFocus{root_task_id()}}, {}, std::move(disposition)};
}

Result<obs::PlannedStep, KernelFault> start_workflow_root(CanonicalDriver& driver, const KernelStepInput& input,
                                                     StepScratch& scratch, const input::RootWorkflowEntry& entry,
                                                     const input::InitialContext& initial) {
  // Spawn support, a non-empty node list, declared contracts and compilation are all checked
  // before the kernel is touched.
  TC_TRY(require_spawn_support(input.config));
  const std::vector<WorkflowNode>& nodes = entry.spec.nodes;
  if (nodes.empty()) {
    return Err{KernelFault{FaultCode::InvalidConfig,
                           "a workflow root with no nodes has no first task to spawn; a root entry must be able to "
                           "publish its first effect (§10.1)"}};
  }
  for (const WorkflowNode& node : nodes) {
    if (std::optional<std::string> refused =
            syscall::undeclared_contract(input.config, node.run_spec, syscall::ContractNameForm::Plain)) {
      return Err{KernelFault{FaultCode::InvalidConfig, std::move(*refused)}};
    }
  }
  TC_TRY_ASSIGN(std::vector<sched::NodeSpec> specs, sched::compile_workflow_spec(nodes));
  // What the nodes that start ready ask of the spawn admission, to name a refusal below.
  std::vector<gov::SpawnRequest> first_spawns;
  // nodes is indexed by each spec's position, so this relies on compile_workflow_spec returning
  // one spec per node in the same order. Only nodes with no dependencies start ready.
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (specs[i].depends_on.empty())
      first_spawns.push_back({nodes[i].node_id.text(), specs[i].requested_capabilities, specs[i].requested_budget});
  }
  std::vector<std::string> node_ids;
  node_ids.reserve(nodes.size());
  for (const WorkflowNode& node : nodes) node_ids.push_back(node.node_id.text());
  // The workflow id depends on the operation id and step_seq. It is derived before any change, so
  // a failure here leaves the kernel as it was.
  TC_TRY_ASSIGN(wire::WorkflowId workflow_id, effect::derive_workflow_id(input.input.operation_id, input.step_seq));
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  apply_initial_context(*kernel, initial);
  kernel->root_is_workflow = true;
  sched::EffectRequest first = sched::load_workflow(*kernel, std::move(specs), std::string(sched::kRootTaskId));
  // The driver's workflow record keeps the declared ids and nodes. append_workflow_nodes later
  // checks new ids against this record.
  driver.workflow.declared_node_ids = std::move(node_ids);
  driver.workflow.plain.nodes = nodes;
  driver.workflow.plain.workflow_id = workflow_id;
  driver.workflow.plain.root_workflow = true;
  TC_TRY_ASSIGN(effect::StepDisposition disposition,
                sched::advance_state_machine(kernel, step_context(driver, input), std::move(first), true,
                                             scratch.effect_ordinal));
  // When no spawn is published, admission is run again for each node that started ready, and the
  // first denial found becomes the fault.
  if (!publishes(disposition, HostEffectKind::SpawnTasks)) {
    // Every ready node was refused at launch (the capabilities or the budget it asks of the
    // root): the admission tells why, against the same tasks.
    for (const gov::SpawnRequest& request : first_spawns) {
      const gov::AdmissionResult admission = sched::check_spawn_admission(*kernel, false, std::nullopt, request);
      if (const auto* denial = std::get_if<gov::AdmissionDenial>(&admission)) {
        // Capability delegation and capability lease denials count as authority faults; every
        // other denial counts as a resource limit.
        const bool authority = denial->kind == "capability_delegation" || denial->kind == "capability_lease";
        return Err{KernelFault{authority ? FaultCode::InvalidAuthority : FaultCode::ResourceLimitExceeded,
                               "workflow node " + request.task_id + " cannot be spawned by the root: " +
                                   denial->message}};
      }
    }
    // Reached when no ready node is denied, so the missing spawn has some other cause.
    return Err{KernelFault{FaultCode::InvalidLifecycle,
                           "a workflow root's first committed step must publish a task spawn, never a provider call "
                           "(§10.1)"}};
  }
  return obs::PlannedStep{effect::RootKind::Workflow, effect::ExecutionFocus{effect::WorkflowControllerFocus{std::move(workflow_id), std::nullopt}},
                     {}, std::move(disposition)};
}

Result<obs::PlannedStep, KernelFault> start_dynamic_workflow_root(CanonicalDriver& driver, const KernelStepInput& input,
                                                             const input::InitialContext& initial) {
  TC_TRY_ASSIGN(wire::WorkflowId workflow_id, effect::derive_workflow_id(input.input.operation_id, input.step_seq));
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  apply_initial_context(*kernel, initial);
  kernel->root_is_workflow = true;
  // The flag stays set until complete_dynamic_workflow clears it, and that command refuses while
  // it is clear.
  kernel->plain.dynamic_workflow_open = true;
  // Nodes arrive later by host commands; the empty workflow asks for nothing yet.
  (void)sched::load_workflow(*kernel, {}, std::string(sched::kRootTaskId));
  driver.workflow.declared_node_ids.clear();
  driver.workflow.plain.nodes.clear();
  driver.workflow.plain.workflow_id = workflow_id;
  driver.workflow.plain.root_workflow = true;
  // The plan starts as an idle step and then gets the workflow root kind and the controller focus
  // with no node.
  obs::PlannedStep planned = idle_planned_step(driver);
  planned.root_kind = effect::RootKind::Workflow;
  planned.focus = effect::ExecutionFocus{effect::WorkflowControllerFocus{std::move(workflow_id), std::nullopt}};
  return planned;
}

}  // namespace

Result<obs::PlannedStep, KernelFault> start_operation_step(CanonicalDriver& driver, const KernelStepInput& input,
                                                      StepScratch& scratch, const input::StartOperation& payload) {
  // A held plan also refuses, because committing it could still set root_kind.
  if (driver.committed.root_kind || driver.held_plan) return Err{already_rooted_fault()};
  return std::visit(
      [&](const auto& entry) -> Result<obs::PlannedStep, KernelFault> {
        using E = std::decay_t<decltype(entry)>;
        if constexpr (std::is_same_v<E, input::RootAgentEntry>) {
          return start_agent_root(driver, input, scratch, entry, payload.initial_context);
        } else if constexpr (std::is_same_v<E, input::RootWorkflowEntry>) {
          return start_workflow_root(driver, input, scratch, entry, payload.initial_context);
        } else {
          return start_dynamic_workflow_root(driver, input, payload.initial_context);
        }
      },
      static_cast<const input::RootEntry::variant&>(payload.entry));
}

namespace {

Capability capability_from_grant(const input::CapabilityGrant& grant) {
  Capability capability;
  capability.id = grant.id;
  capability.kind = grant.kind;
  // The grant's id is used as both the capability id and its resource.
  capability.resource = grant.id;
  return capability;
}

}  // namespace

void apply_initial_context(sched::SemanticKernel& kernel, const input::InitialContext& initial) {
  context::ContextManager& m = kernel.context;
  for (const LogicalMessage& message : initial.messages) {
    ProviderMessage provider = message;
    // Only a tool message answers a call; any other keeps its content text.
    if (provider.role != MessageRole::Tool) provider.tool_call_id.reset();
    CoreMessage entry = sched::history_message_from_provider(provider);
    // Tokens are estimated for each message with the context's own counter before the message is
    // appended.
    const std::uint32_t tokens = context::estimate_content_tokens(m.counter(), entry);
    context::append_history_message(m, std::move(entry), tokens);
  }
  // The frozen length counts the whole history after this install, including any messages already
  // present.
  m.plain.frozen_history_len = static_cast<std::uint32_t>(m.history.messages.size());
  context::seed_knowledge_entries(m, initial.knowledge);
  // Capabilities replace the root's list only when at least one is granted and the root task
  // exists; an empty list keeps what the root had.
  if (!initial.capabilities.empty()) {
    if (sched::TaskControlBlock* root = sched::find_task(kernel.tasks.tasks, sched::kRootTaskId)) {
      root->plain.capabilities.clear();
      for (const input::CapabilityGrant& grant : initial.capabilities) {
        root->plain.capabilities.push_back(capability_from_grant(grant));
      }
    }
  }
}

sched::EffectRequest begin_agent_root(sched::SemanticKernel& kernel, const LogicalTask& task) {
  kernel.outbox.clear();
  context::TaskState fresh;
  fresh.goal = task.goal;
  fresh.criteria = task.criteria;
  kernel.context.plain.task_state = std::move(fresh);
  // saturating_increment caps the generation instead of letting it wrap.
  saturating_increment(kernel.context.plain.state_generation);

  const std::optional<config::BudgetGrant>& grant = kernel.budget_grant;
  // An unset budget field does not count as spent; only an explicit 0 does.
  const bool rounds_spent = grant && grant->rounds && *grant->rounds == 0;
  const bool tokens_spent = grant && grant->tokens && *grant->tokens == 0;
  // The normal path adds the proceed prompt, clears pending tool calls and asks for the next turn
  // or the end.
  if (!rounds_spent && !tokens_spent) {
    sched::append_user_message(kernel, std::string(kProceedPrompt));
    kernel.plain.pending_tool_calls.reset();
    return sched::next_turn_or_terminate(kernel);
  }
  if (rounds_spent) {
    sched::push_kernel_observation(kernel.outbox,
                                   obs::KernelObservation{obs::BudgetExceeded{kernel.plain.turn, "rounds", "", std::optional<std::string>{grant->reservation_id}}});
  }
  if (tokens_spent) {
    sched::push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::BudgetExceeded{kernel.plain.turn, "tokens", "", std::nullopt}});
  }
  // Spent tokens decide the termination. With rounds = 0 and tokens = 5, one "rounds"
  // BudgetExceeded observation carrying the reservation id is pushed, and the round ends as
  // Completed.
  return sched::end_round(kernel, tokens_spent ? LoopTermination::TokenBudget : LoopTermination::Completed,
                          std::nullopt);
}

// The driver's step: plan through kernel_step, hold the plan until its commit.
Result<obs::PlannedStep, KernelFault> plan_step(CanonicalDriver& driver, const KernelStepInput& input) {
  // A poisoned driver refuses every step with the same fault.
  if (driver.poison) return Err{*driver.poison};
  // A held plan at this point means the previous step was never committed, even though the kernel
  // already moved forward under it.
  if (driver.held_plan) {
    return Err{poison_driver(
        driver, KernelFault{FaultCode::TransactionConflict,
                            "the driver still holds the plan of step " + std::to_string(driver.held_plan->step_seq) +
                                "; its transition never committed while the semantic kernel already advanced under "
                                "it, so this runtime no longer describes the journal — rebuild from the records"})};
  }
  TC_TRY_ASSIGN(obs::PlannedStep planned, kernel_step(driver, input));
  // Whatever the arm put in observations is dropped. The kernel's outbox then becomes the plan's
  // observations through a single swap, which also leaves the outbox empty.
  planned.observations.clear();
  if (driver.kernel) {
    planned.observations.swap(driver.kernel->outbox);
    // Each withdrawn effect is removed from the memory, payload-load and provider-call ledgers
    // keyed by its id, and leaves one EffectWithdrawn observation.
    for (sched::PendingEffectRef& e : driver.kernel->pending_effects) {
      if (!e.withdrawn) continue;
      // The ledgers that wait for the withdrawn effect's answer let it go.
      driver.memory_queries.erase(e.effect_id);
      driver.memory_writes.erase(e.effect_id);
      driver.kernel->context.pending_payload_loads.erase(e.effect_id);
      driver.kernel->provider_calls.erase(e.effect_id);
      planned.observations.push_back(obs::KernelObservation{obs::EffectWithdrawn{
          driver.kernel->plain.turn, std::move(e.effect_id), std::string(effect_kind_name(e.kind)), std::move(*e.withdrawn)}});
    }
    // Clearing the list here stops a withdrawal from being reported twice; kernel_step rebuilds it
    // on the next step anyway.
    driver.kernel->pending_effects.clear();
  }
  driver.held_plan = HeldPlan{input.step_seq, planned.focus, planned.root_kind};
  return planned;
}

Status<KernelFault> commit_planned_step(CanonicalDriver& driver, std::uint64_t step_seq) {
  if (driver.poison) return Err{*driver.poison};
  // std::exchange clears the held plan before any check, so a mismatched commit also discards it.
  std::optional<HeldPlan> held = std::exchange(driver.held_plan, std::nullopt);
  if (!held) {
    return Err{poison_driver(driver, KernelFault{FaultCode::TransactionConflict,
                                                 "step " + std::to_string(step_seq) +
                                                     " committed, but the driver planned no such step"})};
  }
  if (held->step_seq != step_seq) {
    return Err{poison_driver(driver, KernelFault{FaultCode::TransactionConflict,
                                                 "step " + std::to_string(step_seq) +
                                                     " committed, but the driver planned step " +
                                                     std::to_string(held->step_seq)})};
  }
  // root_kind is overwritten only when the plan names one, so idle and later steps keep the
  // committed root. The focus is always replaced, even when it is empty.
  if (held->root_kind) driver.committed.root_kind = held->root_kind;
  driver.committed.focus = std::move(held->focus);
  return Ok{};
}

// If the plan fails, nothing is committed. If the commit fails, the driver is already poisoned.
Result<obs::PlannedStep, KernelFault> plan_and_commit_step(CanonicalDriver& driver, const KernelStepInput& input) {
  TC_TRY_ASSIGN(obs::PlannedStep planned, plan_step(driver, input));
  TC_TRY(commit_planned_step(driver, input.step_seq));
  return planned;
}

}  // namespace tc::driver
