/*
 * Builds the logical kernel state record from a live driver. project_kernel_state takes the
 * syscall member from the driver, hands the scheduler member to the scheduler projection, and
 * builds the context VM member from the kernel's context manager. Map-backed collections come out
 * in key order and hash-keyed ones are sorted, so equal states give equal records. A missing
 * kernel yields empty scheduler and context VM members. Compile-time checks tie the live structs'
 * member tables to fields the logical state actually carries.
 */
#include "runtime/kernel/wire/driver/projection/kernel_state.hpp"

#include <algorithm>

#include "context/measurement.hpp"
#include "runtime/kernel/wire/driver/canonical_driver.hpp"
#include "runtime/kernel/wire/state/logical_state.hpp"
#include "runtime/kernel/wire/driver/projection/scheduler_state.hpp"
#include "runtime/kernel/wire/driver/projection/stored_message.hpp"
#include "util/invariant.hpp"

namespace tc::driver {
namespace {

// Values come out in ascending key order, as std::map iterates sorted; the keys themselves are
// dropped.
template <class V>
std::vector<V> map_values(const std::map<std::string, V>& map) {
  std::vector<V> out;
  out.reserve(map.size());
  for (const auto& entry : map) out.push_back(entry.second);
  return out;
}

// Only external and paged-out residencies carry a payload reference, digest and original size; any
// other residency leaves those fields at their defaults, while the kind and residency names are
// always written.
state::HandleState project_handle(const context::PayloadHandle& handle) {
  state::HandleState out;
  out.handle_id = handle.id;
  out.kind = std::string(context::payload_handle_kind_name(handle.kind));
  out.residency = std::string(context::payload_residency_name(handle.residency));
  if (const auto* external = std::get_if<context::ExternalPayload>(&handle.residency)) {
    out.payload_ref = external->payload_ref;
    out.digest = external->digest;
    out.original_size = external->original_size;
  } else if (const auto* paged = std::get_if<context::PagedOutPayload>(&handle.residency)) {
    out.payload_ref = paged->payload_ref;
    out.digest = paged->digest;
    out.original_size = paged->original_size;
  }
  out.plain = handle.plain;
  return out;
}

// A pending replacement is projected as a stored message in the System partition, carrying its own
// token count.
state::KnowledgeSlotState project_knowledge_slot(const MessageProjectionScope& scope, const context::KnowledgeSlot& slot) {
  state::KnowledgeSlotState out;
  out.plain = slot.plain;
  out.role = std::string(message_role_name(slot.message.role));
  out.body = project_message_body(scope, slot.message);
  out.tool_calls = project_tool_calls(slot.message.tool_calls);
  if (slot.pending) {
    out.pending = project_stored_message(scope, state::StoredMessagePartition::System, slot.pending->message,
                                         slot.pending->tokens);
  }
  return out;
}

// Message k takes measurement k when the partition has one, else the content estimate.
void project_partition(const MessageProjectionScope& scope, const context::ContextManager& manager,
                       const context::MeasuredPartition& partition, state::StoredMessagePartition which,
                       std::vector<state::StoredMessageState>& out) {
  // With three messages and two measurements, messages 0 and 1 take the measured counts and
  // message 2 is estimated with the manager's counter.
  for (std::size_t k = 0; k < partition.messages.size(); ++k) {
    const CoreMessage& message = partition.messages[k];
    const std::uint32_t tokens = k < partition.measurements.size()
                                     ? partition.measurements[k].tokens
                                     : context::estimate_content_tokens(manager.counter(), message);
    out.push_back(project_stored_message(scope, which, message, tokens));
  }
}

// The pipeline's clock and its call windows, ascending by tool (the pipeline keys them by a
// hash, whose order is no order at all). Every window is kept, an empty one too.
state::GovernanceState project_governance_state(const gov::GovernancePipeline& pipeline) {
  state::GovernanceState out;
  out.clock_ms = pipeline.now_ms;
  out.windows.reserve(pipeline.windows.size());
  for (const auto& [tool, calls] : pipeline.windows) {
    // Call times keep each window's own order; only the windows themselves are reordered below.
    out.windows.push_back({tool, std::vector<std::uint64_t>(calls.begin(), calls.end())});
  }
  std::sort(out.windows.begin(), out.windows.end(), [](const auto& a, const auto& b) { return a.tool < b.tool; });
  return out;
}

// Whether a member table's kept(key) names a member of the logical state: a section
// ("scheduler"), one of its members ("scheduler.turn") or one of the task state's
// ("context_vm.task_state.goal").
constexpr bool names_logical_state_member(MemberHome home) {
  // A member that is not persisted places no demand on the logical state.
  if (!home.persisted) return true;
  const std::string_view path = home.where;
  // With no dot, substr(0, npos) takes the whole path as the section, so "scheduler" is checked as
  // a top-level field and then accepted.
  const std::size_t dot = path.find('.');
  const std::string_view section = path.substr(0, dot);
  if (!json::record_has_field<state::LogicalKernelState>(section)) return false;
  if (dot == std::string_view::npos) return true;
  const std::string_view key = path.substr(dot + 1);
  if (section == "transition") return json::record_has_field<state::TransitionState>(key);
  if (section == "syscall") return json::record_has_field<state::SyscallState>(key);
  if (section == "scheduler") return json::record_has_field<state::SchedulerState>(key);
  // Any section other than those three falls through to here, and one more level is allowed only
  // under task_state. So "context_vm.task_state.goal" checks goal against TaskState, while
  // "context_vm.handles.x" fails.
  const std::size_t inner = key.find('.');
  if (inner == std::string_view::npos) return json::record_has_field<state::ContextVmState>(key);
  return key.substr(0, inner) == "task_state" &&
         json::record_has_field<context::TaskState>(key.substr(inner + 1));
}

}  // namespace

// The member tables of the live state name only keys the checkpoint writes.
TC_CHECK_MEMBER_HOMES(TC_CANONICAL_DRIVER_MEMBERS, &names_logical_state_member)
TC_CHECK_MEMBER_HOMES(TC_SEMANTIC_KERNEL_MEMBERS, &names_logical_state_member)
TC_CHECK_MEMBER_HOMES(TC_CONTEXT_MANAGER_MEMBERS, &names_logical_state_member)
TC_CHECK_MEMBER_HOMES(TC_TASK_STATE_MEMBERS, &names_logical_state_member)

state::SyscallState project_syscall_state(const CanonicalDriver& driver) {
  state::SyscallState out;
  // The policy revision is written only alongside a live configuration; without one, both keep
  // their defaults.
  if (driver.live_config) {
    out.live_config = *driver.live_config;
    out.policy_revision = driver.policy_revision;
  }
  if (driver.kernel) {
    out.provider_calls = map_values(driver.kernel->provider_calls);
    // Exposed tool lists are sorted so that the record does not depend on the order in which the
    // kernel recorded them.
    for (sched::PendingProviderCallState& call : out.provider_calls) {
      std::sort(call.exposed_tools.begin(), call.exposed_tools.end());
    }
    out.memory_write_window_ms = driver.kernel->memory_write_times;
    if (driver.kernel->governance) out.governance = project_governance_state(*driver.kernel->governance);
  }
  out.consumed_call_ids.assign(driver.consumed_call_ids.begin(), driver.consumed_call_ids.end());
  out.authored_memory_writes = map_values(driver.memory_writes);
  out.authored_memory_queries = map_values(driver.memory_queries);
  return out;
}

state::ContextVmState project_context_vm_state(const sched::SemanticKernel* kernel,
                                               const config::ResolvedOperationConfig* live_config) {
  state::ContextVmState out;
  // Before genesis there is no kernel, so the member stays default-constructed.
  if (kernel == nullptr) return out;
  const context::ContextManager& m = kernel->context;
  const MessageProjectionScope scope{kernel, live_config};

  out.plain = m.plain;
  out.system_measurements = m.system.measurements.to_vector();
  out.history_measurements = m.history.measurements.to_vector();
  out.handles.reserve(m.handles.size());
  for (const context::PayloadHandle& handle : m.handles) out.handles.push_back(project_handle(handle));
  out.pending_payload_loads.reserve(m.pending_payload_loads.size());
  // Every pending load key must parse as an EffectId; a key that does not stops with an invariant
  // failure rather than being skipped.
  for (const auto& [effect_id, load] : m.pending_payload_loads) {
    auto id = wire::EffectId::parse(effect_id);
    TC_INVARIANT(id.ok(), "an internal effect id is a legal branded ref");
    out.pending_payload_loads.push_back({std::move(id).value(), load});
  }
  out.active_skills.reserve(m.active_skills.size());
  for (const auto& [skill, lease] : m.active_skills) out.active_skills.push_back({skill, lease});
  out.knowledge.reserve(m.knowledge.size());
  for (const context::KnowledgeSlot& slot : m.knowledge) out.knowledge.push_back(project_knowledge_slot(scope, slot));
  out.messages.reserve(m.system.messages.size() + m.history.messages.size());
  // System messages precede history messages in the single list; each entry's partition field
  // tells them apart.
  project_partition(scope, m, m.system, state::StoredMessagePartition::System, out.messages);
  project_partition(scope, m, m.history, state::StoredMessagePartition::History, out.messages);
  // Token totals are written in system, knowledge, history order.
  out.partition_tokens = {m.system.total_tokens, m.knowledge_tokens, m.history.total_tokens};
  // history_len is the history partition's message count, narrowed to 32 bits.
  out.history_len = static_cast<std::uint32_t>(m.history.messages.size());
  return out;
}

KernelStateProjection project_kernel_state(const CanonicalDriver& driver) {
  // A null pointer stands for no kernel yet; the scheduler and context VM projections both return
  // empty members for it.
  const sched::SemanticKernel* kernel = driver.kernel ? &*driver.kernel : nullptr;
  KernelStateProjection out;
  out.committed = driver.committed;
  out.syscall = project_syscall_state(driver);
  // The driver's authored workflow goes along so that the scheduler projection can compare it with
  // what a restore would derive from the graph.
  out.scheduler = project_scheduler_state(kernel, driver.workflow);
  if (kernel) {
    // The interrupt and capability table are taken only from a live kernel; otherwise they stay
    // empty.
    out.pending_interrupt = kernel->pending_interrupt;
    out.capabilities = kernel->capabilities;
  }
  out.context_vm = project_context_vm_state(kernel, driver.live_config.get());
  return out;
}

}  // namespace tc::driver
