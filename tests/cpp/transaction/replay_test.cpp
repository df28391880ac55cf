/*
 * Exercises the checks that decide whether an input the runtime already knows is answered from the
 * journal, lets the step continue, or faults. Each test starts from a view built by committing
 * real steps, then edits that view directly to reach each branch: it erases records or plans, sets
 * checkpoint coverage, or adds pending effects. check_text turns every check result into one
 * string, so a single comparison pins both the fault kind and its message.
 */
#include <gtest/gtest.h>

#include "runtime/kernel/wire/transaction/replay.hpp"
#include "transaction/host.hpp"

namespace tc::transaction::replay_test {
namespace {

using namespace testing;

// Both value() calls assume the fixture JSON parses and reads as an outcome, so a malformed
// constant aborts the test instead of reporting a fault.
effect::EffectOutcome outcome_of(std::string_view json_text) {
  return effect::read_effect_outcome(json::parse_content_text(json_text).value()).value();
}
// A succeeded outcome of kind tools. e-old was resolved as failed, so kTools is the different
// outcome in these tests and kFailed is the same one.
constexpr std::string_view kTools = R"({"status":"succeeded","result":{"kind":"tools","results":[],"measurements":[]}})";
constexpr std::string_view kFailed = R"({"status":"failed","failure":{"kind":"unknown","message":"m"}})";

// Maps the three shapes of a ReplayCheck: an error becomes its fault text, a present answer
// becomes "replayed" plus its step, and an empty answer becomes "continue".
std::string check_text(const ReplayCheck& r) {
  if (!r) return fault_text(r.error());
  return *r ? "replayed " + std::to_string((*r)->step_seq) : "continue";
}

// A runtime whose view holds: genesis, a start, the resolution "r" of effect "e-old" and a
// pending call_provider effect "e-call".
CanonicalRuntime resolved_runtime() {
  // The three commits take steps 0, 1 and 2, which is why the resolution of e-old is later
  // expected at step 2. e-call is inserted into the view directly, so no committed step publishes
  // it.
  CanonicalRuntime rt;
  EXPECT_TRUE(commit_to_view(rt.view, input(configure_json(), "g"), effects_step()).ok());
  EXPECT_TRUE(commit_to_view(rt.view, input(kStartDynamic, "s"), effects_step({effect("e-old", preempt_json())})).ok());
  EXPECT_TRUE(commit_to_view(rt.view, input(resolve_failed_json("e-old"), "r"), effects_step()).ok());
  effect::KernelEffect call{wire::EffectId::parse("e-call").value(), wire::InputId::parse("r").value(),
                    effect::EffectKind{context::CallProviderEffect{}}};
  rt.view.pending_effects.insert_or_assign(call);
  return rt;
}

TEST(ReplayChecks, EffectResolutionAgainstResolvedAndPendingEffects) {
  CanonicalRuntime rt = resolved_runtime();
  auto id = [](std::string_view s) { return wire::EffectId::parse(std::string(s)).value(); };
  EXPECT_EQ(check_text(check_effect_resolution(rt, id("e-call"), outcome_of(kTools))),
            "unexpected_effect_outcome: effect e-call expects a provider resolution, got tools");
  // A failed outcome passes for a call_provider effect, while the tools outcome above is refused
  // as the wrong resolution kind.
  EXPECT_EQ(check_text(check_effect_resolution(rt, id("e-call"), outcome_of(kFailed))), "continue");
  EXPECT_EQ(check_text(check_effect_resolution(rt, id("nope"), outcome_of(kFailed))),
            "unexpected_effect_outcome: effect nope is not pending; the kernel is not waiting on it");
  EXPECT_EQ(check_text(check_effect_resolution(rt, id("e-old"), outcome_of(kTools))),
            "unexpected_effect_outcome: effect e-old was already resolved at step 2 with a different outcome");
  // The same outcome under any input id answers the record of the first resolution.
  auto replay = check_effect_resolution(rt, id("e-old"), outcome_of(kFailed));
  // The answer comes from the first resolution, so it carries input r's record even though no
  // input id is passed in.
  ASSERT_TRUE(replay.ok() && *replay);
  EXPECT_EQ((*replay)->record->input_id.text(), "r");
  EXPECT_EQ((*replay)->step_seq, 2u);

  // Records are keyed by operation and input id. With r's record gone but the resolution still
  // known, the check reports corruption instead of replaying.
  rt.view.committed_records.erase({"op", "r"});
  EXPECT_EQ(check_text(check_effect_resolution(rt, id("e-old"), outcome_of(kFailed))),
            "record_corrupted: effect e-old is resolved by input r at step 2, but the journal has no such record");
  // Once a checkpoint covers the resolution, it answers with the accepted input's digest and step.
  rt.view.checkpoint_coverage = 2;
  // Coverage 2 includes step 2, so the answer is built from accepted_inputs alone, without a
  // record or plan.
  replay = check_effect_resolution(rt, id("e-old"), outcome_of(kFailed));
  ASSERT_TRUE(replay.ok() && *replay);
  EXPECT_EQ((*replay)->step_seq, 2u);
  EXPECT_EQ((*replay)->record_digest, rt.view.accepted_inputs.at("r").record_digest);
  EXPECT_FALSE((*replay)->record || (*replay)->planned_step);
  // Cleared so that the pending-effect checks below run without a checkpoint.
  rt.view.checkpoint_coverage.reset();

  // The pending effects handed to the driver, in id order, leaving out the resolved one.
  rt.view.pending_effects.insert_or_assign(effect("a-first", preempt_json()));
  // Excluding e-call leaves only a-first. Passing nullopt excludes nothing, and a-first sorts
  // before e-call.
  EXPECT_EQ(collect_pending_effects(rt, id("e-call")).size(), 1u);
  EXPECT_EQ(collect_pending_effects(rt, std::nullopt).front().effect_id.text(), "a-first");
  EXPECT_TRUE(find_pending_effect(rt, id("e-call")));
  // Lookup is by exact id, so a prefix of a pending id finds nothing.
  EXPECT_FALSE(find_pending_effect(rt, id("e-cal")));
}

TEST(ReplayChecks, ReplayAnswerNeedsThePlanOrACheckpoint) {
  CanonicalRuntime rt = resolved_runtime();
  const KernelRecord record = *rt.view.committed_records.at({"op", "s"});
  auto full = replay_answer(rt, record);
  ASSERT_TRUE(full.ok());
  EXPECT_TRUE(full->planned_step && full->record);

  // A plan that does not hash to the record's step digest.
  rt.view.committed_plans.at("s") = std::make_shared<const obs::PlannedStep>(failed_step());
  auto corrupted = replay_answer(rt, record);
  ASSERT_FALSE(corrupted.ok());
  // Only the first 52 characters are compared because the rebuilt step's digest follows them.
  EXPECT_EQ(corrupted.error().message.substr(0, 52), "record op step 1: the rebuilt step hashes to sha256:");
  EXPECT_NE(corrupted.error().message.find(", but the record froze " + record.step_digest.text()), std::string::npos);

  // With no plan and no checkpoint covering step 1, the step cannot be reproduced, so the runtime
  // faults instead of answering with the bare record.
  rt.view.committed_plans.erase("s");
  EXPECT_EQ(fault_text(replay_answer(rt, record).error()),
            "record_corrupted: the journal holds record " + record.record_digest.text() +
                " at step 1 for input s, but this runtime has not replayed it and cannot reproduce its step; rebuild "
                "from the journal first");
  // Coverage 1 reaches step 1, so the record alone is enough and no plan is needed.
  rt.view.checkpoint_coverage = 1;
  auto covered = replay_answer(rt, record);
  ASSERT_TRUE(covered.ok());
  EXPECT_FALSE(covered->planned_step);
  EXPECT_EQ(covered->record, record);
}

TEST(ReplayChecks, CoveredInputsAnswerWithoutPlanOrRecord) {
  Host host;
  host.run(envelope(configure_json(), "g"));
  // As after a rebuild from a checkpoint covering step 0: the input is known only as accepted.
  host.runtime.view.committed_records.clear();
  host.runtime.view.committed_plans.clear();
  // Coverage 0 covers the genesis step that input g produced.
  host.runtime.view.checkpoint_coverage = 0;
  PrepareOutcome o = host.prepare(envelope(configure_json(), "g"));
  ASSERT_TRUE(o.replayed()) << outcome_text(o);
  EXPECT_FALSE(o.replayed()->planned_step);
  EXPECT_FALSE(o.replayed()->record);
  EXPECT_EQ(o.replayed()->record_digest, host.runtime.view.accepted_inputs.at("g").record_digest);
}

TEST(ReplayChecks, PendingEffectsViewIsEachEffectsCompactTextInEffectIdOrder) {
  Host host;
  host.run(envelope(configure_json(), "g", 1));
  host.run(envelope(kStartAgent, "s", 2));  // publishes a call_provider with its context
  PendingEffects& pending = host.runtime.view.pending_effects;
  ASSERT_EQ(pending.size(), 1u);
  const std::string provider(pending.begin()->first);
  // The call_provider effect published at step 1 is the first of that step.
  ASSERT_EQ(provider, "op:step:1:effect:0");
  // Inserted out of order. The expected order puts step 9 before step 10, which plain string order
  // would reverse.
  for (std::string_view id : {"op:step:10:effect:0", "op:step:9:effect:1", "op:step:9:effect:0"})
    pending.insert_or_assign(effect(id, load_payload_json()));
  pending.insert_or_assign(effect("a-first", preempt_json()));
  // Steps and effect numbers in number order, unnumbered ids after them, each effect as the
  // toolkit's compact codec writes it; appended after what the buffer holds.
  std::string expected = "kept[";
  for (std::string_view id : {std::string_view(provider), std::string_view("op:step:9:effect:0"),
                              std::string_view("op:step:9:effect:1"), std::string_view("op:step:10:effect:0"),
                              std::string_view("a-first")}) {
    if (expected.back() != '[') expected += ',';
    expected += json::to_compact(*pending.find(id));
  }
  expected += ']';
  // The append keeps what the buffer already holds.
  std::string text = "kept";
  append_pending_effects_json(host.runtime.view, text);
  EXPECT_EQ(text, expected);
  // collect_pending_effects with nothing excluded, written by the effect codec, gives the same
  // bytes.
  EXPECT_EQ("kept" + effect::write_pending_effects_json(collect_pending_effects(host.runtime, std::nullopt)), expected);
  pending.clear();
  text.clear();
  append_pending_effects_json(host.runtime.view, text);
  // An empty pending set still writes a bracketed empty list.
  EXPECT_EQ(text, "[]");
}

TEST(ReplayChecks, CancellationIsNotDecidedTwice) {
  CanonicalRuntime rt = resolved_runtime();
  auto cancel = [](std::string_view reason) {
    return std::get<effect::CancelCommand>(std::get<input::HostControl>(input(cancel_json(reason)).input).command);
  };
  // Before any cancel has been committed, the check lets the input proceed.
  EXPECT_EQ(check_text(check_cancellation(rt, cancel("user"))), "continue");
  ASSERT_TRUE(commit_to_view(rt.view, input(cancel_json("user"), "c"), cancelled_step()).ok());
  // The cancel commits at step 3, after steps 0 to 2, and the same reason replays it.
  EXPECT_EQ(check_text(check_cancellation(rt, cancel("user"))), "replayed 3");
  EXPECT_EQ(check_text(check_cancellation(rt, cancel("deadline"))),
            "duplicate_input_conflict: this operation committed a different cancellation at step 3; a cancel is not "
            "re-decided once the terminal it produced exists");
  // Erasing input c's record while the cancellation is still known gives record_corrupted.
  rt.view.committed_records.erase({"op", "c"});
  EXPECT_EQ(check_text(check_cancellation(rt, cancel("user"))),
            "record_corrupted: this operation was cancelled by input c at step 3, but the journal has no such record");
  // Coverage 3 lets the replay answer without the record, and a different reason is still a
  // conflict. The 24-character prefix is the fault kind.
  rt.view.checkpoint_coverage = 3;
  EXPECT_EQ(check_text(check_cancellation(rt, cancel("user"))), "replayed 3");
  EXPECT_EQ(check_text(check_cancellation(rt, cancel("deadline"))).substr(0, 24), "duplicate_input_conflict");
}

}  // namespace
}  // namespace tc::transaction::replay_test
