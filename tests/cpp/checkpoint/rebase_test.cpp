// Rebasing a stored checkpoint onto the runtime's journal tail, and the reading of stored
// checkpoint bytes it starts with.
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "runtime/kernel/wire/checkpoint/ack.hpp"
#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "runtime/kernel/wire/checkpoint/reader.hpp"
#include "runtime/kernel/wire/checkpoint/rebase.hpp"
#include "runtime/kernel/wire/checkpoint/restore.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"
#include "transaction/host.hpp"

namespace tc::checkpoint::rebase_test {
namespace {

using namespace transaction::testing;

void compact_at(Host& host, std::uint64_t step, std::string_view op = "op") {
  host.run(envelope(kForceCompact, "f" + std::to_string(step), 1000 + step, op));
}

// Genesis, the agent's start, then forced compactions up to `head`.
Host host_at(std::uint64_t head, std::string_view op = "op", std::string_view cfg = "cfg") {
  Host host;
  host.run(envelope(configure_json(), cfg, 1000, op));
  host.run(envelope(kStartAgent, "start", 1001, op));
  for (std::uint64_t step = 2; step <= head; ++step) compact_at(host, step, op);
  return host;
}

WrittenCheckpoint candidate_of(const Host& host) { return checkpoint_candidate(host.runtime).value(); }

std::string rebase_text(const Host& host, std::string_view bytes) {
  auto r = checkpoint_rebase(host.runtime, bytes);
  return r ? "rebased " + std::to_string(r->through_step_seq) : fault_text(r.error());
}

std::vector<std::uint64_t> steps_of(const std::vector<state::CanonicalInput>& tail) {
  std::vector<std::uint64_t> steps;
  for (const auto& entry : tail) steps.push_back(entry.step_seq);
  return steps;
}

TEST(CheckpointRebase, CarriesTheTailAfterTheStoredStepAndRebasesAgain) {
  Host host = host_at(5);
  const WrittenCheckpoint at5 = candidate_of(host);
  ASSERT_TRUE(ack_checkpoint(host.runtime, 3, host.runtime.view.tail.begin()[3].record_digest.text()).ok());
  for (std::uint64_t step = 6; step <= 8; ++step) compact_at(host, step);
  const transaction::JournalTail tail_before = host.runtime.view.tail;

  auto rebased = checkpoint_rebase(host.runtime, at5.checkpoint_bytes);
  ASSERT_TRUE(rebased.ok()) << fault_text(rebased.error());
  EXPECT_EQ(host.runtime.view.tail, tail_before);
  EXPECT_EQ(rebased->through_step_seq, 8u);
  EXPECT_EQ(rebased->covered_head, host.runtime.view.head->record_digest);
  EXPECT_EQ(rebased->state_digest, at5.state_digest);
  const CheckpointProjection read = read_checkpoint_projection(rebased->checkpoint_bytes).value();
  EXPECT_EQ(read.body.base_step_seq, 5u);
  EXPECT_EQ(read.body.base_record_digest, at5.covered_head);
  EXPECT_EQ(steps_of(read.body.tail_inputs), (std::vector<std::uint64_t>{6, 7, 8}));
  EXPECT_EQ(read.body.tail_inputs[0].input.input_id.text(), "f6");

  // The rebased checkpoint rebases again from its own base, its tail kept in front.
  compact_at(host, 9);
  auto again = checkpoint_rebase(host.runtime, rebased->checkpoint_bytes);
  ASSERT_TRUE(again.ok()) << fault_text(again.error());
  const CheckpointProjection twice = read_checkpoint_projection(again->checkpoint_bytes).value();
  EXPECT_EQ(twice.body.base_step_seq, 5u);
  EXPECT_EQ(steps_of(twice.body.tail_inputs), (std::vector<std::uint64_t>{6, 7, 8, 9}));
  EXPECT_EQ(twice.body.logical_state, read.body.logical_state);

  // The stored checkpoint at the head itself: an empty tail.
  const WrittenCheckpoint at9 = candidate_of(host);
  auto same = checkpoint_rebase(host.runtime, at9.checkpoint_bytes);
  ASSERT_TRUE(same.ok()) << fault_text(same.error());
  EXPECT_EQ(same->checkpoint_bytes, at9.checkpoint_bytes);

  // Steps up to 6 reclaimed: the tail no longer reaches back to step 5.
  ASSERT_TRUE(ack_checkpoint(host.runtime, 6, read.body.tail_inputs[0].record_digest.text()).ok());
  EXPECT_EQ(rebase_text(host, at5.checkpoint_bytes),
            "checkpoint_incompatible: a rebase over (5, 9] needs 4 tail inputs, but this runtime's tail holds 3 of "
            "them — the prefix it would rebase onto was already reclaimed");
}

TEST(CheckpointRebase, RefusesCheckpointsThatDoNotBelongToThisJournal) {
  Host host = host_at(3);
  const Host longer = host_at(4);
  EXPECT_EQ(rebase_text(host, candidate_of(longer).checkpoint_bytes),
            "checkpoint_incompatible: a rebase bases at step 4 but this journal's head is step 3");

  // Same step, another record at it.
  Host diverged = host_at(2);
  diverged.run(envelope(kForceCompact, "other", 1003));
  const WrittenCheckpoint other_head = candidate_of(diverged);
  EXPECT_EQ(rebase_text(host, other_head.checkpoint_bytes),
            "checkpoint_corrupted: kernel checkpoint rejected (checkpoint_corrupted): checkpoint op covers no tail, so "
            "its base " + other_head.covered_head.text() + " and its covered head " +
                host.runtime.view.head->record_digest.text() + " name the same record — but they differ");

  const Host foreign = host_at(1, "elsewhere");
  EXPECT_EQ(rebase_text(host, candidate_of(foreign).checkpoint_bytes),
            "checkpoint_incompatible: checkpoint belongs to operation elsewhere, but this runtime is bound to op");
  const Host rerun = host_at(1, "op", "cfg-2");
  EXPECT_EQ(rebase_text(host, candidate_of(rerun).checkpoint_bytes),
            "checkpoint_incompatible: checkpoint binds genesis record " + rerun.runtime.view.genesis_digest->text() +
                ", but this operation's genesis record is " + host.runtime.view.genesis_digest->text());

  Host poisoned = host;
  poisoned.runtime.poison = KernelFault{wire::FaultCode::TransactionConflict, "poisoned"};
  EXPECT_EQ(rebase_text(poisoned, candidate_of(host).checkpoint_bytes), "transaction_conflict: poisoned");
  EXPECT_EQ(rebase_text(Host{}, candidate_of(host).checkpoint_bytes),
            "invalid_lifecycle: an operation with no genesis record has no logical state to checkpoint");
}

// The live handle's checkpoint restores, alone, to a handle with the same checkpoint.
void expect_restores_to_itself(const Host& host) {
  const WrittenCheckpoint live = candidate_of(host);
  transaction::CanonicalRuntime restored;
  auto cost = restore_operation(restored, std::string_view(live.checkpoint_bytes), {});
  ASSERT_TRUE(cost.ok()) << fault_text(cost.error());
  EXPECT_EQ(checkpoint_candidate(restored).value().checkpoint_bytes, live.checkpoint_bytes);
}

// Another handle of the same operation that went on differently from step 3 (same operation,
// same genesis): its checkpoints never rebase onto this journal.
TEST(CheckpointRebase, RefusesACheckpointOfAnotherBranch) {
  Host host = host_at(2);
  Host branch = host;
  branch.run(envelope(kForceCompact, "other", 1003));
  const WrittenCheckpoint branch_at3 = candidate_of(branch);
  compact_at(branch, 4);
  compact_at(branch, 5);
  const WrittenCheckpoint branch_at5 = candidate_of(branch);
  for (std::uint64_t step = 3; step <= 5; ++step) compact_at(host, step);
  const WrittenCheckpoint before = candidate_of(host);
  const transaction::JournalTail tail_before = host.runtime.view.tail;
  const wire::Digest ours_at3 = host.runtime.view.tail.begin()[3].record_digest;
  ASSERT_NE(ours_at3, branch_at3.covered_head);

  // Ending before the head: its covered head is not this journal's record at its step.
  const std::string another_branch = "checkpoint_incompatible: checkpoint covers record " +
                                     branch_at3.covered_head.text() +
                                     " at step 3, but this journal's record at step 3 is " + ours_at3.text() +
                                     " — the checkpoint comes from another branch of this operation";
  EXPECT_EQ(rebase_text(host, branch_at3.checkpoint_bytes), another_branch);
  // Ending at the head: sealing refuses it, as it always has.
  EXPECT_EQ(rebase_text(host, branch_at5.checkpoint_bytes),
            "checkpoint_corrupted: kernel checkpoint rejected (checkpoint_corrupted): checkpoint op covers no tail, so "
            "its base " + branch_at5.covered_head.text() + " and its covered head " +
                host.runtime.view.head->record_digest.text() + " name the same record — but they differ");
  // The same with a stored tail in front (a rebased branch checkpoint, steps 4 and 5 its tail).
  const WrittenCheckpoint branch_rebased = checkpoint_rebase(branch.runtime, branch_at3.checkpoint_bytes).value();
  EXPECT_EQ(rebase_text(host, branch_rebased.checkpoint_bytes),
            "checkpoint_corrupted: kernel checkpoint rejected (checkpoint_corrupted): checkpoint op claims covered "
            "head " + host.runtime.view.head->record_digest.text() + ", but its bounded tail ends at " +
                branch_at5.covered_head.text() + " on step 5");
  EXPECT_EQ(host.runtime.view.tail, tail_before);
  EXPECT_EQ(candidate_of(host).checkpoint_bytes, before.checkpoint_bytes);

  // The same when step 3 is no longer in the tail but is the checkpoint base it starts after.
  ASSERT_TRUE(ack_checkpoint(host.runtime, 3, ours_at3.text()).ok());
  EXPECT_EQ(rebase_text(host, branch_at3.checkpoint_bytes), another_branch);

  // The live handle goes on: the next input, its checkpoint acknowledged, restored.
  compact_at(host, 6);
  const WrittenCheckpoint at6 = candidate_of(host);
  ASSERT_TRUE(ack_checkpoint(host.runtime, at6.through_step_seq, at6.covered_head.text()).ok());
  EXPECT_TRUE(host.runtime.view.tail.empty());
  expect_restores_to_itself(host);
}

// A checkpoint of this journal whose step is the runtime's checkpoint base (acknowledged, so
// gone from the tail) still rebases: the tail's first record links to it.
TEST(CheckpointRebase, ConfirmsTheCoveredHeadAtTheRuntimesCheckpointBase) {
  Host host = host_at(4);
  const WrittenCheckpoint at4 = candidate_of(host);
  ASSERT_TRUE(ack_checkpoint(host.runtime, at4.through_step_seq, at4.covered_head.text()).ok());
  compact_at(host, 5);
  compact_at(host, 6);
  auto rebased = checkpoint_rebase(host.runtime, at4.checkpoint_bytes);
  ASSERT_TRUE(rebased.ok()) << fault_text(rebased.error());
  EXPECT_EQ(steps_of(read_checkpoint_projection(rebased->checkpoint_bytes).value().body.tail_inputs),
            (std::vector<std::uint64_t>{5, 6}));
  transaction::CanonicalRuntime restored;
  ASSERT_TRUE(restore_operation(restored, std::string_view(rebased->checkpoint_bytes), {}).ok());
  EXPECT_EQ(candidate_of(Host{restored}).checkpoint_bytes, candidate_of(host).checkpoint_bytes);

  // Without that record the runtime cannot tell which record its base is: it refuses.
  Host lost = host;
  const input::NormalizedInput& first = lost.runtime.view.tail.front().input;
  ASSERT_EQ(lost.runtime.view.committed_records.erase({"op", first.input_id.text()}), 1u);
  EXPECT_EQ(rebase_text(lost, at4.checkpoint_bytes),
            "checkpoint_incompatible: checkpoint covers record " + at4.covered_head.text() +
                " at step 4, but this runtime no longer holds its own record digest at step 4 — it cannot confirm the "
                "stored checkpoint's covered head");
}

TEST(CheckpointRebase, StoredBytesAreReadAndTheirClaimsChecked) {
  const Host host = host_at(1);
  const std::string bytes = candidate_of(host).checkpoint_bytes;
  json::Json doc = json::parse_value_text(bytes).value();
  const auto with = [&](std::string_view key, json::Json value) {
    json::Json changed = doc;
    changed.set(std::string(key), std::move(value));
    return wire::canonical_json_text(changed).value();
  };
  const std::string decode = "malformed_envelope: kernel checkpoint rejected (malformed_envelope): ";
  EXPECT_EQ(rebase_text(host, "\xff"), decode + "checkpoint bytes are not UTF-8: " + *wire::describe_utf8_error("\xff"));
  EXPECT_EQ(rebase_text(host, "[]"),
            decode + "checkpoint does not decode: invalid length 0, expected struct CheckpointProjection with 11 elements");
  // The reader's text is classified as it reads, even when it quotes a member's name.
  const std::string foreign_member = rebase_text(host, with("kernel checkpoint rejected (checkpoint_incompatible)", json::Json(1u)));
  EXPECT_TRUE(foreign_member.starts_with(
      "checkpoint_incompatible: kernel checkpoint rejected (checkpoint_incompatible): unknown field `kernel checkpoint"))
      << foreign_member;
  const std::string tampered_bytes = with("state_digest", json::Json(std::string("sha256:0")));
  const std::string tampered = rebase_text(host, tampered_bytes);
  EXPECT_TRUE(tampered.starts_with("checkpoint_corrupted: kernel checkpoint rejected (checkpoint_corrupted): checkpoint op "
                                   "through step 1: the logical state hashes to sha256:"))
      << tampered;
  // Decoding alone reads the members and leaves the claims unchecked.
  auto decoded = decode_checkpoint_projection(tampered_bytes);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->state_digest.text(), "sha256:0");
  EXPECT_EQ(decoded->body, read_checkpoint_projection(bytes).value().body);
  // Whitespace and a repeated key (the last wins) do not matter: values are re-encoded.
  const std::string spaced = "{\"tail_digest\":\"x\", " + bytes.substr(1);
  EXPECT_EQ(rebase_text(host, spaced), "rebased 1");
}

}  // namespace
}  // namespace tc::checkpoint::rebase_test
