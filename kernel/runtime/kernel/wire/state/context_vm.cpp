/*
 * Defines the JSON codecs of the context VM's logical state from the record specs in its header.
 * It also provides read and write entry points over parsed values. TC_RECORD_MEMBERS_DEFINE and
 * TC_JSON_RECORD_CODEC build the record codec for each listed type. Every reader here goes through
 * json::read_value, so each takes a value rather than buffered content.
 */
#include "runtime/kernel/wire/state/context_vm.hpp"

#include <limits>

#include "json/record_impl.hpp"

namespace tc::state {

TC_RECORD_MEMBERS_DEFINE(ContextVmState);

json::Json write_context_vm_state(const ContextVmState& state) { return json::to_value(state); }
json::Read<ContextVmState> read_context_vm_state(const json::Json& value) {
  return json::read_value<ContextVmState>(value);
}

void write_logical_task_state(json::Json& obj, const LogicalTaskState& task) { obj.set("task_state", json::to_value(task)); }
json::Read<LogicalTaskState> read_logical_task_state(const json::Json& value) {
  return json::read_value<LogicalTaskState>(value);
}
json::Read<std::vector<LogicalPlanStep>> read_logical_plan_steps(const json::Json& value) {
  return json::read_value<std::vector<LogicalPlanStep>>(value);
}
json::Read<std::vector<LogicalCompressionEntry>> read_logical_compression_entries(const json::Json& value) {
  return json::read_value<std::vector<LogicalCompressionEntry>>(value);
}
json::Read<TokenMeasurement> read_token_measurement(const json::Json& value) {
  return json::read_value<TokenMeasurement>(value);
}

// Reads through the optional u32 codec first, so values outside 0..4294967295 are refused with its
// error, and only then widens. For example, 7 gives 7, 5000000000 is refused, and a missing value
// gives nullopt.
Status<json::Error> read_optional_u32_into_u64(json::Source& s, std::optional<std::uint64_t>& out) {
  std::optional<std::uint32_t> v;
  TC_TRY(json::Codec<std::optional<std::uint32_t>>::read(s, v));
  out = v ? std::optional<std::uint64_t>(*v) : std::nullopt;
  return Ok{};
}

}  // namespace tc::state

TC_JSON_RECORD_CODEC(tc::context::TokenMeasurement)
TC_JSON_RECORD_CODEC(tc::state::HandleState)
TC_JSON_RECORD_CODEC(tc::state::PendingPayloadLoadState)
TC_JSON_RECORD_CODEC(tc::state::SkillLeaseState)
TC_JSON_RECORD_CODEC(tc::state::KnowledgeSweepState)
TC_JSON_RECORD_CODEC(tc::state::PartitionTokenState)
TC_JSON_RECORD_CODEC(tc::context::PlanStep)
TC_JSON_RECORD_CODEC(tc::context::CompressionLogEntry)
TC_JSON_RECORD_CODEC(tc::context::TaskState)
TC_JSON_RECORD_CODEC(tc::state::ContextVmState)
