/*
 * Provides the readers, field writers and codec registrations for memory persist receipts and
 * query recalls. Scores go out as JSON numbers, except non-finite ones, which become null in both
 * canonical and compact form.
 */
#include "runtime/kernel/wire/effect/memory.hpp"

#include <cmath>

#include "json/record_impl.hpp"

namespace tc::effect {

json::Read<MemoryPersistReceipt> read_memory_persist_receipt(const json::Json& value) {
  return json::read_value<MemoryPersistReceipt>(value);
}
json::Read<std::vector<MemoryRecall>> read_memory_recalls(const json::Json& value) {
  return json::read_value<std::vector<MemoryRecall>>(value);
}

void write_binding_id_field(json::Json& obj, const wire::MemoryBindingId& id) {
  obj.set("binding_id", json::Json(id.text()));
}
void write_record_ref_field(json::Json& obj, const wire::MemoryRecordRef& ref) {
  obj.set("record_ref", json::Json(ref.text()));
}
void write_score_field(json::Json& obj, double score) {
  // NaN and infinities have no JSON number form, so they are written as null.
  obj.set("score", std::isfinite(score) ? json::Json::f64(score) : json::Json());
}

}  // namespace tc::effect

namespace tc::json {

// Omission test for recall_count, so a zero count is left out of the written record.
bool recall_count_is_zero(const std::uint64_t& n) { return n == 0; }

Json score_value(const std::optional<tc::wire::ObservationFloat>& score) {
  if (!score || !std::isfinite(score->value)) return Json();
  return Json::f64(score->value);
}
// Applies the same rule as score_value for the compact writer: an absent or non-finite score gives
// null.
void write_score(CompactWriter& w, const std::optional<tc::wire::ObservationFloat>& score) {
  if (!score || !std::isfinite(score->value)) w.null();
  else w.f64(score->value);
}

}  // namespace tc::json

TC_JSON_RECORD_CODEC(tc::effect::MemoryPersistReceipt)
TC_JSON_RECORD_CODEC(tc::effect::MemoryRecall)
TC_JSON_RECORD_CODEC(tc::effect::MemoryPersistedSuccess)
TC_JSON_RECORD_CODEC(tc::effect::MemoryQueriedSuccess)
