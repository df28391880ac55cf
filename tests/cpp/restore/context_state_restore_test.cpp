// The context manager's state across a checkpoint: a runtime restored from a checkpoint of a
// live one and fed the same later inputs writes the same records and the same checkpoints,
// for the counts, texts and counters the context keeps between steps (the last observed
// input count, a tool result's own output beside its durable content, the whole text of a
// message whose handle lives outside, the renewal count, sweeps not yet reported), and the
// offline verifier's strict replay accepts those checkpoints. And the live partition totals
// stay the sum of their messages' counts when a compaction rewrites a message to a larger
// count, so such a checkpoint restores at all.
#include <gtest/gtest.h>

#include <memory>

#include "context/measurement.hpp"
#include "runtime/kernel/wire/checkpoint/ack.hpp"
#include "runtime/kernel/wire/checkpoint/reader.hpp"
#include "runtime/kernel/wire/checkpoint/restore.hpp"
#include "verifiable/checkpoint_checks.hpp"
#include "verifiable/journal_fixture.hpp"

namespace tc::context_state_restore_testing {
namespace {

using transaction::testing::envelope;
using transaction::testing::fault_text;
using transaction::testing::outcome_text;
using transaction::testing::refusal_text;
using verifiable::testing::agent_start;
using verifiable::testing::context_overflow;
using verifiable::testing::kAgentConfig;
using verifiable::testing::provider_turn;
using verifiable::testing::succeeded;

constexpr std::string_view kForceCompact = R"({"kind":"host_control","command":{"kind":"force_compact"}})";
constexpr std::uint64_t kIdleHourMs = 61 * 60 * 1000;

std::string call(std::string_view id) {
  return R"([{"call_id":")" + std::string(id) + R"(","name":"search","arguments":{"q":")" + std::string(id) + R"("}}])";
}
// A completed provider turn that reports the input tokens the provider counted.
std::string observed_turn(std::string_view text, std::string_view calls, std::uint32_t observed) {
  return succeeded(R"({"kind":"provider","outcome":{"kind":"completed","message":{"role":"assistant","content":")" +
                   std::string(text) + R"(","tool_calls":)" + std::string(calls) +
                   R"(},"observed_input_tokens":)" + std::to_string(observed) + R"(,"stop_reason":"end_turn"}})");
}
std::string inline_result(std::string_view id, std::string_view output, std::string_view extra = "") {
  return R"({"kind":"inline","call_id":")" + std::string(id) + R"(","result":{"output":")" + std::string(output) +
         R"(",)" + std::string(extra) + R"("disposition":"recoverable"}})";
}
std::string tools(std::string_view results, std::string_view measurements = "[]") {
  return succeeded(R"({"kind":"tools","results":[)" + std::string(results) + R"(],"measurements":)" +
                   std::string(measurements) + "}");
}
// About `words` tokens of plain text.
std::string words(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "alpha" : " alpha";
  return out;
}

// A live runtime and, once `restore` ran, a runtime restored from a checkpoint of it. Every
// input is prepared and committed on both, and both must write the same record bytes.
struct TwinRun {
  transaction::CanonicalRuntime live;
  std::unique_ptr<transaction::CanonicalRuntime> restored;
  std::vector<wire::KernelRecord> records;  // the live runtime's
  std::uint64_t now_ms = 1000;
  std::uint64_t inputs = 0;

  explicit TwinRun(std::string_view config_members = kAgentConfig) {
    run(transaction::testing::configure_json(transaction::testing::kAllSupport, config_members));
  }

  // The record bytes of the committed input, or the refusal; `kept` takes the record.
  static std::string commit_on(transaction::CanonicalRuntime& rt, const std::string& text,
                               std::vector<wire::KernelRecord>* kept = nullptr) {
    transaction::PrepareOutcome o = transaction::prepare_input(rt, text);
    const auto* p = o.prepared();
    if (p == nullptr) return "not prepared: " + outcome_text(o);
    std::string bytes = p->record->record_bytes();
    if (kept != nullptr) kept->push_back(*p->record);
    auto c = transaction::commit_transaction(rt, p->prepare_token.text(), p->record->record_digest.text());
    return c ? bytes : "commit refused: " + refusal_text(c.error());
  }

