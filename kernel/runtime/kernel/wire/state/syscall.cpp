/*
 * Encodes and decodes the syscall member of the logical state, plus the u64 list helpers its specs
 * plug in. calls_ms and memory_write_window_ms travel as arrays of decimal strings through
 * wire::WireU64. They are read by read_u64_decimal_list and written either as a Json value or
 * straight into a CompactWriter. is_genesis_governance lets the SyscallState spec leave out
 * "governance" when it equals a new pipeline's state.
 */
#include "runtime/kernel/wire/state/syscall.hpp"

#include "json/record_impl.hpp"
#include "runtime/kernel/wire/scalar/wire_u64.hpp"

namespace tc::state {

TC_COPY_RECORD_MEMBERS_DEFINE(SyscallState);

// The test is equality with a default GovernanceState, meaning clock 0 and no windows. A nonzero
// clock or any window at all, even one with no calls, causes "governance" to be written.
bool is_genesis_governance(const GovernanceState& state) { return state == GovernanceState{}; }

json::Json write_syscall_state(const SyscallState& state) { return json::to_value(state); }
json::Read<SyscallState> read_syscall_state(const json::Json& value) { return json::read_value<SyscallState>(value); }

json::Read<std::vector<sched::PendingProviderCallState>> read_pending_provider_calls_value(const json::Json& value) {
  return json::read_value<std::vector<sched::PendingProviderCallState>>(value);
}
json::Read<std::vector<AuthoredMemoryWriteState>> read_authored_memory_writes_value(const json::Json& value) {
  return json::read_value<std::vector<AuthoredMemoryWriteState>>(value);
}
json::Read<std::vector<AuthoredMemoryQueryState>> read_authored_memory_queries_value(const json::Json& value) {
  return json::read_value<std::vector<AuthoredMemoryQueryState>>(value);
}
json::Read<std::vector<std::uint64_t>> read_memory_write_window_value(const json::Json& value) {
  // The parsed value is wrapped as a tree source so that the same reader the record codec uses on
  // a stream also serves a standalone value.
  json::TreeSource s(value, json::Family::Value);
  std::vector<std::uint64_t> out;
  TC_TRY(read_u64_decimal_list(s, out));
  return out;
}

}  // namespace tc::state

namespace tc::state {

Status<json::Error> read_u64_decimal_list(json::Source& s, std::vector<std::uint64_t>& out) {
  // The input is decoded into a temporary list first, and out is cleared only after the whole
  // array has parsed. If TC_TRY returns an error, out keeps its previous contents.
  std::vector<wire::WireU64> list;
  TC_TRY(json::Codec<std::vector<wire::WireU64>>::read(s, list));
  out.clear();
  out.reserve(list.size());
  for (const wire::WireU64& v : list) out.push_back(v.value);
  return Ok{};
}

json::Json u64_decimal_list_value(const std::vector<std::uint64_t>& list) {
  json::Json a = json::Json::array();
  a.as_array().reserve(list.size());
  // This builds the same array of decimal strings that write_u64_decimal_list streams. For
  // example, {5, 12} becomes two strings. The specs pass both functions to write_with so the value
  // path and the compact path agree.
  for (std::uint64_t v : list) a.push(wire::u64_decimal_value(v));
  return a;
}

void write_u64_decimal_list(json::CompactWriter& w, const std::vector<std::uint64_t>& list) {
  w.begin_array();
  for (std::uint64_t v : list) wire::write_u64_decimal(w, v);
  w.end_array();
}

}  // namespace tc::state

TC_JSON_RECORD_CODEC(tc::state::AuthoredMemoryWriteState)
TC_JSON_RECORD_CODEC(tc::state::AuthoredMemoryQueryState)
TC_JSON_RECORD_CODEC(tc::state::GovernanceWindowState)
TC_JSON_RECORD_CODEC(tc::state::GovernanceState)
TC_JSON_RECORD_CODEC(tc::state::SyscallState)
