/*
 * Rebuilds a CanonicalDriver from a logical state. A genesis kernel and a governance pipeline are
 * built first, then each carried member is written over them, and any value the kernel could not
 * hold is refused with a checkpoint_incompatible fault. Each helper here translates one member of
 * the state, such as messages, knowledge slots, handles, governance windows, the capability table
 * or the milestone, and returns through TC_TRY on its first refusal. The order matters: the
 * page-out check reads what the scheduler restore left, and the context overwrites come after its
 * messages are appended. Everything is built on a local kernel that is moved into the driver only
 * at the end.
 */
#include "runtime/kernel/wire/driver/restore/kernel_state.hpp"

#include <algorithm>

#include "context/manager.hpp"
#include "context/measurement.hpp"
#include "runtime/kernel/wire/driver/canonical_driver.hpp"
#include "runtime/kernel/wire/driver/genesis.hpp"
#include "runtime/kernel/wire/driver/projection/scheduler_state.hpp"
#include "runtime/kernel/wire/driver/restore/incompatible.hpp"
#include "runtime/kernel/wire/driver/restore/messages.hpp"
#include "runtime/kernel/wire/driver/restore/scheduler_state.hpp"
#include "runtime/kernel/wire/state/logical_state.hpp"
#include "scheduler/workflow_restore.hpp"