  void run(std::string_view input_json, std::uint64_t advance_ms = 10) {
    now_ms += advance_ms;
    const std::string text = envelope(input_json, "in" + std::to_string(inputs++), now_ms, "op");
    const std::string live_bytes = commit_on(live, text, &records);
    ASSERT_FALSE(live_bytes.starts_with("not prepared") || live_bytes.starts_with("commit refused"))
        << live_bytes << "\n  for " << input_json.substr(0, 300);
    if (restored) {
      EXPECT_EQ(commit_on(*restored, text), live_bytes) << "the restored runtime departs at " << text.substr(0, 200);
    }
  }

  void answer(std::string_view kind, std::string_view outcome, std::uint64_t advance_ms = 10) {
    for (const auto& [id, effect] : live.view.pending_effects) {
      if (effect_kind_name(effect::effect_kind_of(effect.effect)) != kind) continue;
      return run(R"({"kind":"resolve_effect","effect_id":")" + std::string(id) + R"(","outcome":)" +
                     std::string(outcome) + "}",
                 advance_ms);
    }
    ADD_FAILURE() << "no pending " << kind;
  }

  std::string checkpoint_of(const transaction::CanonicalRuntime& rt) const {
    auto written = checkpoint::checkpoint_candidate(rt);
    EXPECT_TRUE(written.ok()) << (written ? "" : fault_text(written.error()));
    return written ? written->checkpoint_bytes : std::string();
  }

  // Checkpoints and acknowledges the live head, restores a fresh runtime from it and returns
  // the checkpoint bytes; the restored runtime's own checkpoint is the same. The offline
  // verifier's strict replay of the journal reproduces the checkpoint unless `verify` is off
  // (a test that edits the live state).
  std::string restore(bool verify = true) {
    auto written = checkpoint::checkpoint_candidate(live);
    EXPECT_TRUE(written.ok()) << (written ? "" : fault_text(written.error()));
    if (!written) return {};
    if (verify) {
      const verifiable::CheckpointCheck check =
          verifiable::check_checkpoint(written->checkpoint_bytes, true, {{"op", records}});
      EXPECT_TRUE(check.decoded);
      for (const verifiable::RuleOutcome& outcome : check.outcomes) {
        EXPECT_EQ(outcome.verdict, verifiable::RuleVerdict::Pass) << outcome.rule << ": " << outcome.detail;
      }
    }
    EXPECT_TRUE(checkpoint::ack_checkpoint(live, written->through_step_seq, written->covered_head.text()).ok());
    restored = std::make_unique<transaction::CanonicalRuntime>();
    auto cost = checkpoint::restore_operation(*restored, written->checkpoint_bytes, {});
    EXPECT_TRUE(cost.ok()) << (cost ? "" : fault_text(cost.error()));
    if (!cost) {
      restored.reset();
      return written->checkpoint_bytes;
    }
    EXPECT_EQ(checkpoint_of(*restored), checkpoint_of(live));
    return written->checkpoint_bytes;
  }

  void expect_same_checkpoints() const {
    ASSERT_TRUE(restored);
    EXPECT_EQ(checkpoint_of(*restored), checkpoint_of(live));
  }
};

bool mentions(const std::string& checkpoint, std::string_view text) { return checkpoint.find(text) != std::string::npos; }

TEST(ContextStateRestore, RestoreKeepsLastObservedInputTokens) {
  TwinRun t;
  t.run(agent_start());
  t.answer("call_provider", observed_turn("look", call("c1"), 900));
  EXPECT_TRUE(mentions(t.restore(), R"("last_observed_input_tokens":900)"));
  // The next provider request carries the pressure the observed count gives.
  t.answer("execute_tools", tools(inline_result("c1", "found")));
  t.answer("call_provider", provider_turn("done"));
  t.expect_same_checkpoints();
}

