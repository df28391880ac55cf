// The governance pipeline's clock and call windows survive a checkpoint: an operation whose
// tool is rate limited, checkpointed after every input and restored on a fresh runtime, goes
// on exactly as the live one (the same records, the same final checkpoint), also across a
// live policy patch that starts the windows afresh. The offline verifier takes such
// checkpoints, and a checkpoint that carries windows no pipeline of its policy could keep
// is refused.
#include <gtest/gtest.h>

#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "runtime/kernel/wire/checkpoint/reader.hpp"
#include "runtime/kernel/wire/checkpoint/restore.hpp"
#include "transaction/host.hpp"
#include "verifiable/commands.hpp"
#include "verifiable/evidence.hpp"

namespace tc::transaction::governance_restore_test {
namespace {

using testing::envelope;
using testing::fault_text;

// search: once a minute; fetch: never (its window stays empty).
constexpr std::string_view kGovernedTools =
    R"("tool_catalog":[{"name":"search","description":"find","parameters":{}},)"
    R"({"name":"fetch","description":"get","parameters":{}}],)"
    R"("feature_policy":{"stable_core_tool_ids":["search","fetch"]},)"
    R"("governance_policy":{"rate_limits":[{"tool":"search","max_calls":1,"window_ms":"60000"},)"
    R"({"tool":"fetch","max_calls":0,"window_ms":"1000"}]})";

constexpr std::string_view kSamePolicyAgain =
    R"({"kind":"host_control","command":{"kind":"apply_policy_patch","expected_revision":"0","patch":)"
    R"({"kind":"replace_governance_policy","policy":{"rate_limits":)"
    R"([{"tool":"search","max_calls":1,"window_ms":"60000"},{"tool":"fetch","max_calls":0,"window_ms":"1000"}]}}}})";

std::string call(std::string_view id, std::string_view tool) {
  return R"({"call_id":")" + std::string(id) + R"(","name":")" + std::string(tool) + R"(","arguments":{}})";
}

std::string resolved(const effect::KernelEffect& effect, std::string_view result) {
  return R"({"kind":"resolve_effect","effect_id":")" + effect.effect_id.text() +
         R"(","outcome":{"status":"succeeded","result":)" + std::string(result) + "}}";
}

std::string turn(std::string_view calls) {
  const std::string stop = calls.empty() ? "end_turn" : "tool_use";
  return R"({"kind":"provider","outcome":{"kind":"completed","message":{"role":"assistant","content":"go",)"
         R"("tool_calls":[)" + std::string(calls) + R"(]},"stop_reason":")" + stop + "\"}}";
}

std::string results_of(const effect::KernelEffect& effect) {
  std::string results;
  for (const ToolCall& c : std::get<effect::ExecuteToolsEffect>(effect.effect).calls) {
    if (!results.empty()) results += ",";
    results += R"({"kind":"inline","call_id":")" + c.call_id.text() +
               R"(","result":{"output":"found","disposition":"recoverable"}})";
  }
  return R"({"kind":"tools","results":[)" + results + R"(],"measurements":[]})";
}

const effect::KernelEffect* pending_effect(const JournalView& view, HostEffectKind kind) {
  for (const auto& [id, effect] : view.pending_effects)
    if (effect::effect_kind_of(effect.effect) == kind) return &effect;
  return nullptr;
}

// One live run: every envelope it took, the bytes of every record, and a checkpoint after
// every input.
struct GovernedRun {
  testing::Host host;
  std::vector<std::string> envelopes;
  std::vector<std::string> records;
  std::vector<std::string> checkpoints;  // checkpoints[k]: after records[k]

  void run(std::string_view input_json) {
    envelopes.push_back(envelope(input_json, "in" + std::to_string(envelopes.size()), 1000 + 10 * envelopes.size()));
    PrepareOutcome o = host.prepare(envelopes.back());
    ASSERT_TRUE(o.prepared()) << testing::outcome_text(o) << "\n  for " << input_json;
    records.push_back(o.prepared()->record->record_bytes());
    ASSERT_EQ(host.commit(o.prepared()->prepare_token.text(), o.prepared()->record->record_digest.text()),
              "committed " + std::to_string(records.size() - 1));
    auto written = checkpoint::checkpoint_candidate(host.runtime);
    ASSERT_TRUE(written.ok()) << fault_text(written.error());
    checkpoints.push_back(written->checkpoint_bytes);
  }
};

// Configure, start, then the provider's turns: search (admitted); search again and fetch
// (both refused by their windows, or search admitted when a policy patch came after the
// first turn's results); a last search (refused); the answer. Tools get their results.
GovernedRun governed_run(bool patch) {
  GovernedRun r;
  r.run(testing::configure_json(testing::kAllSupport, kGovernedTools));
  r.run(testing::kStartAgent);
  const std::vector<std::string> turns = {call("c1", "search"), call("c2", "search") + "," + call("c3", "fetch"),
                                          call("c4", "search"), ""};
  std::size_t next = 0;
  while (!::testing::Test::HasFatalFailure()) {
    const JournalView& view = r.host.runtime.view;
    if (const effect::KernelEffect* tools = pending_effect(view, HostEffectKind::ExecuteTools)) {
      r.run(resolved(*tools, results_of(*tools)));
      continue;
    }
    const effect::KernelEffect* provider = pending_effect(view, HostEffectKind::CallProvider);
    if (!provider || next == turns.size()) break;
    if (patch && next == 1) {
      patch = false;
      r.run(kSamePolicyAgain);
      continue;
    }
    r.run(resolved(*provider, turn(turns[next++])));
  }
  EXPECT_EQ(next, turns.size());
  return r;
}

