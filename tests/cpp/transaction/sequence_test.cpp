// Whole inputs through prepare and commit: the agent root's start publishes its first
// provider call; repeats answer from the journal; withdrawn and refused inputs leave the
// driver exactly where it was, so the next input is planned as if they never came.
#include <gtest/gtest.h>

#include "transaction/host.hpp"

namespace tc::transaction::sequence_test {
namespace {

using namespace testing;

std::string agent_start(std::string_view goal = "g") {
  return R"({"kind":"start_operation","entry":{"kind":"agent","task":{"goal":")" + std::string(goal) +
         R"("}},"initial_context":{}})";
}

std::string configure(std::string_view members = "") { return envelope(configure_json(kAllSupport, members), "cfg", 1000); }

const effect::KernelEffect& only_effect(const obs::PlannedStep& step) {
  const auto& effects = std::get<effect::EffectsDisposition>(step.disposition).effects;
  EXPECT_EQ(effects.size(), 1u);
  return effects.front();
}

TEST(TransactionSequence, StartPublishesTheFirstProviderCallAndRepeatsAnswerFromTheJournal) {
  Host host;
  EXPECT_EQ(host.run(configure()).step_seq, 0u);
  const std::string start = envelope(agent_start(), "start", 1001);
  PrepareOutcome p = host.prepare(start);
  ASSERT_TRUE(p.prepared()) << outcome_text(p);
  EXPECT_EQ(p.prepared()->prepare_token.text(), "op:prepare:1:2");
  EXPECT_EQ(p.prepared()->record->previous_record_digest, host.runtime.view.genesis_digest);
  const effect::KernelEffect call = only_effect(*p.prepared()->planned_step);
  EXPECT_EQ(call.effect_id.text(), "op:step:1:effect:0");
  EXPECT_EQ(effect::effect_kind_of(call.effect), HostEffectKind::CallProvider);
  CanonicalCommit c = [&] {
    auto r = commit_transaction(host.runtime, "op:prepare:1:2", p.prepared()->record->record_digest.text());
    EXPECT_TRUE(r.ok());
    return r ? std::move(*r) : CanonicalCommit{};
  }();
  // The commit answers the very plan the prepared outcome showed, which the view now keeps.
  EXPECT_EQ(c.planned_step, p.prepared()->planned_step);
  EXPECT_EQ(host.runtime.view.committed_plans.at("start"), p.prepared()->planned_step);
  EXPECT_EQ(host.runtime.view.committed_records.at({"op", "start"}), p.prepared()->record);
  EXPECT_EQ(host.runtime.view.lifecycle, effect::OperationLifecycle::Running);
  EXPECT_TRUE(host.runtime.view.pending_effects.contains("op:step:1:effect:0"));

  // The same envelope: replayed with record and plan, also with a later clock and a full tail.
  host.runtime.view.last_observed_at_ms = 5000;
  PrepareOutcome again = host.prepare(start);
  ASSERT_TRUE(again.replayed()) << outcome_text(again);
  EXPECT_EQ(again.replayed()->record, *p.prepared()->record);
  EXPECT_EQ(again.replayed()->planned_step, p.prepared()->planned_step);  // the committed plan itself
  EXPECT_EQ(outcome_text(host.prepare(envelope(agent_start(), "start", 1002))),
            "duplicate_input_conflict: input start was already accepted at step 1 with a different payload");
  EXPECT_EQ(outcome_text(host.prepare(envelope(agent_start(), "start-2", 5000))),
            "invalid_lifecycle: a start_operation input is not admissible while the operation is Running");
  EXPECT_EQ(outcome_text(host.prepare(envelope(
                R"({"kind":"resolve_effect","effect_id":"op:step:1:effect:0","outcome":{"status":"succeeded",)"
                R"("result":{"kind":"tools","results":[]}}})",
                "r", 5000))),
            "unexpected_effect_outcome: effect op:step:1:effect:0 expects a provider resolution, got tools");
  EXPECT_EQ(outcome_text(host.prepare(envelope(resolve_failed_json("op:step:9:effect:0"), "r", 5000))),
            "unexpected_effect_outcome: effect op:step:9:effect:0 is not pending; the kernel is not waiting on it");
  EXPECT_FALSE(host.runtime.driver.held_plan);
  EXPECT_EQ(host.runtime.prepare_count, 2u);
}