TEST(ContextStateRestore, RestoreKeepsTheOutputOfAToolResultWithDurableContent) {
  TwinRun t;
  t.run(agent_start());
  t.answer("call_provider", provider_turn("look", call("c1")));
  t.answer("execute_tools",
           tools(inline_result("c1", "the output the model reads",
                               R"("durable_content":{"blocks":[{"type":"text","text":"a durable block"}]},)")));
  EXPECT_TRUE(mentions(t.restore(), R"("output":"the output the model reads")"));
  // A later context shows the output; a compaction pages it out and summarises it.
  t.answer("call_provider", provider_turn("again", call("c2")));
  t.answer("execute_tools", tools(inline_result("c2", "found")));
  t.run(kForceCompact);
  t.expect_same_checkpoints();
}

// An external result for call c1, then a turn that calls c1 again: its next result is tied
// to c1's external handle.
void call_again_after_an_external_result(TwinRun& t) {
  t.run(agent_start());
  t.answer("call_provider", provider_turn("look", call("c1")));
  t.answer("execute_tools", tools(R"({"kind":"external","call_id":"c1","payload_ref":"store://c1","digest":"sha256:)" +
                                  std::string(64, 'a') +
                                  R"(","original_size":"500","preview":"pre","disposition":"recoverable"})"));
  t.answer("call_provider", provider_turn("again", call("c1")));
}

TEST(ContextStateRestore, RestoreKeepsTheWholeTextOfAMessageTiedToAnExternalHandle) {
  TwinRun t(std::string(kAgentConfig) + R"(,"payload_policy":{"inline_threshold_bytes":100,"preview_bytes":8})");
  call_again_after_an_external_result(t);
  const std::string long_output = "a result of sixty bytes or so, far beyond the preview size";
  t.answer("execute_tools", tools(inline_result("c1", long_output), R"([{"call_id":"c1","tokens":400}])"));
  EXPECT_TRUE(mentions(t.restore(), R"("text":")" + long_output + "\""));
  // The compaction rewrites the tool result from its text.
  t.run(kForceCompact);
  t.expect_same_checkpoints();
}

TEST(ContextStateRestore, ADurableResultTiedToAnExternalHandleKeepsItsToolResultForm) {
  // Durable content does not flatten to a preview: the checkpoint keeps the result whole.
  TwinRun t(std::string(kAgentConfig) + R"(,"payload_policy":{"inline_threshold_bytes":100,"preview_bytes":8})");
  call_again_after_an_external_result(t);
  t.answer("execute_tools", tools(inline_result("c1", "out", R"("durable_content":{"blocks":[{"type":"text","text":"b"}]},)")));
  EXPECT_TRUE(mentions(t.restore(), R"("durable_tool_results":[{"blocks":[{"text":"b","type":"text"}],"call_id":"c1")"));
  t.answer("call_provider", provider_turn("done"));
  t.expect_same_checkpoints();
}

TEST(ContextStateRestore, RestoreKeepsTheRenewalCount) {
  // A pinned knowledge entry counted far over the window renews the context at every upkeep.
  TwinRun t(std::string(kAgentConfig) + R"(,"execution_policy":{"max_context_tokens":1000})");
  t.run(R"({"kind":"start_operation","entry":{"kind":"agent","task":{"goal":"g"}},)"
        R"("initial_context":{"knowledge":[{"key":"project:k","content":"k","tokens":5000,"pinned":true}]}})");
  t.answer("call_provider", provider_turn("look", call("c1")));
  t.answer("execute_tools", tools(inline_result("c1", "found")));
  t.answer("call_provider", provider_turn("again", call("c2")));
  EXPECT_TRUE(mentions(t.restore(), R"("sprint":)"));
  t.answer("execute_tools", tools(inline_result("c2", "found")));
  t.expect_same_checkpoints();
}

