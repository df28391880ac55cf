// Restoring a handle from checkpoint and record bytes: the counts it reports, the refusals
// of the checkpoint, the records and the replay, and that a refusal changes nothing while a
// success leaves a healthy handle with nothing outstanding.
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "runtime/kernel/wire/checkpoint/reader.hpp"
#include "runtime/kernel/wire/checkpoint/rebase.hpp"
#include "runtime/kernel/wire/checkpoint/restore.hpp"
#include "runtime/kernel/wire/driver/projection/kernel_state.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"
#include "transaction/host.hpp"

namespace tc::checkpoint::restore_test {
namespace {

using namespace transaction::testing;

// A host whose every committed record is kept as bytes.
struct Journal {
  // The host whose runtime is prepared and committed against; checkpoint helpers read its runtime
  // directly.
  Host host;
  // Committed record bytes in commit order. Genesis is step 0, so records[i] holds step i.
  std::vector<std::string> records;

  // Prepares `text`, keeps the record bytes, then commits with the prepare token and record
  // digest. A failed ASSERT returns from this void helper, so later steps of the caller still run
  // against a shorter journal.
  void run(std::string_view text) {
    transaction::PrepareOutcome o = host.prepare(text);
    ASSERT_TRUE(o.prepared()) << outcome_text(o);
    records.push_back(o.prepared()->record->record_bytes());
    ASSERT_EQ(host.commit(o.prepared()->prepare_token.text(), o.prepared()->record->record_digest.text()),
              "committed " + std::to_string(o.prepared()->record->step_seq));
  }
  // Uses the same input id and clock scheme as journal_to's loop, so compacting after
  // journal_to(n) with step n+1 continues the sequence. For example, step 11 gets id "f11" at time
  // 1011.
  void compact(std::uint64_t step) { run(envelope(kForceCompact, "f" + std::to_string(step), 1000 + step)); }
  // Returns views into `records` from index `step` up to `end`, with `end` clamped to the count.
  // For example, from(14) on 16 records yields steps 14 and 15. The views borrow the Journal's
  // strings, so the Journal must outlive them.
  std::vector<std::string_view> from(std::size_t step, std::size_t end = SIZE_MAX) const {
    end = std::min(end, records.size());
    return {records.begin() + static_cast<std::ptrdiff_t>(step), records.begin() + static_cast<std::ptrdiff_t>(end)};
  }
};

// Genesis, the agent's start, then forced compactions up to `head`.
Journal journal_to(std::uint64_t head, std::string_view op = "op") {
  // Configure becomes step 0 and start becomes step 1. The loop adds steps 2..head, so
  // journal_to(10) holds 11 records and its head is step 10.
  Journal j;
  j.run(envelope(configure_json(), "cfg", 1000, op));
  j.run(envelope(kStartAgent, "start", 1001, op));
  for (std::uint64_t step = 2; step <= head; ++step)
    j.run(envelope(kForceCompact, "f" + std::to_string(step), 1000 + step, op));
  return j;
}

// Flattens the result to one string: either the fault text, or "restored" followed by
// records_before_checkpoint, tail_inputs_replayed, records_after_checkpoint and bytes_read, in
// that order.
std::string restore_text(transaction::CanonicalRuntime& runtime, std::optional<std::string_view> checkpoint,
                         const std::vector<std::string_view>& records) {
  auto cost = restore_operation(runtime, checkpoint, records);
  if (!cost) return fault_text(cost.error());
  return "restored " + std::to_string(cost->records_before_checkpoint) + " " + std::to_string(cost->tail_inputs_replayed) +
         " " + std::to_string(cost->records_after_checkpoint) + " " + std::to_string(cost->bytes_read);
}
// Restores into a fresh default runtime and discards it, so only the reported costs or fault are
// observable.
std::string restore_text(std::optional<std::string_view> checkpoint, const std::vector<std::string_view>& records) {
  transaction::CanonicalRuntime runtime;
  return restore_text(runtime, checkpoint, records);
}

// A stored checkpoint changed by `change` and sealed again, so that its claims hold.
template <typename Change>
std::string resealed(std::string_view bytes, Change change) {
  // Resealing recomputes the checkpoint's own digests after the change. The reader therefore
  // accepts the bytes, and any refusal must come from the restore's rebuild or replay.
  CheckpointCandidate body = read_checkpoint_projection(bytes).value().body;
  change(body);
  return write_checkpoint(seal_checkpoint_candidate(std::move(body)).value()).value().checkpoint_bytes;
}

// Record bytes with fresh digests over a changed record.
std::string forged(std::string_view bytes, std::string canonical_input, std::optional<wire::Digest> previous) {
  wire::KernelRecord r = wire::read_kernel_record(bytes).value();
  r.canonical_input = std::move(canonical_input);
  r.previous_record_digest = std::move(previous);
  r.input_digest = wire::compute_digest(r.canonical_input);
  r.record_digest = wire::compute_record_digest(r.operation_id, r.input_id, r.step_seq, r.previous_record_digest,
                                                r.canonical_input, r.input_digest, r.step_digest)
                        .value();
  return r.record_bytes();
}

// Tail inputs count toward bytes_read by their canonical input only, while later records count by
// their full record bytes; this helper supplies the former.
std::uint64_t canonical_input_size(std::string_view record) {
  return wire::read_kernel_record(record).value().canonical_input.size();
}

TEST(RestoreOperation, ACheckpointWithATailAndLaterRecordsReportsItsCosts) {
  Journal j = journal_to(10);
  const std::string at10 = checkpoint_candidate(j.host.runtime).value().checkpoint_bytes;
  for (std::uint64_t step = 11; step <= 13; ++step) j.compact(step);
  // Rebasing the step-10 checkpoint onto the live step-13 head keeps base 10 and carries steps
  // 11..13 as tail inputs.
  const std::string through13 = checkpoint_rebase(j.host.runtime, at10).value().checkpoint_bytes;
  for (std::uint64_t step = 14; step <= 15; ++step) j.compact(step);
  const std::string live = checkpoint_candidate(j.host.runtime).value().checkpoint_bytes;

  transaction::CanonicalRuntime runtime;
  // Expected bytes_read is the canonical inputs of tail steps 11..13 plus the whole record bytes
  // of steps 14 and 15. The expected report "0 3 2" means no records before the checkpoint, three
  // tail replays and two later records.
  const std::uint64_t bytes = canonical_input_size(j.records[11]) + canonical_input_size(j.records[12]) +
                              canonical_input_size(j.records[13]) + j.records[14].size() + j.records[15].size();
  EXPECT_EQ(restore_text(runtime, through13, j.from(14)), "restored 0 3 2 " + std::to_string(bytes));
  // The restored handle yields the live step-15 candidate byte for byte, so replaying the tail and
  // the records reached the same logical state.
  EXPECT_EQ(checkpoint_candidate(runtime).value().checkpoint_bytes, live);
  // The tail and the records are in the journal tail, as if committed here.
  ASSERT_EQ(runtime.view.tail.size(), 5u);
  // The tail starts just after the checkpoint's base step 10, not after its through step 13. Its
  // last entry is the live head.
  EXPECT_EQ(runtime.view.tail.front().step_seq, 11u);
  EXPECT_EQ(runtime.view.tail.back().record_digest, j.host.runtime.view.head->record_digest);
  // Four records from genesis.
  std::uint64_t four = 0;
  // Without a checkpoint, every record counts as before the checkpoint, and bytes_read is their
  // full record bytes.
  for (std::size_t i = 0; i < 4; ++i) four += j.records[i].size();
  EXPECT_EQ(restore_text(std::nullopt, j.from(0, 4)), "restored 4 0 0 " + std::to_string(four));
  // A checkpoint with no tail and no records restores the captured state alone.
  EXPECT_EQ(restore_text(at10, {}), "restored 0 0 0 0");

  // An input accepted at or before the restored base is answered from the accepted inputs.
  Host restored;
  ASSERT_EQ(restore_text(restored.runtime, at10, {}), "restored 0 0 0 0");
  // f9 was accepted at step 9, at or before the base of 10, so it is answered as a replay. f11 is
  // new and is prepared as step 11.
  EXPECT_EQ(outcome_text(restored.prepare(envelope(kForceCompact, "f9", 1009))), "replayed 9");
  EXPECT_EQ(outcome_text(restored.prepare(envelope(kForceCompact, "f11", 1011))), "prepared op:prepare:11:1");

  // The tail entry of step 12 claims a digest its input does not reproduce.
  const wire::Digest wrong = wire::compute_digest("not this record");
  // The tail starts at step 11, so index 1 is step 12. The replay produces record 12's real
  // digest, which is quoted in the fault.
  const std::string tampered = resealed(through13, [&](CheckpointCandidate& c) { c.tail_inputs[1].record_digest = wrong; });
  const std::string produced = wire::read_kernel_record(j.records[12]).value().record_digest.text();
  EXPECT_EQ(restore_text(tampered, j.from(14)),
            "record_corrupted: replaying the transition at step 12 produced record digest " + produced +
                " against the durable " + wrong.text() + "; this binary does not reproduce the history it is resuming");
}

TEST(RestoreOperation, RefusedReplaysNameTheirStep) {
  Journal j = journal_to(5);
  // Built from a separate journal with the same operation, ids and times, so at3 describes the
  // same history as j through step 3.
  const std::string at3 = [&] {
    Journal k = journal_to(3);
    return checkpoint_candidate(k.host.runtime).value().checkpoint_bytes;
  }();
  const std::string rec4 = j.records[4], rec5 = j.records[5];
  const wire::KernelRecord r4 = wire::read_kernel_record(rec4).value(), r5 = wire::read_kernel_record(rec5).value();
  Journal other = journal_to(5, "other");
  const std::string genesis_digest = wire::read_kernel_record(j.records[0]).value().record_digest.text();
  // With both base and through at the u64 maximum, replaying the next record needs a step past it.
  const std::string max_base = resealed(at3, [](CheckpointCandidate& c) {
    c.base_step_seq = c.through_step_seq = UINT64_MAX;
  });
  // subagents_spawned is derived from the tasks: a claim the rebuilt kernel cannot keep.
  const std::string not_rebuildable = resealed(at3, [](CheckpointCandidate& c) { c.logical_state.scheduler.subagents_spawned = 9; });
  // Dropping the previous digest makes record 2 look like a genesis record, which is then refused
  // for its step number.
  const std::string step2_genesis = forged(j.records[2], r4.canonical_input, std::nullopt);
  // Genesis with a compaction input instead of the configuration.
  const std::string not_configure = forged(j.records[0], r4.canonical_input, std::nullopt);
  // A canonical input missing input_id. After a checkpoint this is record_corrupted; from genesis
  // the same record is malformed_envelope, as the cases below show.
  const std::string bad_shape = forged(rec4, R"({"operation_id":"op"})", r4.previous_record_digest);

  const struct {
    std::optional<std::string_view> checkpoint;
    std::vector<std::string_view> records;
    std::string expected;
  } cases[] = {
      // After a checkpoint each record is linked to the head the replay reached.
      {at3, {rec5}, "record_corrupted: replaying the transition at step 4 produced record digest "},
      {at3, {j.records[3]}, "record_corrupted: replaying the transition at step 4 produced record digest "},
      {at3, {other.records[4]}, "record_corrupted: input belongs to operation other, but the chain head belongs to op"},
      {at3, {bad_shape}, "record_corrupted: canonical input does not decode: missing field `input_id`"},
      {max_base, {rec4}, "resource_limit_exceeded: step sequence overflowed u64"},
      {not_rebuildable, {}, "checkpoint_corrupted: the restored logical state hashes to sha256:"},
      // From genesis the whole chain is checked first.
      {std::nullopt, {j.records[1]},
       "record_corrupted: record op step 1 expects head " + genesis_digest + ", but the operation has no head"},
      {std::nullopt, {j.records[0], j.records[1], j.records[3]},
       "record_corrupted: record op step 3 expects head " + wire::read_kernel_record(j.records[2]).value().record_digest.text() +
           ", but the head is " + wire::read_kernel_record(j.records[1]).value().record_digest.text()},
      {std::nullopt, {step2_genesis}, "record_corrupted: a genesis record is step 0, got step 2"},
      {std::nullopt, {not_configure}, "record_corrupted: a genesis record must carry the resolved configuration"},
      {std::nullopt, {j.records[0], j.records[1], j.records[2], j.records[3], bad_shape},
       "malformed_envelope: canonical input does not decode: missing field `input_id`"},
      // A record the reader refuses ends the restore before any replay.
      {std::nullopt, {j.records[0], j.records[1], "{}", "not json"}, "malformed_envelope: record does not decode: "},
  };
  // Matched by prefix because most expected texts stop before the digests the restore computes.
  for (const auto& c : cases) {
    const std::string text = restore_text(c.checkpoint, c.records);
    EXPECT_TRUE(text.starts_with(c.expected)) << text << "\n  expected: " << c.expected;
  }
  // The not_rebuildable refusal ends by quoting the state digest the checkpoint itself claims,
  // read back from its bytes.
  EXPECT_TRUE(restore_text(not_rebuildable, {}).ends_with(
      ", but the checkpoint at step 3 captured " + read_checkpoint_projection(not_rebuildable).value().state_digest.text() +
      "; the restore would replay its tail onto a different history"));
}

TEST(RestoreOperation, CheckpointBytesAreReadBeforeAnyRecord) {
  Journal j = journal_to(1);
  const std::string bytes = checkpoint_candidate(j.host.runtime).value().checkpoint_bytes;
  // The checkpoint as a JSON object, to be edited field by field and re-serialised without
  // resealing.
  const json::Json doc = json::parse_value_text(bytes).value();
  const auto with = [&](std::string_view key, json::Json value) {
    json::Json changed = doc;
    changed.set(std::string(key), std::move(value));
    return wire::canonical_json_text(changed).value();
  };
  // Lays the checkpoint's fields out as a positional array in this order, padding past 11 with u64
  // 1. Exactly 11 elements still decode to the same checkpoint, so that case restores.
  const auto as_array = [&](std::size_t n) {
    static constexpr std::string_view order[] = {"operation_id",   "genesis_digest", "base_step_seq",
                                                 "base_record_digest", "through_step_seq",
                                                 "covered_transaction_head_digest", "logical_state", "tail_inputs",
                                                 "state_digest", "tail_digest", "checkpoint_digest"};
    json::Json array = json::Json::array();
    for (std::size_t i = 0; i < n; ++i) array.push(i < 11 ? *doc.get(order[i]) : json::Json::u64(1));
    return wire::canonical_json_text(array).value();
  };
  // Rebuilds the object without genesis_digest and tail_digest. The decoder reports only the first
  // missing field, genesis_digest. The comma test works because "{" alone has size 1.
  std::string missing = "{";
  for (const auto& [key, value] : doc.as_object()) {
    if (key == "genesis_digest" || key == "tail_digest") continue;
    missing += (missing.size() > 1 ? "," : "") + json::quote_text(key) + ":" + wire::canonical_json_text(value).value();
  }
  missing += "}";
  // The reader's decode text is nested inside the checkpoint fault, so the outer class and the
  // inner code both appear.
  const std::string decode = "malformed_envelope: kernel checkpoint rejected (malformed_envelope): checkpoint does not decode: ";
  // Given to every case expected to refuse, so a checkpoint the reader wrongly accepted would
  // still refuse, but with this record's text rather than the expected one.
  const std::vector<std::string_view> unreadable = {"not a record"};
  const struct {
    std::string checkpoint;
    std::string expected;
  } cases[] = {
      {as_array(11), "restored 0 0 0 0"},
      {as_array(10), decode + "invalid length 10, expected struct CheckpointProjection with 11 elements"},
      {as_array(12), decode + "invalid length 12, expected fewer elements in array"},
      {with("comment", json::Json::u64(1)),
       decode + "unknown field `comment`, expected one of `operation_id`, `genesis_digest`, `base_step_seq`, "
                "`base_record_digest`, `through_step_seq`, `covered_transaction_head_digest`, `logical_state`, "
                "`tail_inputs`, `state_digest`, `tail_digest`, `checkpoint_digest`"},
      {missing, decode + "missing field `genesis_digest`"},
      {with("operation_id", json::Json(std::string("other"))),
       "checkpoint_corrupted: kernel checkpoint rejected (checkpoint_corrupted): checkpoint other through step 1: the body "
       "hashes to "},
      {"", decode + "EOF while parsing a value at line 1 column 0"},
      // A reader's text that carries a checkpoint fault keeps that fault's class, even when
      // it only quotes the name of a member.
      {with("kernel checkpoint rejected (checkpoint_incompatible)", json::Json::u64(1)),
       "checkpoint_incompatible: kernel checkpoint rejected (checkpoint_incompatible): unknown field `kernel "
       "checkpoint rejected (checkpoint_incompatible)`, expected one of `operation_id`"},
      {with("kernel checkpoint rejected", json::Json::u64(1)),
       "checkpoint_corrupted: kernel checkpoint rejected (checkpoint_corrupted): unknown field `kernel checkpoint "
       "rejected`, expected one of `operation_id`"},
  };
  for (const auto& c : cases) {
    // With a readable checkpoint the unreadable record is what refuses.
    const std::vector<std::string_view> records = c.expected.starts_with("restored") ? std::vector<std::string_view>{}
                                                                                      : unreadable;
    const std::string text = restore_text(c.checkpoint, records);
    EXPECT_TRUE(text.starts_with(c.expected)) << text << "\n  expected: " << c.expected;
  }
}

TEST(RestoreOperation, DecodeErrorsAreClassifiedByTheirText) {
  using Kind = CheckpointError::Kind;
  // Carries both the scalar phrase and the ABI revision phrase. It is incompatible on its own, but
  // corrupted once it follows "kernel checkpoint rejected".
  const std::string scalar = "wire scalar rejected: checkpoint ABI revision 7 is not this kernel's";
  const struct {
    std::string text;
    Kind kind;
    std::string message;
  } cases[] = {
      {"kernel checkpoint rejected (checkpoint_incompatible): x", Kind::Incompatible, ""},
      {"unknown field `kernel checkpoint rejected (checkpoint_incompatible)`", Kind::Incompatible, ""},
      // Any other code in the parentheses, or none, is corrupted, malformed_envelope too.
      {"kernel checkpoint rejected (checkpoint_corrupted): x", Kind::Corrupted, ""},
      {"kernel checkpoint rejected (malformed_envelope): x", Kind::Corrupted, ""},
      {"kernel checkpoint rejected", Kind::Corrupted, ""},
      {"kernel checkpoint rejected(checkpoint_incompatible)", Kind::Corrupted, ""},
      {"kernel checkpoint rejected (checkpoint_incompatible", Kind::Corrupted, ""},
      // The fault text comes first, whatever else the text holds.
      {"kernel checkpoint rejected: " + scalar, Kind::Corrupted, ""},
      {scalar, Kind::Incompatible, ""},
      {"ABI revision 7: wire scalar rejected", Kind::Incompatible, ""},
      {"wire scalar rejected: u64 must be a decimal string, got null", Kind::Malformed,
       "checkpoint does not decode: wire scalar rejected: u64 must be a decimal string, got null"},
      {"ABI revision 7 is unknown", Kind::Malformed, "checkpoint does not decode: ABI revision 7 is unknown"},
      // The phrases are matched exactly, case included.
      {"Kernel checkpoint rejected (checkpoint_incompatible)", Kind::Malformed,
       "checkpoint does not decode: Kernel checkpoint rejected (checkpoint_incompatible)"},
      {"", Kind::Malformed, "checkpoint does not decode: "},
  };
  // An empty expected message means the classifier keeps the text unchanged. Malformed cases
  // instead get the "checkpoint does not decode: " prefix.
  for (const auto& c : cases) {
    const CheckpointError error = map_checkpoint_decode_error(c.text);
    EXPECT_EQ(error.kind, c.kind) << c.text;
    EXPECT_EQ(error.message, c.message.empty() ? c.text : c.message) << c.text;
  }
}

TEST(RestoreOperation, ARefusalChangesNothingAndASuccessLeavesAHealthyHandle) {
  Journal j = journal_to(3);
  const std::string at3 = checkpoint_candidate(j.host.runtime).value().checkpoint_bytes;
  Host& host = j.host;
  // Step 4 is prepared but left uncommitted, so the runtime holds a candidate and a restore slot
  // that a refused restore must keep.
  transaction::PrepareOutcome outstanding = host.prepare(envelope(kForceCompact, "f4", 1004));
  ASSERT_TRUE(outstanding.prepared()) << outcome_text(outstanding);
  const transaction::CanonicalRuntime& rt = host.runtime;
  // The captures copy the state at lambda creation. Each later call compares the live runtime
  // against this snapshot, including the outstanding token and the driver's projected kernel
  // state.
  const auto same_as_before = [&, head = rt.view.head, tail = rt.view.tail, count = rt.prepare_count,
                               token = rt.candidate->prepare_token,
                               projection = driver::project_kernel_state(rt.driver)] {
    EXPECT_EQ(rt.view.head, head);
    EXPECT_EQ(rt.view.tail, tail);
    EXPECT_EQ(rt.prepare_count, count);
    ASSERT_TRUE(rt.candidate);
    EXPECT_EQ(rt.candidate->prepare_token, token);
    EXPECT_TRUE(rt.restore_slot);
    EXPECT_FALSE(rt.poison);
    EXPECT_EQ(driver::project_kernel_state(rt.driver), projection);
  };
  Journal other = journal_to(2, "other");
  // The refusals are an unreadable record mid-chain, step 1 with no genesis, and another
  // operation's genesis followed by this operation's step 1.
  const std::vector<std::vector<std::string_view>> refused_records = {
      {j.records[0], j.records[1], "not json", j.records[3]},
      {j.records[1]},
      {other.records[0], j.records[1]},
  };
  for (const auto& records : refused_records) {
    EXPECT_FALSE(restore_operation(host.runtime, std::nullopt, records).ok());
    same_as_before();
  }
  const std::vector<std::string_view> none;
  // An unreadable checkpoint is refused before any record, and it too leaves the snapshot intact.
  EXPECT_FALSE(restore_operation(host.runtime, std::string_view("{}"), none).ok());
  same_as_before();

  // A success drops the candidate and its restore point and starts counting prepares again.
  ASSERT_EQ(restore_text(host.runtime, at3, {}), "restored 0 0 0 0");
  // The outstanding step-4 prepare is gone, so its token can no longer be committed.
  EXPECT_FALSE(rt.candidate);
  EXPECT_FALSE(rt.restore_slot);
  EXPECT_EQ(rt.prepare_count, 0u);
  // A poisoned handle is healthy again after a restore.
  EXPECT_TRUE(host.commit("op:prepare:4:1", wire::compute_digest("x").text()).starts_with("transaction_conflict: "));
  ASSERT_TRUE(rt.poison);
  ASSERT_EQ(restore_text(host.runtime, at3, {}), "restored 0 0 0 0");
  EXPECT_FALSE(rt.poison);
  // With the poison cleared, the same f4 input commits as step 4 on top of the restored step-3
  // head.
  host.run(envelope(kForceCompact, "f4", 1004));
  EXPECT_EQ(rt.view.head->step_seq, 4u);

  // Neither checkpoint nor records: the freshly created state.
  ASSERT_EQ(restore_text(host.runtime, std::nullopt, {}), "restored 0 0 0 0");
  // No head, no operation and no kernel remain, as on a freshly constructed runtime.
  EXPECT_FALSE(rt.view.head);
  EXPECT_FALSE(rt.view.operation);
  EXPECT_EQ(rt.view.lifecycle, effect::OperationLifecycle::Created);
  EXPECT_TRUE(rt.view.committed_records.empty());
  EXPECT_FALSE(rt.driver.kernel);
  // With no genesis, there is nothing to checkpoint.
  EXPECT_EQ(fault_text(checkpoint_candidate(rt).error()),
            "invalid_lifecycle: an operation with no genesis record has no logical state to checkpoint");
  // The reset handle accepts a genesis for a different operation id.
  host.run(envelope(configure_json(), "cfg", 1000, "another"));
  EXPECT_EQ(rt.view.operation->text(), "another");
}

}  // namespace
}  // namespace tc::checkpoint::restore_test
