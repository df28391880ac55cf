/*
 * Measures the journal tail against its four bounds and writes the checkpoint advice a commit
 * carries as compact JSON.
 */
#include "runtime/kernel/wire/transaction/tail.hpp"

#include "json/writer.hpp"

namespace tc::transaction {

// Strict in every bound: 100 records against soft_records 100 is already outside.
bool tail_within_bounds(const TailUsage& usage, const TailBounds& bounds) {
  return usage.records < bounds.hard_records && usage.bytes < bounds.hard_bytes &&
         usage.records < bounds.soft_records && usage.bytes < bounds.soft_bytes;
}

std::optional<CheckpointAdvice> decide_checkpoint_advice(bool was_within_bounds, const TailUsage& usage_after,
                                                         const TailBounds& bounds_after, std::uint64_t step_seq) {
  // Advice is given once, on the commit that crosses: a tail already outside before the step gives
  // none, so the advice does not repeat on later commits.
  if (!was_within_bounds || tail_within_bounds(usage_after, bounds_after)) return std::nullopt;
  return CheckpointAdvice{step_seq, usage_after, bounds_after};
}

namespace {
// Numbers are written as JSON strings, not JSON numbers, so the full u64 range survives.
void decimal_member(json::CompactWriter& w, std::string_view key, std::uint64_t n) {
  w.key(key);
  w.string(std::to_string(n));
}
}  // namespace

std::string write_checkpoint_advice_json(const CheckpointAdvice& advice) {
  json::CompactWriter w;
  // Keys are written in ascending order at each level.
  w.begin_object();
  w.key("bounds");
  w.begin_object();
  decimal_member(w, "hard_bytes", advice.bounds.hard_bytes);
  decimal_member(w, "hard_records", advice.bounds.hard_records);
  decimal_member(w, "soft_bytes", advice.bounds.soft_bytes);
  decimal_member(w, "soft_records", advice.bounds.soft_records);
  w.end_object();
  decimal_member(w, "through_step_seq", advice.through_step_seq);
  w.key("usage");
  w.begin_object();
  decimal_member(w, "bytes", advice.usage.bytes);
  decimal_member(w, "records", advice.usage.records);
  w.end_object();
  w.end_object();
  return w.take();
}

}  // namespace tc::transaction
