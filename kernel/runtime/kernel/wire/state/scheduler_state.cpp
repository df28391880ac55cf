/*
 * Defines the JSON codecs for the scheduler member of the logical state, with thin wrappers around
 * them. Each reader hands a JSON value to json::read_value for the named record or list and
 * returns its Read result. Each member writer converts one field with json::to_value and sets it
 * under one key on a scheduler object the caller is building. The emission predicates back the
 * omit_when rules in the record specs, where true leaves a key out.
 */
#include "runtime/kernel/wire/state/scheduler_state.hpp"

#include "json/record_impl.hpp"
#include "util/rebuilt_members.hpp"

namespace tc::state {

TC_RECORD_MEMBERS_DEFINE_REBUILT(SchedulerState);
TC_RECORD_MEMBERS_DEFINE_REBUILT(TaskControlState);

bool is_zero_u64(const std::uint64_t& n) { return n == 0; }
// MountedCapability's "data" goes through this one, so a null value is not written at all.
bool is_null_json(const json::Json& value) { return value.is_null(); }

// Follows RecordSpec<SchedulerState>, so the flattened KernelPlainState parts and the keys left
// out at their defaults come out as declared there.
json::Json write_scheduler_state(const SchedulerState& state) { return json::to_value(state); }
json::Read<SchedulerState> read_scheduler_state(const json::Json& value) {
  return json::read_value<SchedulerState>(value);
}
json::Read<std::vector<TaskControlState>> read_task_control_state(const json::Json& value) {
  return json::read_value<std::vector<TaskControlState>>(value);
}
json::Read<EntropyState> read_entropy_state(const json::Json& value) { return json::read_value<EntropyState>(value); }
json::Read<std::vector<EntropyTurnState>> read_entropy_window(const json::Json& value) {
  return json::read_value<std::vector<EntropyTurnState>>(value);
}
json::Read<std::vector<LocalChannelState>> read_local_channels(const json::Json& value) {
  return json::read_value<std::vector<LocalChannelState>>(value);
}
json::Read<std::vector<ObjectDescriptor>> read_object_descriptors(const json::Json& value) {
  return json::read_value<std::vector<ObjectDescriptor>>(value);
}

// These keys match the names RecordSpec<SchedulerState> uses for the same members ("entropy" comes
// flattened from plain there), so a hand-built object carries the same key names.
void write_workflow_graph(json::Json& obj, const std::optional<sched::WorkflowGraphState>& workflow) {
  obj.set("workflow", json::to_value(workflow));
}
void write_queued_signals(json::Json& obj, const std::vector<sched::QueuedSignalState>& signals) {
  obj.set("queued_signals", json::to_value(signals));
}
void write_milestone(json::Json& obj, const std::optional<sched::MilestoneState>& milestone) {
  obj.set("milestone", json::to_value(milestone));
}
void write_entropy(json::Json& obj, const EntropyState& entropy) { obj.set("entropy", json::to_value(entropy)); }
void write_local_channels(json::Json& obj, const std::vector<LocalChannelState>& channels) {
  obj.set("channels", json::to_value(channels));
}
void write_local_objects(json::Json& obj, const std::vector<ObjectDescriptor>& objects) {
  obj.set("objects", json::to_value(objects));
}

}  // namespace tc::state

// The scheduler's own entropy, skill and capability records get their codecs here, because their
// RecordSpecs are declared in scheduler_state.hpp.
TC_JSON_RECORD_CODEC(tc::sched::EntropyTurnState)
TC_JSON_RECORD_CODEC(tc::sched::EntropyState)
TC_JSON_RECORD_CODEC(tc::sched::KernelSkillEntry)
TC_JSON_RECORD_CODEC(tc::sched::MountedCapability)
TC_JSON_RECORD_CODEC(tc::state::TaskControlState)
TC_JSON_RECORD_CODEC(tc::state::RollbackCheckpointState)
TC_JSON_RECORD_CODEC(tc::state::WorkflowBatchState)
TC_JSON_RECORD_CODEC(tc::state::InterruptState)
TC_JSON_RECORD_CODEC(tc::state::HeldInterruptState)
TC_JSON_RECORD_CODEC(tc::state::GatedCallState)
TC_JSON_RECORD_CODEC(tc::state::PendingApprovalState)
TC_JSON_RECORD_CODEC(tc::state::HeldToolResultState)
TC_JSON_RECORD_CODEC(tc::state::SchedulerState)
