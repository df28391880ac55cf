// Checkpoints held against the journal of the same evidence: anchors, bounded tail, the
// launch-token ledger, the strict replay with its restore ladder, and undecodable bytes.
#include <functional>
#include <gtest/gtest.h>

#include "runtime/kernel/wire/checkpoint/reader.hpp"
#include "runtime/kernel/wire/checkpoint/rebase.hpp"
#include "verifiable/checkpoint_checks.hpp"
#include "verifiable/journal_fixture.hpp"
#include "verifiable/outcome_text.hpp"

namespace tc::verifiable::checkpoint_checks_test {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;

// One line per checkpoint outcome: index 0 is C5a (anchors, tail, replay) and index 1 is C5b (the
// launch-token ledger).
Lines check_lines(const CheckpointCheck& check) { return outcome_lines(check.outcomes); }

// Input that reports the given launch's child as completed, which drives the workflow to spawn its
// next task.
std::string child_completed(const effect::TaskLaunch& launch) {
  return R"({"kind":"deliver_external_event","event":{"kind":"child_completed","task_id":")" + launch.task_id.text() +
         R"(","attempt_id":")" + launch.attempt_id.text() +
         R"(","result":{"status":"completed","output":"out"},"parent_requests":[]}})";
}

// A workflow "wf": step 1 publishes the spawn of a and b, step 2 launches them, step 3 (a
// completed) publishes the spawn of c, step 4 launches it. Checkpoints at steps 1 and 3, and
// one rebased from step 1 onto step 3 (its bounded tail holds steps 2 and 3).
struct Workflow {
  // The operation id "wf" is the key the checks look up in a ReadableRecordIndex.
  RecordedJournal journal{"wf"};
  // Serialized checkpoints: at_one covers step 1, at_three covers step 3, and rebased is at_one
  // carried forward onto the runtime at step 3.
  std::string at_one, at_three, rebased;
  // The step 1 spawn of a and b, whose launches carry the tokens the ledger test edits.
  effect::KernelEffect first_spawn;

  Workflow() {
    journal.run(workflow_start());
    first_spawn = journal.pending("spawn_tasks");
    at_one = journal.checkpoint();
    journal.launch_all();
    journal.run(child_completed(std::get<effect::SpawnTasksEffect>(first_spawn.effect).tasks[0]));
    at_three = journal.checkpoint();
    rebased = checkpoint::checkpoint_rebase(journal.runtime, at_one).value().checkpoint_bytes;
    // This last launch adds step 4, the one journal record above each checkpoint's covered step,
    // against which the restore ladder is checked.
    journal.launch_all();
  }

  // Builds the "wf" index with the records at the given journal positions removed, which models a
  // pruned or partial journal. Here a position equals its step.
  ReadableRecordIndex index(std::vector<std::size_t> drop = {}) const {
    std::vector<wire::KernelRecord> kept;
    for (std::size_t i = 0; i < journal.records.size(); ++i)
      if (std::find(drop.begin(), drop.end(), i) == drop.end()) kept.push_back(journal.records[i]);
    return {{"wf", kept}};
  }
  std::string digest(std::size_t step) const { return journal.records[step].record_digest.text(); }
};

// The checkpoint read, edited and sealed again.
std::string edited(std::string_view bytes, const std::function<void(checkpoint::CheckpointCandidate&)>& edit) {
  // Reads the checkpoint, edits its body, then seals and writes it again. The state digest is
  // recomputed, so the edited bytes still decode and only the semantic checks can catch the
  // change.
  checkpoint::CheckpointProjection projection = checkpoint::read_checkpoint_projection(bytes).value();
  edit(projection.body);
  checkpoint::CheckpointProjection sealed = checkpoint::seal_checkpoint_candidate(std::move(projection.body)).value();
  return checkpoint::write_checkpoint(std::move(sealed)).value().checkpoint_bytes;
}