// The records a clean run produces for configure and start.
std::vector<KernelRecord> clean_run(std::string_view members, std::string_view start) {
  Host host;
  host.run(envelope(configure_json(kAllSupport, members), "cfg", 1000));
  PrepareOutcome p = host.prepare(start);
  EXPECT_TRUE(p.prepared()) << outcome_text(p);
  if (!p.prepared()) return {};
  return {*host.runtime.view.committed_records.at({"op", "cfg"}), *p.prepared()->record};
}

TEST(TransactionSequence, AnAbortedStartLeavesTheDriverAsBefore) {
  const std::string start = envelope(agent_start("the real goal"), "start", 1001);
  Host host;
  host.run(configure());
  PrepareOutcome withdrawn = host.prepare(envelope(agent_start("another goal"), "other", 1001));
  ASSERT_TRUE(withdrawn.prepared()) << outcome_text(withdrawn);
  EXPECT_TRUE(host.runtime.restore_slot);
  ASSERT_EQ(host.abort("op:prepare:1:2"), "aborted");
  EXPECT_FALSE(host.runtime.driver.held_plan);
  EXPECT_FALSE(host.runtime.driver.committed.root_kind);
  EXPECT_TRUE(host.runtime.view.pending_effects.empty());
  EXPECT_FALSE(host.runtime.view.accepted_inputs.contains("other"));

  PrepareOutcome p = host.prepare(start);
  ASSERT_TRUE(p.prepared()) << outcome_text(p);
  EXPECT_EQ(p.prepared()->prepare_token.text(), "op:prepare:1:3");
  EXPECT_EQ(*p.prepared()->record, clean_run("", start)[1]);
}

TEST(TransactionSequence, AStartRefusedAfterItsPlanChangesNothing) {
  // Under a 100000-byte hard limit a start with a 73000-byte goal (a record of about 98000
  // bytes) does not fit beside the genesis record; the
  // refusal comes after the driver planned it (the root is chosen once, so a driver kept
  // from that plan would refuse the next start).
  const std::string bounds = tail_bounds_json(512, 2048, 100000, 100000);
  const std::string start = envelope(agent_start("small"), "start", 1001);
  Host host;
  host.run(envelope(configure_json(kAllSupport, bounds), "cfg", 1000));
  const std::uint64_t genesis_bytes = host.runtime.view.tail.bytes();

  const PrepareOutcome refused = host.prepare(envelope(agent_start(std::string(73000, 'x')), "big", 1001));
  ASSERT_TRUE(refused.rejected()) << outcome_text(refused);
  const std::string text = outcome_text(refused);
  const std::string head = "checkpoint_required: the journal tail holds " + std::to_string(genesis_bytes) +
                           " bytes and this record adds ";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("; the hard limit is 100000; take a checkpoint candidate"), std::string::npos);
  EXPECT_FALSE(host.runtime.restore_slot);
  EXPECT_FALSE(host.runtime.candidate);
  EXPECT_FALSE(host.runtime.driver.held_plan);
  EXPECT_EQ(host.runtime.prepare_count, 1u);

  PrepareOutcome p = host.prepare(start);
  ASSERT_TRUE(p.prepared()) << outcome_text(p);
  EXPECT_EQ(p.prepared()->prepare_token.text(), "op:prepare:1:2");
  EXPECT_EQ(*p.prepared()->record, clean_run(bounds, start)[1]);
}

TEST(TransactionSequence, ARecordLargerThanTheHardLimitHasNoRemedy) {
  const std::string bounds = tail_bounds_json(512, 2048, 100000, 100000);
  Host host;
  host.run(envelope(configure_json(kAllSupport, bounds), "cfg", 1000));
  const PrepareOutcome refused = host.prepare(envelope(agent_start(std::string(200000, 'x')), "big", 1001));
  const std::string text = outcome_text(refused);
  EXPECT_EQ(text.substr(0, 40), "resource_limit_exceeded: this record is ") << text;
  EXPECT_NE(text.find(" bytes and the journal tail's hard limit is 100000; no checkpoint can make room for it"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("take a checkpoint"), std::string::npos);
}

}  // namespace
}  // namespace tc::transaction::sequence_test