// Restores checkpoint k on a fresh runtime, feeds it the live run's later envelopes, and
// describes the first record or the final checkpoint that differs; empty when none does.
std::string replay_difference(const GovernedRun& live, std::size_t k) {
  testing::Host restored;
  auto cost = checkpoint::restore_operation(restored.runtime, std::string_view(live.checkpoints[k]), {});
  if (!cost) return "restore refused: " + fault_text(cost.error());
  for (std::size_t i = k + 1; i < live.envelopes.size(); ++i) {
    PrepareOutcome o = restored.prepare(live.envelopes[i]);
    if (!o.prepared()) return "input " + std::to_string(i) + ": " + testing::outcome_text(o);
    if (o.prepared()->record->record_bytes() != live.records[i]) return "record " + std::to_string(i) + " differs";
    restored.commit(o.prepared()->prepare_token.text(), o.prepared()->record->record_digest.text());
  }
  auto last = checkpoint::checkpoint_candidate(restored.runtime);
  if (!last || last->checkpoint_bytes != live.checkpoints.back()) return "the final checkpoint differs";
  return "";
}

TEST(GovernanceStateRestore, RestoreKeepsRateLimitWindows) {
  for (const bool patch : {false, true}) {
    SCOPED_TRACE(patch ? "with a policy patch" : "without a patch");
    const GovernedRun live = governed_run(patch);
    ASSERT_FALSE(HasFatalFailure());
    // The run reaches what the restore is about: calls the windows refuse, and windows in the
    // checkpoints (an empty one for fetch among them).
    const std::string& final_checkpoint = live.checkpoints.back();
    EXPECT_NE(final_checkpoint.find(R"("tool":"fetch")"), std::string::npos) << final_checkpoint;
    EXPECT_NE(final_checkpoint.find(R"({"calls_ms":[],"tool":"fetch"})"), std::string::npos);
    EXPECT_NE(final_checkpoint.find("rate limited"), std::string::npos);
    for (std::size_t k = 0; k + 1 < live.checkpoints.size(); ++k) {
      EXPECT_EQ(replay_difference(live, k), "") << "restored from the checkpoint after record " << k;
    }
  }
}

// A patch installs a new pipeline: the windows it had are gone, on the live run and after a
// restore from the checkpoint the patch left.
TEST(GovernanceStateRestore, RestoreKeepsThePatchedPipelinesFreshWindows) {
  const GovernedRun live = governed_run(true);
  ASSERT_FALSE(HasFatalFailure());
  const std::string& after_patch = live.checkpoints[4];
  EXPECT_EQ(after_patch.find(R"("governance":)"), std::string::npos) << after_patch;
  EXPECT_NE(live.checkpoints[3].find(R"("windows":[{"calls_ms":["1020"],"tool":"search"}])"), std::string::npos)
      << live.checkpoints[3];
  EXPECT_EQ(replay_difference(live, 4), "");
}

TEST(GovernanceStateRestore, TheVerifierTakesCheckpointsWithWindows) {
  const GovernedRun live = governed_run(false);
  ASSERT_FALSE(HasFatalFailure());
  const verifiable::VerificationResult strict =
      verifiable::verify_checkpoint_evidence(live.records, {}, {live.checkpoints[3], live.checkpoints.back()}, true);
  std::string rules;
  for (const verifiable::RuleOutcome& o : strict.checkpoint_checks) rules += o.rule + ": " + o.detail + "\n";
  EXPECT_EQ(verifiable::report_verdict_name(verifiable::decide_report_verdict(strict, "op", false)), "pass") << rules;
}

// Windows that no pipeline of the live policy could keep are no state a live kernel holds.
TEST(GovernanceStateRestore, WindowsWithoutAPipelineAreRefused) {
  GovernedRun ungoverned;
  ungoverned.run(testing::configure_json(testing::kAllSupport));
  ungoverned.run(testing::kStartAgent);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(ungoverned.checkpoints.back().find(R"("governance":)"), std::string::npos);
  checkpoint::CheckpointCandidate body = checkpoint::read_checkpoint_projection(ungoverned.checkpoints.back()).value().body;
  body.logical_state.syscall.governance.windows.push_back({"search", {1005}});
  const std::string forged = checkpoint::seal_and_write_checkpoint(std::move(body)).value().checkpoint_bytes;
  testing::Host restored;
  auto cost = checkpoint::restore_operation(restored.runtime, std::string_view(forged), {});
  ASSERT_FALSE(cost.ok());
  EXPECT_EQ(fault_text(cost.error()),
            "checkpoint_incompatible: the checkpoint carries a governance pipeline's clock and call windows, but the "
            "live governance policy installs no pipeline to keep them");
  EXPECT_FALSE(restored.runtime.view.head.has_value());
}

}  // namespace
}  // namespace tc::transaction::governance_restore_test
