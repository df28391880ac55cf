/*
 * Turns the raw evidence into one VerificationResult. Each journal entry is read as a kernel
 * record or, when refused, salvaged from its JSON into a degraded hop. The hops are grouped per
 * operation, and verify_record_chain judges each group. The chains' replay facts feed the
 * session-log cross-checks and the readable records feed the checkpoint checks. Only after both
 * are the chains stripped down to their segments.
 */
#include "verifiable/evidence.hpp"

#include <map>
#include <utility>

#include "json/reader.hpp"
#include "runtime/kernel/wire/journal/kernel_record.hpp"
#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "util/saturating.hpp"
#include "verifiable/chain.hpp"
#include "verifiable/checkpoint_checks.hpp"
#include "verifiable/cross_checks.hpp"

namespace tc::verifiable {

namespace {

// Yields a value only when the key holds a JSON string; a missing key or any other type gives
// none.
std::optional<std::string> string_at(const json::Json& object, std::string_view key) {
  const json::Json* v = object.get(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// Accepts the step as a JSON unsigned integer or as decimal text, so 7 and "7" both give 7; any
// other type, or text parse_decimal_u64 rejects, gives none.
std::optional<std::uint64_t> step_seq_of(const json::Json& object) {
  const json::Json* v = object.get("step_seq");
  if (v == nullptr) return std::nullopt;
  if (v->is_u64()) return v->as_u64();
  if (v->is_string()) return parse_decimal_u64(v->as_string());
  return std::nullopt;
}

}  // namespace

std::optional<UnreadableRecord> salvage_unreadable_record(std::string_view bytes, std::uint64_t ordinal,
                                                          const wire::RecordChainError& refusal) {
  // The reader's depth limit bounds the parse; bytes that are not UTF-8 fail it as not JSON.
  json::Read<json::Json> parsed = json::parse_value_text(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Json& object = *parsed;
  UnreadableRecord hop;
  hop.ordinal = ordinal;
  hop.step_seq = step_seq_of(object);
  hop.operation_id = string_at(object, "operation_id");
  // An object naming neither cannot be placed, so none is returned and the caller counts the entry
  // as unparseable. One with only a step still becomes a hop of the unattributed segment.
  if (!hop.operation_id && !hop.step_seq) return std::nullopt;
  hop.input_id = string_at(object, "input_id");
  hop.previous_record_digest = string_at(object, "previous_record_digest");
  hop.record_digest = string_at(object, "record_digest");
  hop.reason = fault_text(wire::record_error_to_fault(refusal));
  // Only a digest mismatch marks the record as corrupted; every refusal still carries its fault
  // text in reason.
  hop.record_corrupted = refusal.kind == wire::RecordChainError::Kind::DigestMismatch;
  return hop;
}

VerificationResult verify_checkpoint_evidence(const std::vector<std::string>& journal,
                                              const std::vector<std::vector<std::string>>& session_logs,
                                              const std::vector<std::string>& checkpoints, bool strict) {
  VerificationResult result;

  // Journal intake and grouping; the map keeps operation ids in ascending byte order.
  std::map<std::string, std::vector<SegmentHop>> hops_by_operation;
  ReadableRecordIndex readable;
  // The ordinal is the entry's index in the journal and is kept on salvaged hops, so a degraded
  // hop points back at its entry.
  for (std::size_t ordinal = 0; ordinal < journal.size(); ++ordinal) {
    auto record = wire::read_kernel_record(journal[ordinal]);
    if (record) {
      std::string operation = record->operation_id.text();
      // The record is copied into `readable` for the checkpoint checks before it is moved into the
      // hop list.
      readable[operation].push_back(*record);
      hops_by_operation[std::move(operation)].emplace_back(std::move(*record));
      continue;
    }
    std::optional<UnreadableRecord> salvaged = salvage_unreadable_record(journal[ordinal], ordinal, record.error());
    if (!salvaged) {
      result.unparseable_records = saturating_add(result.unparseable_records, 1);
      continue;
    }
    // A salvaged entry without an operation id joins the unattributed segment, which the
    // cross-check index leaves out.
    std::string operation = salvaged->operation_id ? *salvaged->operation_id : std::string(kUnattributedOperation);
    hops_by_operation[std::move(operation)].emplace_back(std::move(*salvaged));
  }

  // Segments, in ascending byte order of the operation id.
  std::vector<ChainVerification> chains;
  chains.reserve(hops_by_operation.size());
  // Each group is moved into its chain, which leaves the map's vectors empty; the map is then
  // cleared.
  for (auto& [operation, hops] : hops_by_operation) chains.push_back(verify_record_chain(operation, std::move(hops)));
  hops_by_operation.clear();

  // Session events and the cross-checks against the segments' replay facts.
  if (!session_logs.empty()) {
    std::vector<SessionStream> streams;
    streams.reserve(session_logs.size());
    std::uint64_t events = 0;
    for (const std::vector<std::string>& lines : session_logs) {
      SessionStream stream;
      for (const std::string& line : lines) {
        if (std::optional<SessionEvent> event = read_session_event(line)) stream.events.push_back(std::move(*event));
        else stream.unparseable = saturating_add(stream.unparseable, 1);
      }
      events = saturating_add(events, stream.events.size());
      result.unparseable_events = saturating_add(result.unparseable_events, stream.unparseable);
      streams.push_back(std::move(stream));
    }
    result.session_events = events;
    // C6.1 to C6.3 come first and C8 is appended, so cross_checks holds four outcomes in that
    // order whenever logs are given.
    result.cross_checks = check_provider_attempts(streams, chains);
    result.cross_checks.push_back(check_invocation_chain(streams, chains));
  }

  if (!checkpoints.empty()) run_checkpoint_checks(checkpoints, strict, readable, result);

  // The parent-chain check is always deferred, while the launch-token ledger is deferred only when
  // no checkpoints were given.
  result.deferred.emplace_back(kDeferredParentChain);
  if (checkpoints.empty()) result.deferred.emplace_back(kDeferredLaunchTokenLedger);

  // The replay facts served the cross-checks; only the judged segments remain.
  result.segments.reserve(chains.size());
  for (ChainVerification& chain : chains) result.segments.push_back(std::move(chain.segment));
  return result;
}

}  // namespace tc::verifiable