TEST(CheckpointChecks, ACheckpointOfThisJournalIsAnchoredAndReproducedByTheStrictReplay) {
  const Workflow w;
  // With strict replay on, C5a also folds the journal to the captured state and runs the restore
  // ladder, and C5b compares the whole ledger. With it off, only the anchors and token reuse are
  // checked.
  EXPECT_EQ(check_lines(check_checkpoint(w.at_three, true, w.index())),
            (Lines{"C5a pass: genesis digest anchored; covered head anchored at step 3; strict replay reproduces the "
                   "captured state digest at step 3; the checkpoint+tail restore ladder holds against the 1 journal "
                   "record(s) above the covered step",
                   "C5b pass: 3 launch token(s) anchored; no reuse across TaskLaunch payloads; strict replay "
                   "reproduces the launch-token ledger exactly"}));
  EXPECT_EQ(check_lines(check_checkpoint(w.at_three, false, w.index())),
            (Lines{"C5a pass: genesis digest anchored; covered head anchored at step 3",
                   "C5b pass: 3 launch token(s) anchored; no reuse across TaskLaunch payloads"}));
}

TEST(CheckpointChecks, ARebasedCheckpointReconcilesItsBoundedTail) {
  const Workflow w;
  // The rebased checkpoint is anchored at covered step 3 but replayed at its base step 1. Its two
  // tail entries, steps 2 and 3, both match the journal.
  EXPECT_EQ(check_lines(check_checkpoint(w.rebased, true, w.index()))[0],
            "C5a pass: genesis digest anchored; covered head anchored at step 3; 2 bounded-tail entries reconcile with "
            "the journal; strict replay reproduces the captured state digest at step 1; the checkpoint+tail restore "
            "ladder holds against the 1 journal record(s) above the covered step");

  // Step 2 pruned: its tail entry is missing and the strict replay cannot start at genesis.
  const std::string skipped =
      "strict replay skipped: the journal does not hold an unbroken record run from step 0 through 3 (pruned prefix "
      "or partial copy); the re-plan replay cannot start at genesis";
  // Without step 2, one tail entry has no record and no unbroken run starts at genesis, so both
  // rules degrade. C5b then anchors one token fewer.
  EXPECT_EQ(check_lines(check_checkpoint(w.rebased, true, w.index({2}))),
            (Lines{"C5a degraded: 1 bounded-tail entries have no journal record (pruned interval); " + skipped +
                       "; genesis digest anchored; covered head anchored at step 3; 1 bounded-tail entries reconcile "
                       "with the journal",
                   "C5b degraded: " + skipped + "; 2 launch token(s) anchored; no reuse across TaskLaunch payloads"}));

  // Genesis and covered head pruned, strict off: degraded at best, nothing about the replay.
  EXPECT_EQ(check_lines(check_checkpoint(w.at_three, false, w.index({0, 3}))),
            (Lines{"C5a degraded: the genesis record is not in the journal (pruned prefix); the identity anchor is "
                   "unverifiable; no journal record at the covered step 3; the covered head is unverifiable",
                   "C5b pass: 3 launch token(s) anchored; no reuse across TaskLaunch payloads"}));
}