namespace tc::driver {
namespace {

// An archive_page_out effect that is out answers the one page-out in flight. (A page-out
// may outlive its effect: an operation that ends meanwhile drops its pending effects.)
Status<KernelFault> check_page_out_effect(const std::vector<effect::KernelEffect>& pending, bool in_flight) {
  // Counts every pending effect that is an archive_page_out, whatever its position.
  const auto published = std::count_if(pending.begin(), pending.end(), [](const effect::KernelEffect& effect) {
    return std::holds_alternative<effect::ArchivePageOutEffect>(effect.effect);
  });
  // Zero or one is allowed when a host effect is in flight, and only zero otherwise; for example,
  // two pending with one in flight is refused.
  if (published <= (in_flight ? 1 : 0)) return Ok{};
  return Err{checkpoint_incompatible("page-out checkpoint could not be rebuilt: " + std::to_string(published) +
                                     " archive_page_out effects are pending, but the checkpoint carries " +
                                     (in_flight ? "only one page-out" : "no page-out") + " in flight")};
}

// Messages are appended in stored order with their stored token counts. The System partition goes
// to system; every other partition value goes to history.
Status<KernelFault> restore_messages(context::ContextManager& m, const std::vector<state::StoredMessageState>& messages) {
  for (const state::StoredMessageState& stored : messages) {
    TC_TRY_ASSIGN(CoreMessage message, restore_history_messages(stored.role, stored.body, stored.tool_calls));
    context::MeasuredPartition& partition =
        stored.partition == state::StoredMessagePartition::System ? m.system : m.history;
    context::append_measured_message(partition, std::move(message), stored.tokens);
  }
  return Ok{};
}

// upsert_knowledge_slot gives the slot's index. Its plain members are then overwritten from the
// stored slot, so the stored values are what remain, and the pending body is rebuilt from its own
// role, body and tool calls.
Status<KernelFault> restore_knowledge(context::ContextManager& m, const std::vector<state::KnowledgeSlotState>& slots) {
  for (const state::KnowledgeSlotState& slot : slots) {
    TC_TRY_ASSIGN(CoreMessage message, restore_history_messages(slot.role, slot.body, slot.tool_calls));
    const std::size_t at =
        context::upsert_knowledge_slot(m, std::move(message), slot.plain.key, slot.plain.tokens, slot.plain.pinned);
    std::optional<context::PendingKnowledge> pending;
    if (slot.pending) {
      TC_TRY_ASSIGN(CoreMessage body,
                    restore_history_messages(slot.pending->role, slot.pending->body, slot.pending->tool_calls));
      pending = context::PendingKnowledge{std::move(body), slot.pending->tokens};
    }
    context::KnowledgeSlot& restored = m.knowledge[at];
    restored.plain = slot.plain;
    restored.pending = std::move(pending);
  }
  return Ok{};
}

// Tries the underlying values 0 to 3 and matches each by its wire name; a word that matches none
// of them is refused.
Result<context::PayloadHandleKind, KernelFault> handle_kind_of(const std::string& word) {
  for (std::uint8_t k = 0; k < 4; ++k) {
    const auto kind = static_cast<context::PayloadHandleKind>(k);
    if (context::payload_handle_kind_name(kind) == word) return kind;
  }
  return Err{checkpoint_incompatible("the checkpoint carries handle kind " + word + ", which this kernel does not know")};
}

// Resident and collapsed need no extra fields. External and paged_out each need a locator and a
// digest, and external also needs an original size; for example, an external handle 7 with no size
// gives "handle 7 is external but carries no original size".
Result<context::PayloadResidency, KernelFault> handle_residency_of(const state::HandleState& handle) {
  auto missing = [&](std::string_view label) {
    return checkpoint_incompatible("handle " + std::to_string(handle.handle_id) + " is " + handle.residency +
                                   " but carries no " + std::string(label));
  };
  if (handle.residency == "resident") return context::PayloadResidency{context::ResidentPayload{}};
  if (handle.residency == "collapsed") return context::PayloadResidency{context::CollapsedPayload{}};
  const bool external = handle.residency == "external";
  if (!external && handle.residency != "paged_out") {
    return Err{checkpoint_incompatible("the checkpoint carries residency " + handle.residency +
                                       ", which this kernel does not know")};
  }
  if (!handle.payload_ref) return Err{missing("locator")};
  if (!handle.digest) return Err{missing("digest")};
  if (!external)
    return context::PayloadResidency{context::PagedOutPayload{*handle.payload_ref, *handle.digest, handle.original_size}};
  if (!handle.original_size) return Err{missing("original size")};
  return context::PayloadResidency{context::ExternalPayload{*handle.payload_ref, *handle.digest, *handle.original_size}};
}

// A handle whose id is already present, such as one set up at genesis, is replaced in place and
// keeps its position; any other handle is appended.
Status<KernelFault> restore_handles(context::ContextManager& m, const std::vector<state::HandleState>& handles) {
  for (const state::HandleState& stored : handles) {
    TC_TRY_ASSIGN(context::PayloadHandleKind kind, handle_kind_of(stored.kind));
    TC_TRY_ASSIGN(context::PayloadResidency residency, handle_residency_of(stored));
    context::PayloadHandle handle{stored.handle_id, kind, std::move(residency), stored.plain};
    auto same = std::find_if(m.handles.begin(), m.handles.end(),
                             [&](const context::PayloadHandle& h) { return h.id == stored.handle_id; });
    if (same != m.handles.end()) {
      m.handles.replace(static_cast<std::size_t>(same - m.handles.begin()), std::move(handle));
    } else {
      m.handles.push_back(std::move(handle));
    }
  }
  return Ok{};
}

// Messages, then knowledge, then handles; the frozen-length check runs last, against the history
// the appends produced.
Status<KernelFault> restore_context(context::ContextManager& m, const state::ContextVmState& vm) {
  TC_TRY(restore_messages(m, vm.messages));
  TC_TRY(restore_knowledge(m, vm.knowledge));
  // These are assigned after the appends, so the stored measurements and plain members override
  // whatever the appends set.
  m.system.measurements = vm.system_measurements;
  m.history.measurements = vm.history_measurements;
  m.plain = vm.plain;
  m.active_skills.clear();
  // Active skills are rebuilt from scratch; if a skill name repeats, its last lease wins.
  for (const state::SkillLeaseState& lease : vm.active_skills) m.active_skills[lease.skill] = lease.lease_until_turn;
  TC_TRY(restore_handles(m, vm.handles));
  // For example, freezing 5 history messages when only 3 were restored is refused.
  if (m.plain.frozen_history_len > m.history.messages.size()) {
    return Err{checkpoint_incompatible("the checkpoint freezes " + std::to_string(m.plain.frozen_history_len) +
                                       " history messages but restores only " +
                                       std::to_string(m.history.messages.size()))};
  }
  return Ok{};
}

Result<std::optional<sched::MilestoneTracker>, KernelFault> restore_milestone(
    const config::ResolvedOperationConfig& live, const std::optional<sched::MilestoneState>& milestone) {
  if (!milestone) return std::optional<sched::MilestoneTracker>{};
  // The contract must still be declared by the live configuration; its phases' capability grants
  // are resolved against the live tool and skill catalogs.
  const auto contract =
      std::find_if(live.verification_contracts.begin(), live.verification_contracts.end(),
                   [&](const config::VerificationContract& c) { return c.contract_id == milestone->plain.contract_id; });
  if (contract == live.verification_contracts.end()) {
    return Err{checkpoint_incompatible("the checkpoint runs verification contract " + milestone->plain.contract_id +
                                       ", which this operation's configuration no longer declares")};
  }
  sched::MilestoneTracker tracker{milestone->plain,
                                  sched::resolve_capability_grants(contract->phases, live.tool_catalog, live.skill_catalog),
                                  0, milestone->blocked_count};
  // Without a phase id the position is one past the last phase; with one, it is that phase's
  // index, and an unknown phase is refused.
  tracker.position = tracker.phases.size();
  if (milestone->phase_id) {
    const auto phase = std::find_if(tracker.phases.begin(), tracker.phases.end(),
                                    [&](const sched::RuntimePhase& p) { return p.phase_id == *milestone->phase_id; });
    if (phase == tracker.phases.end()) {
      return Err{checkpoint_incompatible("the checkpoint sits on milestone phase " + *milestone->phase_id +
                                         " of contract " + milestone->plain.contract_id +
                                         ", which that contract does not declare")};
    }
    tracker.position = static_cast<std::size_t>(phase - tracker.phases.begin());
  }
  return std::optional<sched::MilestoneTracker>{std::move(tracker)};
}

// The driver's record of the workflow as the checkpoint keeps it.
syscall::AuthoredWorkflow kept_authored_workflow(const sched::AuthoredWorkflowState& kept) {
  // Declared node ids follow the kept nodes in order, as the text of each node id.
  syscall::AuthoredWorkflow out{kept, {}};
  for (const WorkflowNode& node : kept.nodes) out.declared_node_ids.push_back(node.node_id.text());
  return out;
}

// The pipeline the live configuration installs, with the clock and call windows it kept.
Status<KernelFault> restore_governance(sched::SemanticKernel& kernel, const state::GovernanceState& governance) {
  // A state equal to genesis governance carries nothing to restore, so even a kernel without a
  // pipeline passes.
  if (state::is_genesis_governance(governance)) return Ok{};
  if (!kernel.governance) {
    return Err{checkpoint_incompatible(
        "the checkpoint carries a governance pipeline's clock and call windows, but the live governance policy "
        "installs no pipeline to keep them")};
  }
  gov::GovernancePipeline& pipeline = *kernel.governance;
  pipeline.now_ms = governance.clock_ms;
  for (const state::GovernanceWindowState& window : governance.windows) {
    // Each carried tool window replaces that tool's window whole; tools that are not carried keep
    // what the pipeline was built with.
    pipeline.windows.insert_or_assign(window.tool,
                                      std::deque<std::uint64_t>(window.calls_ms.begin(), window.calls_ms.end()));
  }
  return Ok{};
}

// The carried capability table replaces the one genesis mounted; the kernel keeps one entry
// per kind and id.
Status<KernelFault> restore_capability_table(sched::SemanticKernel& kernel,
                                             const std::optional<std::vector<sched::MountedCapability>>& carried) {
  // Without a carried table the one mounted at genesis stays, the case in which projection leaves
  // the member out.
  if (!carried) return Ok{};
  for (auto it = carried->begin(); it != carried->end(); ++it) {
    // Compares each entry with those before it, so the first repeat of a kind and id pair is the
    // one named in the refusal.
    const bool repeated = std::any_of(carried->begin(), it, [&](const sched::MountedCapability& e) {
      return e.kind == it->kind && e.id == it->id;
    });
    if (repeated) {
      return Err{checkpoint_incompatible("mounted_capabilities holds " +
                                         sched::capability_entry_label(it->kind, it->id) + " more than once")};
    }
  }
  kernel.capabilities = *carried;
  return Ok{};
}

template <class T>
std::map<std::string, T> keyed_by_effect(const std::vector<T>& entries) {
  std::map<std::string, T> out;
  for (const T& entry : entries) out.insert_or_assign(entry.effect_id.text(), entry);
  return out;
}

}  // namespace

Result<CanonicalDriver, KernelFault> restore_kernel_from_logical_state(const config::ResolvedOperationConfig& config,
                                                                      const state::LogicalKernelState& state) {
  const state::SyscallState& syscall = state.syscall;
  // The live configuration is the syscall state's own when it carries one, otherwise `config`; the
  // same shared pointer ends up in the driver.
  auto live = std::make_shared<const config::ResolvedOperationConfig>(syscall.live_config ? *syscall.live_config
                                                                                          : config);
  sched::SemanticKernel kernel = build_genesis_kernel(config);
  // The pipeline follows the live configuration even though the kernel itself came from `config`.
  sched::build_governance_pipeline(kernel, *live, sched::SignalQueueInstall::Rebuild);
  TC_TRY(restore_governance(kernel, syscall.governance));

  const std::optional<effect::RootKind> root_kind = state.transition.committed.root_kind;
  // Absent or non-workflow root kinds both leave this false.
  kernel.root_is_workflow = root_kind == effect::RootKind::Workflow;

  TC_TRY(restore_scheduler_state(kernel, state.scheduler));
  TC_TRY(restore_capability_table(kernel, state.scheduler.mounted_capabilities));
  // Runs after the scheduler restore, which is what sets active_host_effect.
  TC_TRY(check_page_out_effect(state.transition.pending_effects, kernel.active_host_effect.has_value()));
  // The preemption derived from pending effects is written first and replaced by the carried one
  // when present; this mirrors held_interrupt, which leaves out an interrupt equal to the derived
  // one.
  kernel.pending_interrupt = derived_pending_interrupt(state.transition.pending_effects);
  if (state.scheduler.pending_interrupt) kernel.pending_interrupt = state.scheduler.pending_interrupt->interrupt;
  TC_TRY(restore_context(kernel.context, state.context_vm));
  kernel.memory_write_times = syscall.memory_write_window_ms;
  TC_TRY_ASSIGN(kernel.milestones, restore_milestone(*live, state.scheduler.milestone));

  for (const sched::TaskAttemptState& attempt : state.scheduler.attempts) {
    // One attempt per task, keyed by text; a later entry for the same task wins.
    kernel.attempts.insert_or_assign(attempt.task_id.text(), attempt.attempt_id.text());
  }
  kernel.provider_calls = keyed_by_effect(syscall.provider_calls);
  for (auto& [id, call] : kernel.provider_calls) {
    // Exposed tools are sorted and deduplicated, for example {"b","a","b"} becomes {"a","b"}.
    std::sort(call.exposed_tools.begin(), call.exposed_tools.end());
    call.exposed_tools.erase(std::unique(call.exposed_tools.begin(), call.exposed_tools.end()), call.exposed_tools.end());
  }
  // Cleared so that only the carried loads remain, each keyed by its effect id.
  kernel.context.pending_payload_loads.clear();
  for (const state::PendingPayloadLoadState& load : state.context_vm.pending_payload_loads) {
    kernel.context.pending_payload_loads.insert_or_assign(load.effect_id.text(), load.load);
  }

  CanonicalDriver driver;
  driver.kernel = std::move(kernel);
  driver.live_config = std::move(live);
  // A state with no policy revision starts at 0.
  driver.policy_revision = syscall.policy_revision.value_or(0);
  driver.committed = state.transition.committed;
  // The carried record is used when present; otherwise one is derived from the workflow graph's
  // node states, which is why projection may leave it out.
  if (state.scheduler.authored_workflow) {
    driver.workflow = kept_authored_workflow(*state.scheduler.authored_workflow);
  } else {
    driver.workflow = derived_authored_workflow(state.scheduler.workflow, root_kind == effect::RootKind::Workflow);
  }
  driver.consumed_call_ids.insert(syscall.consumed_call_ids.begin(), syscall.consumed_call_ids.end());
  driver.memory_writes = keyed_by_effect(syscall.authored_memory_writes);
  driver.memory_queries = keyed_by_effect(syscall.authored_memory_queries);
  return driver;
}

}  // namespace tc::driver
