/*
 * Out-of-line helpers named by the scheduler state's record field tables: zero tests for
 * omit_when, a reader that passes a payload through the bounded-input check, readers that decode
 * an already taken value or the next array element through a type's codec, and the JSON record
 * codecs of the persisted state records.
 */
#include "scheduler/member_records.hpp"

#include "json/record_impl.hpp"

namespace tc::sched {

TC_COPY_RECORD_MEMBERS_DEFINE(AuthoredWorkflowState);

// Used with omit_when, so a zero counter is left out of the written record, as the
// KernelPlainState table does for prompts_rendered and the u8 and u32 counters.
bool is_zero_count(const std::uint64_t& n) { return n == 0; }
bool is_zero_u32(const std::uint32_t& n) { return n == 0; }
bool is_zero_u8(const std::uint8_t& n) { return n == 0; }

// Takes the whole next value, then validates it through input::read_bounded_payload_value. A
// failure at either step returns its error early through TC_TRY_ASSIGN.
Status<json::Error> read_bounded_payload(json::Source& s, json::Json& out) {
  TC_TRY_ASSIGN(json::Json v, s.take_value());
  TC_TRY_ASSIGN(out, input::read_bounded_payload_value(v));
  return Ok{};
}

// The nullable form of the bounded payload reader, used for a join result that may be absent.
Status<json::Error> read_bounded_join_result(json::Source& s, std::optional<json::Json>& out) {
  return json::read_nullable(s, out, read_bounded_payload);
}

// Each of these decodes an already taken value through its type's codec, with an optional type
// accepting an absent value.
json::Read<std::optional<ChildProcessState>> read_child_process_state(const json::Json& value) {
  return json::read_value<std::optional<ChildProcessState>>(value);
}
json::Read<std::optional<TaskWaitSetState>> read_task_wait_set(const json::Json& value) {
  return json::read_value<std::optional<TaskWaitSetState>>(value);
}
json::Read<std::vector<TaskAttemptState>> read_task_attempt_list(const json::Json& value) {
  return json::read_value<std::vector<TaskAttemptState>>(value);
}
json::Read<std::optional<WorkflowGraphState>> read_workflow_graph_state(const json::Json& value) {
  return json::read_value<std::optional<WorkflowGraphState>>(value);
}
json::Read<std::vector<QueuedSignalState>> read_queued_signal_list(const json::Json& value) {
  return json::read_value<std::vector<QueuedSignalState>>(value);
}
json::Read<std::optional<MilestoneState>> read_milestone_state(const json::Json& value) {
  return json::read_value<std::optional<MilestoneState>>(value);
}

json::Read<std::optional<std::uint32_t>> next_u32_element(json::Source& s) {
  return json::next_element_with_codec<std::uint32_t>(s);
}
json::Read<std::optional<std::optional<std::string>>> next_optional_string_element(json::Source& s) {
  return json::next_element_with_codec<std::optional<std::string>>(s);
}
// The outer optional passes through empty, a null element becomes an empty inner optional, and a
// WireU64 is unwrapped to its plain value, so 12 gives {{12}}.
json::Read<std::optional<std::optional<std::uint64_t>>> next_u64_decimal_element(json::Source& s) {
  TC_TRY_ASSIGN(auto v, json::next_element_with_codec<std::optional<wire::WireU64>>(s));
  if (!v) return std::optional<std::optional<std::uint64_t>>{};
  if (!*v) return std::optional<std::optional<std::uint64_t>>{std::optional<std::uint64_t>{}};
  return std::optional<std::optional<std::uint64_t>>{std::optional<std::uint64_t>{(*v)->value}};
}
json::Read<std::optional<std::vector<std::string>>> next_string_list_element(json::Source& s) {
  return json::next_element_with_codec<std::vector<std::string>>(s);
}

}  // namespace tc::sched

// Instantiates the record codecs that the typed readers above and the field tables elsewhere
// decode through.
TC_JSON_RECORD_CODEC(tc::sched::PendingProviderCallState)
TC_JSON_RECORD_CODEC(tc::sched::ChildProcessState)
TC_JSON_RECORD_CODEC(tc::sched::TaskWaitSetState)
TC_JSON_RECORD_CODEC(tc::sched::TaskAttemptState)
TC_JSON_RECORD_CODEC(tc::sched::KeptNodeResultState)
TC_JSON_RECORD_CODEC(tc::sched::WorkflowNodeState)
TC_JSON_RECORD_CODEC(tc::sched::RootSuspensionState)
TC_JSON_RECORD_CODEC(tc::sched::AuthoredWorkflowState)
TC_JSON_RECORD_CODEC(tc::sched::RetiredTaskState)
TC_JSON_RECORD_CODEC(tc::sched::WorkflowGraphState)
TC_JSON_RECORD_CODEC(tc::sched::QueuedSignalState)
TC_JSON_RECORD_CODEC(tc::sched::MilestoneState)