TEST(CheckpointChecks, ACheckpointOfAnotherChainFailsEveryAnchor) {
  const Workflow w;
  // A second "wf" chain built with an extra empty tool_catalog field and other inputs. Its records
  // at steps 0 to 3 hash differently from the workflow's.
  RecordedJournal other("wf", R"("tool_catalog":[])");
  other.run(agent_start());
  other.run(transaction::testing::kForceCompact);
  other.run(transaction::testing::kForceCompact);
  const ReadableRecordIndex index = {{"wf", other.records}};
  const auto d = [&](std::size_t step) { return other.records[step].record_digest.text(); };
  // Each mismatch is its own finding, in order: genesis, covered head, tail base at step 1, then
  // the tail entries at steps 2 and 3.
  EXPECT_EQ(check_lines(check_checkpoint(w.rebased, false, index))[0],
            "C5a fail: the journal's genesis record hashes to " + d(0) + ", but the checkpoint binds genesis " +
                w.digest(0) + " — this checkpoint was captured on another chain; the journal record at the covered "
                "step 3 hashes to " + d(3) + ", but the checkpoint's covered head is " + w.digest(3) +
                "; the journal record at the tail base step 1 hashes to " + d(1) +
                ", but the checkpoint anchors its tail on " + w.digest(1) +
                "; the journal record at step 2 disagrees with the checkpoint's bounded tail (journal " + d(2) +
                ", checkpoint " + w.digest(2) + "); the journal record at step 3 disagrees with the checkpoint's "
                "bounded tail (journal " + d(3) + ", checkpoint " + w.digest(3) + ")");
}

TEST(CheckpointChecks, TheLedgerMustNotReuseTokensNorRunPastTheCoveredStep) {
  const Workflow w;
  const std::vector<effect::TaskLaunch>& launches = std::get<effect::SpawnTasksEffect>(w.first_spawn.effect).tasks;
  const std::string a = launches[0].launch_token.text(), b = launches[1].launch_token.text();
  const auto entry = [](const std::string& token, std::uint64_t step) {
    return state::LaunchTokenState{wire::LaunchToken::parse(token).value(), step};
  };
  const std::string bytes = edited(w.at_one, [&](checkpoint::CheckpointCandidate& c) {
    // Each ledger entry pairs a token with its minting step. Token a at steps 3 and 5 runs past
    // covered step 1 and is reused, the second (a, 3) is a duplicate, and b is left out.
    c.logical_state.transition.launch_tokens = {entry(a, 3), entry(a, 5), entry(a, 3), entry("z", 1)};
  });
  const std::string effect = w.first_spawn.effect_id.text();
  // Findings for each ledger entry come first, then those for the pending effect's tokens. The
  // effect carries a, minted at the wrong step, and b, which is not registered.
  EXPECT_EQ(check_lines(check_checkpoint(bytes, false, w.index()))[1],
            "C5b fail: launch token " + a + " is minted at step 3, beyond the covered boundary 1; launch token " + a +
                " is minted at step 5 and step 3 — reuse across TaskLaunch payloads; launch token " + a +
                " is minted at step 5, beyond the covered boundary 1; launch token " + a +
                " is registered twice at step 3 — a duplicated ledger entry; launch token " + a +
                " is minted at step 3, beyond the covered boundary 1; pending effect " + effect +
                " carries launch token " + a + " minted at step 3, not at the effect's own step 1; pending effect " +
                effect + " carries launch token " + b + " the ledger never registered");

  // The strict replay folds the journal to another state and another ledger.
  const Lines strict = check_lines(check_checkpoint(bytes, true, w.index()));
  // The original checkpoint's state digest is the one the journal folds to at step 1. The resealed
  // digest of the edited ledger differs from it.
  const checkpoint::CheckpointProjection read = checkpoint::read_checkpoint_projection(bytes).value();
  const checkpoint::CheckpointProjection original = checkpoint::read_checkpoint_projection(w.at_one).value();
  EXPECT_EQ(strict[0].substr(0, strict[0].find("; the checkpoint+tail")),
            "C5a fail: strict replay folds the journal to state digest " + original.state_digest.text() +
                " at the checkpoint's base step 1, but the checkpoint captured " + read.state_digest.text() + " there");
  EXPECT_NE(strict[0].find("; the checkpoint+tail restore ladder faults against this journal: "), std::string::npos);
  // The journal fold registers only the two step 1 tokens, while the edited checkpoint carries
  // four entries.
  EXPECT_NE(strict[1].find("; strict replay mints a different launch-token ledger: the journal fold registers 2 "
                           "token(s), the checkpoint carries 4"),
            std::string::npos);
}

