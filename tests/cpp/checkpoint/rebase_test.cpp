// Rebasing a stored checkpoint onto the runtime's journal tail, and the reading of stored
// checkpoint bytes it starts with.
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "runtime/kernel/wire/checkpoint/ack.hpp"
#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "runtime/kernel/wire/checkpoint/reader.hpp"
#include "runtime/kernel/wire/checkpoint/rebase.hpp"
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