TEST(ContextStateRestore, RestoreKeepsKnowledgeSweepsNotYetReported) {
  // A sweep stays unreported when the compaction that removed the entries freed nothing; it
  // is put in place here, to be reported by the next compaction that frees tokens.
  TwinRun t;
  t.run(agent_start());
  t.answer("call_provider", provider_turn("look", call("c1")));
  t.answer("execute_tools", tools(inline_result("c1", "found"), R"([{"call_id":"c1","tokens":300}])"));
  t.live.driver.kernel->context.plain.knowledge_sweeps.push_back({{"project:gone"}, 7});
  EXPECT_TRUE(mentions(t.restore(false), R"("knowledge_sweeps":[{"removed_keys":["project:gone"],"tokens_freed":7}])"));
  t.run(kForceCompact);
  EXPECT_TRUE(t.live.driver.kernel->context.plain.knowledge_sweeps.empty());
  t.expect_same_checkpoints();
}

TEST(ContextStateRestore, RestoreRefusesPartitionTotalsThatAreNotTheSumOfTheirMessages) {
  // The restored totals are the sums of the restored messages' counts; a checkpoint that
  // claims another total is refused rather than restored to a state no live run reaches.
  TwinRun t;
  t.run(agent_start());
  t.answer("call_provider", provider_turn("look", call("c1")));
  t.answer("execute_tools", tools(inline_result("c1", "found"), R"([{"call_id":"c1","tokens":300}])"));
  checkpoint::CheckpointProjection projection = checkpoint::read_checkpoint_projection(t.checkpoint_of(t.live)).value();
  projection.body.logical_state.context_vm.partition_tokens.history -= 5;
  const std::string bytes =
      checkpoint::write_checkpoint(checkpoint::seal_checkpoint_candidate(std::move(projection.body)).value())
          .value()
          .checkpoint_bytes;
  transaction::CanonicalRuntime restored;
  auto cost = checkpoint::restore_operation(restored, bytes, {});
  ASSERT_FALSE(cost.ok());
  EXPECT_EQ(fault_text(cost.error()).substr(0, 21), "checkpoint_corrupted:") << fault_text(cost.error());
  EXPECT_FALSE(restored.driver.kernel.has_value());
}

// The history total against the wrapping sum of its ledger counts.
void expect_history_total_is_the_sum(const transaction::CanonicalRuntime& rt) {
  ASSERT_TRUE(rt.driver.kernel);
  const context::ContextManager& m = rt.driver.kernel->context;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < m.history.messages.size(); ++i) sum += context::ledger_tokens(m.history, i, m.counter());
  EXPECT_EQ(m.history.total_tokens, sum);
}

TEST(ContextStateRestore, PartitionTotalsFollowARewrittenMessageThatGrows) {
  // The host counts the tool result at 200 tokens; its rewrite (a header and the head and
  // tail of some 300 tokens of text) counts more. The observed count keeps the pressure low,
  // so only the compaction under test rewrites it.
  struct Case {
    const char* name;
    bool overflow;  // else the operation idles an hour before the result arrives
  };
  for (const Case c : {Case{"idle micro-compaction", false}, Case{"context-overflow recovery", true}}) {
    SCOPED_TRACE(c.name);
    TwinRun t(std::string(kAgentConfig) + R"(,"execution_policy":{"max_context_tokens":300})");
    t.run(agent_start());
    t.answer("call_provider", observed_turn("look", call("c1"), 1));
    t.answer("execute_tools", tools(inline_result("c1", words(300)), R"([{"call_id":"c1","tokens":200}])"),
             c.overflow ? 10 : kIdleHourMs);
    if (c.overflow) t.answer("call_provider", context_overflow());
    expect_history_total_is_the_sum(t.live);
    t.restore();
    ASSERT_TRUE(t.restored);
    if (!t.live.view.pending_effects.empty()) t.answer("call_provider", provider_turn("done"));
    t.expect_same_checkpoints();
  }
}

}  // namespace
}  // namespace tc::context_state_restore_testing