TEST(CheckpointChecks, ACheckpointWithoutASegmentIsCheckedOnlyForItsLedger) {
  const Workflow w;
  // The index is keyed by "op", so there is no segment for "wf", and even strict replay is
  // skipped.
  const ReadableRecordIndex elsewhere = {{"op", w.journal.records}};
  EXPECT_EQ(check_lines(check_checkpoint(w.at_one, true, elsewhere)),
            (Lines{"C5a degraded: checkpoint names operation wf; the journal holds no segment for it, so no anchor can "
                   "be checked",
                   "C5b degraded: strict replay skipped: the journal holds no segment for this operation; 2 launch "
                   "token(s) anchored; no reuse across TaskLaunch payloads"}));
  RecordedJournal plain("solo");
  // A fresh journal's checkpoint has no tokens, so C5b passes with nothing to anchor even without
  // a segment.
  EXPECT_EQ(check_lines(check_checkpoint(plain.checkpoint(), false, elsewhere))[1], "C5b pass: nothing to anchor");
}

TEST(CheckpointChecks, TheLargestCoveredStepIsNeverAnUnbrokenRun) {
  const Workflow w;
  const std::string bytes = edited(w.at_one, [](checkpoint::CheckpointCandidate& c) {
    // Both steps are set to the largest std::uint64_t value. The check still reports that no
    // unbroken run exists and skips the replay.
    c.base_step_seq = c.through_step_seq = 18446744073709551615u;
  });
  // Only the first 126 characters are compared; the message continues after the step number.
  EXPECT_EQ(check_lines(check_checkpoint(bytes, true, w.index()))[1].substr(0, 126),
            "C5b degraded: strict replay skipped: the journal does not hold an unbroken record run from step 0 "
            "through 18446744073709551615");
}

TEST(CheckpointChecks, UndecodableCheckpointsAreCountedAndReportedUnderC7) {
  const Workflow w;
  VerificationResult result;
  // With no blobs, the checkpoint count stays unset rather than becoming zero.
  run_checkpoint_checks({}, false, w.index(), result);
  EXPECT_EQ(result.checkpoints, std::nullopt);

  std::string flipped = w.at_one;
  // Offset 20 is the digit after the quoted key, so the covered step becomes 2 without resealing.
  // That blob decodes but fails the tail-count check.
  flipped[flipped.find("\"through_step_seq\":\"1\"") + 20] = '2';
  run_checkpoint_checks({"not json", w.at_one, "\xff", flipped}, false, w.index(), result);
  EXPECT_EQ(result.checkpoints, 1u);
  EXPECT_EQ(result.unparseable_checkpoints, 3u);
  // The three failing blobs give one check each and the good one gives two (C5a, C5b), in input
  // order: failure, good, good, failure, failure.
  ASSERT_EQ(result.checkpoint_checks.size(), 5u);
  const std::string c7 = "checkpoint blob did not decode — its claims are unverifiable (C7): ";
  EXPECT_EQ(result.checkpoint_checks[0].detail, c7 + "checkpoint does not decode: expected ident at line 1 column 2");
  // A blob that does not decode yields a degraded C5a under the C7 wording rather than a failure.
  EXPECT_EQ(result.checkpoint_checks[0].verdict, RuleVerdict::Degraded);
  EXPECT_EQ(result.checkpoint_checks[0].rule, "C5a");
  EXPECT_EQ(result.checkpoint_checks[1].rule, "C5a");
  EXPECT_EQ(result.checkpoint_checks[2].rule, "C5b");
  EXPECT_EQ(result.checkpoint_checks[3].detail, c7 + "checkpoint bytes are not UTF-8: invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(result.checkpoint_checks[4].detail, c7 + "checkpoint wf covers (1, 2] — 1 inputs — but its bounded tail holds 0");
}

}  // namespace
}  // namespace tc::verifiable::checkpoint_checks_test
