// Checkpoint candidates of a runtime driven through prepare and commit: the bytes and their
// three digests, what refuses a candidate, and the host's acknowledgement shrinking the tail.
#include <algorithm>
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "runtime/kernel/wire/checkpoint/ack.hpp"
#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "runtime/kernel/wire/driver/projection/kernel_state.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"
#include "transaction/host.hpp"

namespace tc::checkpoint::candidate_test {
namespace {

using namespace transaction::testing;

constexpr std::string_view kEmptyTailDigest =
    "sha256:4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945";

std::string candidate_error(const transaction::CanonicalRuntime& runtime) {
  auto c = checkpoint_candidate(runtime);
  return c ? "written" : fault_text(c.error());
}

std::string ack_text(transaction::CanonicalRuntime& runtime, std::uint64_t step, std::string_view head) {
  auto a = ack_checkpoint(runtime, step, head);
  return a ? "acked" : refusal_text(a.error());
}

std::vector<std::uint64_t> tail_steps(const transaction::CanonicalRuntime& runtime) {
  std::vector<std::uint64_t> steps;
  for (const transaction::JournalTailEntry& entry : runtime.view.tail) steps.push_back(entry.step_seq);
  return steps;
}

std::string member(const json::Json& doc, std::string_view key) { return doc.get(key)->as_string(); }

// A runtime with its genesis record committed, then the agent's start and `compactions`
// forced compactions, one record each.
Host running_host(std::size_t compactions, std::string_view config_members = "") {
  Host host;
  host.run(envelope(configure_json(R"("call_provider")", config_members), "cfg", 1000));
  host.run(envelope(kStartAgent, "start", 1001));
  for (std::size_t i = 0; i < compactions; ++i) host.run(envelope(kForceCompact, "f" + std::to_string(i), 1002 + i));
  return host;
}

TEST(CheckpointCandidate, AfterGenesisCoversTheGenesisRecordAndItsDigestsReencode) {
  Host host;
  const transaction::CanonicalCommit genesis = host.run(envelope(configure_json(), "cfg", 1000));
  auto written = checkpoint_candidate(host.runtime);
  ASSERT_TRUE(written.ok()) << fault_text(written.error());
  EXPECT_EQ(written->through_step_seq, 0u);
  EXPECT_EQ(written->covered_head, genesis.record_digest);

  const json::Json doc = json::parse_value_text(written->checkpoint_bytes).value();
  EXPECT_EQ(wire::canonical_json_text(doc).value(), written->checkpoint_bytes);
  EXPECT_EQ(member(doc, "operation_id"), "op");
  EXPECT_EQ(member(doc, "genesis_digest"), genesis.record_digest.text());
  EXPECT_EQ(member(doc, "base_step_seq"), "0");
  EXPECT_EQ(member(doc, "through_step_seq"), "0");
  EXPECT_EQ(member(doc, "base_record_digest"), genesis.record_digest.text());
  EXPECT_EQ(member(doc, "covered_transaction_head_digest"), genesis.record_digest.text());
  EXPECT_EQ(*doc.get("tail_inputs"), json::Json::array());
  EXPECT_EQ(member(doc, "tail_digest"), kEmptyTailDigest);
  EXPECT_EQ(member(doc, "state_digest"), written->state_digest.text());

  // The state digest covers the logical state alone, and that state reads back to the same bytes.
  const json::Json& logical = *doc.get("logical_state");
  EXPECT_EQ(wire::compute_digest(wire::canonical_json_text(logical).value()), written->state_digest);
  const state::LogicalKernelState read = state::read_logical_kernel_state(logical).value();
  EXPECT_EQ(wire::compute_digest(state::encode_logical_state(read).value()), written->state_digest);
  EXPECT_EQ(read.transition.lifecycle, effect::OperationLifecycle::Configured);

  // The checkpoint digest covers the document without itself; the ack token names it.
  json::Json body = doc;
  auto& members = body.as_object();
  members.erase(std::find_if(members.begin(), members.end(),
                             [](const json::Member& m) { return m.key == "checkpoint_digest"; }));
  const std::string checkpoint_digest = member(doc, "checkpoint_digest");
  EXPECT_EQ(wire::compute_digest(wire::canonical_json_text(body).value()).text(), checkpoint_digest);
  EXPECT_EQ(written->ack_token.text(), "op:checkpoint:0:" + checkpoint_digest);

  // Nothing changed: a second candidate is byte-identical.
  EXPECT_EQ(checkpoint_candidate(host.runtime)->checkpoint_bytes, written->checkpoint_bytes);
}

TEST(CheckpointCandidate, FollowsTheHeadAndSnapshotsTheJournalView) {
  Host host = running_host(2);
  auto written = checkpoint_candidate(host.runtime);
  ASSERT_TRUE(written.ok()) << fault_text(written.error());
  EXPECT_EQ(written->through_step_seq, 3u);
  EXPECT_EQ(written->covered_head, host.runtime.view.head->record_digest);
  EXPECT_EQ(written->ack_token.text().substr(0, 17), "op:checkpoint:3:s");
  const json::Json doc = json::parse_value_text(written->checkpoint_bytes).value();
  EXPECT_EQ(member(doc, "base_step_seq"), "3");
  const state::LogicalKernelState read = state::read_logical_kernel_state(*doc.get("logical_state")).value();
  EXPECT_EQ(read.transition.lifecycle, effect::OperationLifecycle::Running);
  ASSERT_EQ(read.transition.pending_effects.size(), 1u);
  EXPECT_EQ(read.transition.pending_effects[0].effect_id.text(), "op:step:1:effect:0");
  ASSERT_EQ(read.transition.accepted_inputs.size(), 4u);
  EXPECT_EQ(read.transition.accepted_inputs[0].input_id.text(), "cfg");  // ascending input id
  EXPECT_EQ(read.transition.accepted_inputs[3].input_id.text(), "start");
  EXPECT_EQ(read.transition.last_observed_at_ms, 1003u);
  EXPECT_EQ(read.transition.committed.root_kind, effect::RootKind::Agent);
  EXPECT_FALSE(read.context_vm.messages.empty());
  EXPECT_EQ(tail_steps(host.runtime), (std::vector<std::uint64_t>{0, 1, 2, 3}));  // untouched
}

// The view lists its per-input entries from the text it keeps of them: the same bytes as the
// whole tree written from the snapshot, when input ids arrive out of byte order (f9, f10)
// and a candidate was taken halfway, so that the later ones are merged into its order.
TEST(CheckpointCandidate, ListsKeptByTheViewWriteTheBytesOfTheWholeTree) {
  Host host = running_host(9);
  ASSERT_TRUE(checkpoint_candidate(host.runtime).ok());
  for (int i = 9; i < 12; ++i) host.run(envelope(kForceCompact, "f" + std::to_string(i), 1100 + i));
  auto written = checkpoint_candidate(host.runtime);
  ASSERT_TRUE(written.ok()) << fault_text(written.error());

  const transaction::JournalView& view = host.runtime.view;
  auto state = join_logical_state(view, driver::project_kernel_state(host.runtime.driver));
  ASSERT_TRUE(state.ok());
  CheckpointCandidate whole{*view.operation, *view.genesis_digest, view.head->step_seq, view.head->record_digest,
                            view.head->step_seq, view.head->record_digest, std::move(state).value(), {}};
  auto sealed = seal_checkpoint_candidate(std::move(whole));
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(write_checkpoint(std::move(sealed).value())->checkpoint_bytes, written->checkpoint_bytes);

  const json::Json doc = json::parse_value_text(written->checkpoint_bytes).value();
  const state::LogicalKernelState read = state::read_logical_kernel_state(*doc.get("logical_state")).value();
  std::vector<std::string> ids;
  for (const auto& accepted : read.transition.accepted_inputs) ids.push_back(accepted.input_id.text());
  EXPECT_EQ(ids, (std::vector<std::string>{"cfg", "f0", "f1", "f10", "f11", "f2", "f3", "f4", "f5", "f6", "f7", "f8",
                                           "f9", "start"}));
}

// A checkpoint is kept by the host for as long as it stands: it is handed out in a buffer
// of its own size, whichever way it was written (the view's lists spliced in, or the whole
// candidate sealed at once).
TEST(CheckpointCandidate, HandedOutWithoutSpareRoom) {
  Host host = running_host(9);
  ASSERT_TRUE(checkpoint_candidate(host.runtime).ok());
  for (int i = 9; i < 12; ++i) host.run(envelope(kForceCompact, "f" + std::to_string(i), 1100 + i));
  auto written = checkpoint_candidate(host.runtime);
  ASSERT_TRUE(written.ok()) << fault_text(written.error());
  EXPECT_EQ(written->checkpoint_bytes.capacity(), written->checkpoint_bytes.size());

  const transaction::JournalView& view = host.runtime.view;
  auto state = join_logical_state(view, driver::project_kernel_state(host.runtime.driver));
  ASSERT_TRUE(state.ok());
  auto whole = seal_and_write_checkpoint(CheckpointCandidate{*view.operation, *view.genesis_digest, view.head->step_seq,
                                                             view.head->record_digest, view.head->step_seq,
                                                             view.head->record_digest, std::move(state).value(), {}});
  ASSERT_TRUE(whole.ok()) << fault_text(whole.error());
  EXPECT_EQ(whole->checkpoint_bytes, written->checkpoint_bytes);
  EXPECT_EQ(whole->checkpoint_bytes.capacity(), whole->checkpoint_bytes.size());
}

TEST(CheckpointCandidate, RefusalsChangeNothing) {
  Host fresh;
  const std::string no_genesis = "invalid_lifecycle: an operation with no genesis record has no logical state to checkpoint";
  EXPECT_EQ(candidate_error(fresh.runtime), no_genesis);
  // A configure that is only prepared has no record yet.
  ASSERT_TRUE(fresh.prepare(envelope(configure_json(), "cfg", 1000)).prepared());
  EXPECT_EQ(candidate_error(fresh.runtime), no_genesis);

  // An outstanding prepared input: the driver is ahead of the head.
  Host host = running_host(0);
  const std::string before = checkpoint_candidate(host.runtime)->checkpoint_bytes;
  transaction::PrepareOutcome p = host.prepare(envelope(kForceCompact, "f", 2000));
  ASSERT_TRUE(p.prepared()) << outcome_text(p);
  EXPECT_EQ(candidate_error(host.runtime), "transaction_conflict: transaction candidate " +
                                                p.prepared()->prepare_token.text() +
                                                " is still outstanding at step 2; commit or abort it before taking a "
                                                "checkpoint");
  EXPECT_EQ(host.abort(p.prepared()->prepare_token.text()), "aborted");
  EXPECT_EQ(checkpoint_candidate(host.runtime)->checkpoint_bytes, before);

  // A poisoned runtime answers its fault to candidates and acknowledgements, keeping its tail.
  const KernelFault poison{wire::FaultCode::TransactionConflict, "poisoned"};
  host.runtime.poison = poison;
  EXPECT_EQ(candidate_error(host.runtime), "transaction_conflict: poisoned");
  EXPECT_EQ(ack_text(host.runtime, 1, host.runtime.view.head->record_digest.text()), "transaction_conflict: poisoned");
  EXPECT_EQ(tail_steps(host.runtime), (std::vector<std::uint64_t>{0, 1}));
}

TEST(CheckpointAck, RemovesTheCoveredPrefixAndRefusesWhatTheTailDoesNotHold) {
  Host host = running_host(2);
  std::vector<std::string> digests;
  for (const transaction::JournalTailEntry& entry : host.runtime.view.tail) digests.push_back(entry.record_digest.text());
  ASSERT_EQ(digests.size(), 4u);
  const auto not_covered = [](std::uint64_t step, std::string_view digest) {
    return "checkpoint_incompatible: no tail record at step " + std::to_string(step) + " has digest " +
           std::string(digest) + "; this checkpoint does not cover a prefix of this journal";
  };
  std::string upper = digests[2];
  std::transform(upper.begin() + 7, upper.end(), upper.begin() + 7, [](char c) { return static_cast<char>(std::toupper(c)); });

  const struct {
    std::uint64_t step;
    std::string head;
    std::string expected;
  } refused[] = {
      {2, digests[1], not_covered(2, digests[1])},  // another record's digest
      {2, upper, not_covered(2, upper)},            // digests compare byte for byte
      {9, digests[3], not_covered(9, digests[3])},  // beyond the head
      {2, "", "wire scalar rejected: digest must not be empty"},
  };
  for (const auto& c : refused) EXPECT_EQ(ack_text(host.runtime, c.step, c.head), c.expected) << c.step;
  EXPECT_EQ(tail_steps(host.runtime), (std::vector<std::uint64_t>{0, 1, 2, 3}));

  EXPECT_EQ(ack_text(host.runtime, 2, digests[2]), "acked");
  EXPECT_EQ(tail_steps(host.runtime), (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(host.runtime.view.tail.bytes(), host.runtime.view.tail.front().size);
  // Already reclaimed, even with the right digest.
  EXPECT_EQ(ack_text(host.runtime, 1, digests[1]), not_covered(1, digests[1]));
  EXPECT_EQ(ack_text(host.runtime, 3, digests[3]), "acked");
  EXPECT_TRUE(host.runtime.view.tail.empty());
  EXPECT_EQ(ack_text(host.runtime, 3, digests[3]), not_covered(3, digests[3]));
  // The runtime stays usable: the next commit starts the tail again.
  host.run(envelope(kForceCompact, "next", 3000));
  EXPECT_EQ(tail_steps(host.runtime), (std::vector<std::uint64_t>{4}));
}

TEST(CheckpointAck, AdviceThenCandidateThenAckThroughTheRuntime) {
  Host host;
  host.run(envelope(configure_json(R"("call_provider")", tail_bounds_json(3, 10, 1000000, 2000000)), "cfg", 1000));
  EXPECT_FALSE(host.run(envelope(kStartAgent, "start", 1001)).checkpoint_advice_json);
  const transaction::CanonicalCommit advised = host.run(envelope(kForceCompact, "f0", 1002));
  ASSERT_TRUE(advised.checkpoint_advice_json);
  EXPECT_NE(advised.checkpoint_advice_json->find(R"("through_step_seq":"2")"), std::string::npos);

  auto written = checkpoint_candidate(host.runtime);
  ASSERT_TRUE(written.ok()) << fault_text(written.error());
  EXPECT_EQ(written->through_step_seq, 2u);
  EXPECT_EQ(ack_text(host.runtime, written->through_step_seq, written->covered_head.text()), "acked");
  EXPECT_TRUE(host.runtime.view.tail.empty());

  // Below the bounds again, so the tail advises once more when it reaches them.
  EXPECT_FALSE(host.run(envelope(kForceCompact, "f1", 1003)).checkpoint_advice_json);
  EXPECT_FALSE(host.run(envelope(kForceCompact, "f2", 1004)).checkpoint_advice_json);
  EXPECT_TRUE(host.run(envelope(kForceCompact, "f3", 1005)).checkpoint_advice_json);
}

// The acknowledged checkpoint answers for the steps it covers: their plans and records are
// let go (a long operation's memory is bounded by its tail), and a repeat of a covered input
// is answered with its record digest and step, as on a handle restored from the checkpoint;
// a repeat of a step still in the tail keeps its full answer.
TEST(CheckpointAck, LetsGoOfTheCoveredStepsAndAnswersTheirRepeatsFromTheCheckpoint) {
  Host host = running_host(2);
  const std::string covered = envelope(kForceCompact, "f0", 1002);
  const std::string in_tail = envelope(kForceCompact, "f1", 1003);
  const transaction::JournalView& view = host.runtime.view;
  ASSERT_EQ(ack_text(host.runtime, 2, std::next(view.tail.begin(), 2)->record_digest.text()), "acked");
  EXPECT_EQ(view.checkpoint_coverage, 2u);
  EXPECT_EQ(view.committed_plans.size(), 1u);
  EXPECT_EQ(view.committed_records.size(), 1u);
  EXPECT_TRUE(view.committed_plans.contains("f1"));
  EXPECT_EQ(view.accepted_inputs.attached_digests(), 3u);
  EXPECT_EQ(view.accepted_inputs.size(), 4u);

  transaction::PrepareOutcome again = host.prepare(covered);
  ASSERT_TRUE(again.replayed()) << outcome_text(again);
  EXPECT_EQ(again.replayed()->step_seq, 2u);
  EXPECT_EQ(again.replayed()->record_digest, view.accepted_inputs.at("f0").record_digest);
  EXPECT_FALSE(again.replayed()->planned_step || again.replayed()->record);
  // The covered input's digest is kept: the same id with another payload is still refused.
  EXPECT_EQ(outcome_text(host.prepare(envelope(kStartAgent, "f0", 1002))),
            "duplicate_input_conflict: input f0 was already accepted at step 2 with a different payload");
  transaction::PrepareOutcome tail_again = host.prepare(in_tail);
  ASSERT_TRUE(tail_again.replayed()) << outcome_text(tail_again);
  EXPECT_TRUE(tail_again.replayed()->planned_step && tail_again.replayed()->record);

  // A later acknowledgement moves the coverage on; the runtime keeps working.
  host.run(envelope(kForceCompact, "f2", 1004));
  ASSERT_EQ(ack_text(host.runtime, 4, view.tail.back().record_digest.text()), "acked");
  EXPECT_EQ(view.checkpoint_coverage, 4u);
  EXPECT_TRUE(view.committed_plans.empty() && view.committed_records.empty());
  EXPECT_TRUE(host.prepare(in_tail).replayed());
}

}  // namespace
}  // namespace tc::checkpoint::candidate_test
