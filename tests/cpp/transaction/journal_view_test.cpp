#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "runtime/kernel/wire/transaction/admission.hpp"
#include "runtime/kernel/wire/transaction/tail.hpp"
#include "runtime/kernel/wire/journal/canonical_input.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/transaction/entry_log.hpp"
#include "transaction/fixture.hpp"

namespace tc::transaction::journal_view_test {
namespace {

using namespace testing;

TEST(JournalView, GenesisBindsConfiguresAndMeasuresItsRecord) {
  JournalView view;
  EXPECT_EQ(view.tail_bounds, (TailBounds{512, 2048, 4194304, 16777216}));
  const input::NormalizedInput genesis = input(configure_json(R"("call_provider")", tail_bounds_json(3, 10, 100000, 200000)), "g");
  KernelRecord record = link_kernel_record(view.head, genesis, effects_step()).value();
  const std::uint64_t length = record.record_bytes().size();
  auto applied = apply_committed_step(view, record, effects_step(), genesis, length).value();

  EXPECT_EQ(applied.step_seq, 0u);
  EXPECT_FALSE(applied.advice);
  EXPECT_EQ(view.operation->text(), "op");
  EXPECT_EQ(view.genesis_digest, record.record_digest);
  EXPECT_EQ(view.head, (JournalHead{record.operation_id, record.record_digest, 0}));
  EXPECT_EQ(view.tail_bounds, (TailBounds{3, 10, 100000, 200000}));
  EXPECT_EQ(view.lifecycle, effect::OperationLifecycle::Configured);
  ASSERT_TRUE(view.resolved_config);
  EXPECT_EQ(view.tail.usage(), (TailUsage{1, length}));
  EXPECT_EQ(view.tail.front().input, genesis);
  EXPECT_EQ(*view.committed_records.at({"op", "g"}), record);
  EXPECT_EQ(view.accepted_inputs.at("g").record_digest, record.record_digest);

  ASSERT_TRUE(commit_to_view(view, input(kStartDynamic, "s", 2), effects_step()).ok());
  EXPECT_EQ(view.lifecycle, effect::OperationLifecycle::Running);
  EXPECT_EQ(view.last_observed_at_ms, 2u);
  EXPECT_EQ(view.head->step_seq, 1u);
  EXPECT_EQ(view.genesis_digest, record.record_digest);  // only a record without predecessor sets it
}

TEST(JournalView, EffectsTokensResolutionsCancellationsAndTerminals) {
  JournalView view;
  ASSERT_TRUE(commit_to_view(view, input(configure_json()), effects_step()).ok());
  ASSERT_TRUE(commit_to_view(view, input(kStartDynamic, "s"), effects_step({effect("e1", preempt_json())})).ok());

  // The same id published again replaces the stored effect; three launches add three tokens.
  ASSERT_TRUE(commit_to_view(view, input(kForceCompact, "f"),
                             effects_step({effect("e1", preempt_json(), "f"), effect("e2", spawn_json({"l0", "l1", "l2"}))}))
                  .ok());
  EXPECT_EQ(view.pending_effects.size(), 2u);
  EXPECT_EQ(view.pending_effects.at("e1").causation_input_id.text(), "f");
  std::vector<std::pair<std::string, std::uint64_t>> tokens;
  for (const auto& token : view.launch_tokens.in_key_order()) tokens.emplace_back(token.launch_token.text(), token.step_seq);
  EXPECT_EQ(tokens, (std::vector<std::pair<std::string, std::uint64_t>>{{"l0", 2}, {"l1", 2}, {"l2", 2}}));

  // A resolution of an id that is not pending still records its outcome digest.
  ASSERT_TRUE(commit_to_view(view, input(resolve_failed_json("never"), "r1"), effects_step()).ok());
  ASSERT_TRUE(commit_to_view(view, input(resolve_failed_json("e1"), "r2"), effects_step()).ok());
  EXPECT_FALSE(view.pending_effects.contains("e1"));
  EXPECT_EQ(view.resolved_effects.at("never").step_seq, 3u);
  EXPECT_EQ(view.resolved_effects.at("e1").input_id.text(), "r2");
  EXPECT_EQ(view.resolved_effects.at("e1").outcome_digest, view.resolved_effects.at("never").outcome_digest);

  // Two cancels: the later one is the accepted cancellation.
  ASSERT_TRUE(commit_to_view(view, input(cancel_json("user"), "c1"), effects_step()).ok());
  ASSERT_TRUE(commit_to_view(view, input(cancel_json("deadline"), "c2"), failed_step()).ok());
  EXPECT_EQ(view.accepted_cancellation->input_id.text(), "c2");
  EXPECT_NE(view.accepted_cancellation->command_digest, view.resolved_effects.at("e1").outcome_digest);
  EXPECT_EQ(view.lifecycle, effect::OperationLifecycle::Failed);
  EXPECT_TRUE(view.pending_effects.empty());

  // A second terminal is refused and leaves the first in place; earlier plans stay held.
  auto again = commit_to_view(view, input(cancel_json(), "c3"), cancelled_step());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), (KernelFault{wire::FaultCode::InvalidLifecycle, "this operation has already committed a terminal"}));
  EXPECT_TRUE(std::holds_alternative<effect::FailedTerminal>(*view.terminal));
  EXPECT_EQ(view.lifecycle, effect::OperationLifecycle::Failed);
  EXPECT_EQ(view.committed_plans.size(), 7u);
  EXPECT_TRUE(view.committed_records.contains({"op", "s"}));
}

TEST(JournalTail, AdviceTextOfACrossingCommit) {
  const CheckpointAdvice advice{9, {3, 1200}, {3, 10, 100000, 200000}};
  EXPECT_EQ(write_checkpoint_advice_json(advice),
            R"({"bounds":{"hard_bytes":"200000","hard_records":"10","soft_bytes":"100000","soft_records":"3"},)"
            R"("through_step_seq":"9","usage":{"bytes":"1200","records":"3"}})");
  EXPECT_EQ(decide_checkpoint_advice(true, {3, 1200}, {3, 10, 100000, 200000}, 9), advice);
  EXPECT_FALSE(decide_checkpoint_advice(true, {2, 1200}, {3, 10, 100000, 200000}, 9));
  EXPECT_FALSE(decide_checkpoint_advice(false, {3, 1200}, {3, 10, 100000, 200000}, 9));
  // A single record larger than soft_bytes, into an empty tail.
  EXPECT_EQ(decide_checkpoint_advice(tail_within_bounds({0, 0}, {3, 10, 100, 200}), {1, 150}, {3, 10, 100, 200}, 4)->usage,
            (TailUsage{1, 150}));
}

// Commits `count` force_compact inputs after a configure with the given configuration
// members and answers the step numbers whose commit carried advice.
std::vector<std::uint64_t> advised_steps(std::string_view members, int count) {
  JournalView view;
  std::vector<std::uint64_t> advised;
  auto first = commit_to_view(view, input(configure_json(R"("call_provider")", members), "g"), effects_step()).value();
  if (first.advice) advised.push_back(first.step_seq);
  for (int i = 0; i < count; ++i) {
    auto applied = commit_to_view(view, input(kForceCompact, "f" + std::to_string(i)), effects_step()).value();
    if (applied.advice) advised.push_back(applied.step_seq);
  }
  return advised;
}

TEST(JournalTail, AdviceOnlyAtTheCrossingCommit) {
  // Default bounds: the commit of the 512th entry (step 511) only.
  EXPECT_EQ(advised_steps("", 600), (std::vector<std::uint64_t>{511}));
  // A soft record bound of 1 advises at genesis, measured against the defaults before it.
  EXPECT_EQ(advised_steps(tail_bounds_json(1, 2048, 4194304, 16777216), 5), (std::vector<std::uint64_t>{0}));
  // A soft bound of 0: the tail is never below every bound, so nothing is ever advised.
  EXPECT_EQ(advised_steps(tail_bounds_json(0, 2048, 4194304, 16777216), 5), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(advised_steps(tail_bounds_json(100, 2048, 0, 16777216), 5), (std::vector<std::uint64_t>{}));

  // After the tail is reclaimed below every bound, the next crossing advises again.
  JournalView view;
  ASSERT_TRUE(commit_to_view(view, input(configure_json(R"("call_provider")", tail_bounds_json(3, 10, 100000, 200000)), "g"),
                             effects_step())
                  .ok());
  std::vector<std::uint64_t> advised;
  for (int i = 0; i < 6; ++i) {
    if (i == 4) {
      while (view.tail.size() > 1) view.tail.pop_front();
    }
    auto applied = commit_to_view(view, input(kForceCompact, "f" + std::to_string(i)), effects_step()).value();
    if (applied.advice) advised.push_back(applied.step_seq);
  }
  EXPECT_EQ(advised, (std::vector<std::uint64_t>{2, 6}));
  EXPECT_EQ(view.tail.bytes(), [&] {
    std::uint64_t sum = 0;
    for (const auto& e : view.tail) sum += e.size;
    return sum;
  }());
}

TEST(RecordLinking, ChainsRecordsAndRefusesWhatHasNoPlaceInTheChain) {
  const input::NormalizedInput genesis = input(configure_json(), "g");
  KernelRecord g = link_kernel_record(std::nullopt, genesis, effects_step()).value();
  EXPECT_EQ(g.step_seq, 0u);
  EXPECT_FALSE(g.previous_record_digest);
  EXPECT_TRUE(wire::check_record_chain(g, nullptr).ok());

  const JournalHead head{g.operation_id, g.record_digest, 0};
  KernelRecord s = link_kernel_record(head, input(kStartDynamic, "s", 5), effects_step()).value();
  EXPECT_EQ(s.step_seq, 1u);
  EXPECT_EQ(s.previous_record_digest, g.record_digest);
  EXPECT_TRUE(wire::check_record_chain(s, &g).ok());
  EXPECT_EQ(wire::decode_canonical_input(s.canonical_input).value(), input(kStartDynamic, "s", 5));
  // Only observed_at_ms differs: other bytes, other digests.
  KernelRecord later = link_kernel_record(head, input(kStartDynamic, "s", 6), effects_step()).value();
  EXPECT_NE(later.input_digest, s.input_digest);
  EXPECT_NE(later.record_digest, s.record_digest);

  auto refusal = [&](const std::optional<JournalHead>& h, const input::NormalizedInput& in) {
    auto r = link_kernel_record(h, in, effects_step());
    return r ? std::string("ok") : std::string(wire::fault_code_name(wire::record_error_to_fault(r.error()).code)) + ": " + r.error().message;
  };
  EXPECT_EQ(refusal(std::nullopt, input(kStartDynamic)),
            "transaction_conflict: an operation's first record must be its resolved configuration, got start_operation");
  EXPECT_EQ(refusal(head, input(configure_json())),
            "transaction_conflict: an operation is configured exactly once; a second configure_operation has no position "
            "in the chain");
  EXPECT_EQ(refusal(head, input(kStartDynamic, "s", 1, "other")),
            "transaction_conflict: input belongs to operation other, but the chain head belongs to op");
  EXPECT_EQ(refusal(JournalHead{g.operation_id, g.record_digest, UINT64_MAX}, input(kStartDynamic)),
            "transaction_conflict: step sequence overflowed u64");

  // A free-form payload: the exact-integer bound decides.
  auto signal = [](std::string_view number) {
    return input(R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal","delivery_id":"d","attempt":0,)"
                 R"("signal":{"signal_id":"s","payload":{"n":)" + std::string(number) + "}}}}");
  };
  EXPECT_EQ(refusal(head, signal("9007199254740991")), "ok");
  EXPECT_EQ(refusal(head, signal("9007199254740992")),
            "malformed_envelope: integer 9007199254740992 exceeds the cross-language exact-integer range "
            "(±9007199254740991); logical u64 travels as a decimal string");
}

TEST(RecordLinking, RecordLengthIsTheLengthOfItsText) {
  // The length counted while the record digest is taken, and the bytes written as they are
  // hashed, against the record's text. Genesis (null previous digest), ids that need escapes
  // (given here as JSON text), step numbers of several widths, canonical inputs of every
  // length modulo 3 (base64 padding) and longer than one output block (the base64 is
  // written into it a piece at a time).
  auto linked = [](const std::optional<JournalHead>& head, const input::NormalizedInput& in) {
    std::uint64_t length = 0;
    auto canonical = canonical_input_bytes(in).value();
    KernelRecord r = link_kernel_record(head, in, canonical, effects_step(), &length).value();
    EXPECT_EQ(r, link_kernel_record(head, in, effects_step()).value());
    std::uint64_t written_length = 0;
    std::string bytes = "left over";
    EXPECT_EQ(r, link_kernel_record(head, in, canonical, effects_step(), &written_length, &bytes).value());
    EXPECT_EQ(bytes, r.record_bytes());
    EXPECT_EQ(written_length, length);
    EXPECT_NE(r.record_bytes().find('"' + wire::base64_encode(canonical) + '"'), std::string::npos);
    return std::pair{r, length};
  };
  const input::NormalizedInput genesis = input(configure_json(), R"(g\"\\)", 1, R"(o\\\"p)");
  auto [g, g_length] = linked(std::nullopt, genesis);
  EXPECT_EQ(g_length, g.record_bytes().size());
  for (std::uint64_t step : std::initializer_list<std::uint64_t>{0, 9, 10, 123456789, UINT64_MAX - 1}) {
    for (std::uint64_t at : {1, 10, 100, 1000}) {
      const JournalHead head{g.operation_id, g.record_digest, step};
      auto [r, length] = linked(head, input(cancel_json(), R"(i\\\"d)", at, R"(o\\\"p)"));
      EXPECT_EQ(length, r.record_bytes().size()) << step << " " << at;
    }
  }
  const JournalHead head{g.operation_id, g.record_digest, 1};
  for (std::size_t n : {12200, 12287, 12288, 12289, 40000}) {
    const input::NormalizedInput big = input(R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal","delivery_id":"d",)"
                                      R"("attempt":0,"signal":{"signal_id":"s","payload":{"t":")" + std::string(n, 'x') +
                                      R"("}}}})",
                                      "big", 1, R"(o\\\"p)");
    auto [r, length] = linked(head, big);
    EXPECT_EQ(length, r.record_bytes().size()) << n;
  }
}

TEST(RecordLinking, RemedyAndPrepareToken) {
  EXPECT_EQ(checkpoint_required_fault("the journal tail already holds 2048 records; its hard limit is 2048"),
            (KernelFault{wire::FaultCode::CheckpointRequired,
                         "the journal tail already holds 2048 records; its hard limit is 2048; take a checkpoint "
                         "candidate, install and ack it, then retry this input unchanged \u2014 it was never accepted"}));
  const auto op = wire::OperationId::parse("op").value();
  EXPECT_EQ(make_prepare_token(op, 1, 3).value().text(), "op:prepare:1:3");
  const auto long_op = wire::OperationId::parse(std::string(245, 'o')).value();
  EXPECT_EQ(make_prepare_token(long_op, 0, 1).error().message, "prepare token is 257 bytes; the bound is 256");
}

TEST(EmissionAdmission, ChecksSupportIdentityKindAndLaunchTokens) {
  JournalView view;
  ASSERT_TRUE(commit_to_view(view, input(configure_json()), effects_step()).ok());
  ASSERT_TRUE(commit_to_view(view, input(kStartDynamic, "s"),
                             effects_step({effect("op:step:1:effect:0", preempt_json()),
                                           effect("op:step:1:effect:1", spawn_json({"l-old"}))}))
                  .ok());
  ASSERT_TRUE(commit_to_view(view, input(resolve_failed_json("op:step:1:effect:1"), "r"), effects_step()).ok());

  const std::vector<HostEffectKind> all = {HostEffectKind::PreemptTasks, HostEffectKind::SpawnTasks,
                                           HostEffectKind::LoadPayload, HostEffectKind::EvaluateMilestone};
  const auto pending_preempt = wire::EffectId::parse("op:step:1:effect:0").value();
  struct Case {
    std::vector<effect::KernelEffect> effects;
    std::optional<wire::EffectId> resolving;
    std::vector<HostEffectKind> supported;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, {}, "ok"},
      {{effect("n0", load_payload_json()), effect("n1", milestone_json())}, std::nullopt, all, "ok"},
      // Host support is checked first, also for an effect after an admitted one.
      {{effect("n0", load_payload_json()), effect("n1", milestone_json())},
       std::nullopt,
       {HostEffectKind::LoadPayload},
       "unsupported_effect: this operation's host does not declare support for evaluate_milestone effects, so effect n1 "
       "is refused before emission"},
      // Identity: pending, resolved long ago, or the one being resolved.
      {{effect("op:step:1:effect:0", load_payload_json())}, std::nullopt, all,
       "transaction_conflict: effect id op:step:1:effect:0 was already published; effect identity is minted once"},
      {{effect("op:step:1:effect:1", load_payload_json())}, std::nullopt, all,
       "transaction_conflict: effect id op:step:1:effect:1 was already published; effect identity is minted once"},
      {{effect("x", load_payload_json())}, wire::EffectId::parse("x").value(), all,
       "transaction_conflict: effect id x was already published; effect identity is minted once"},
      // One per kind: within the step, and against the journal unless it is the resolved one.
      {{effect("n0", load_payload_json()), effect("n1", load_payload_json())}, std::nullopt, all,
       "resource_limit_exceeded: a load_payload effect is already pending; resolve it before emitting another (\u00a715.3 "
       "admits at most one pending effect per kind)"},
      {{effect("n0", preempt_json())}, std::nullopt, all,
       "resource_limit_exceeded: a preempt_tasks effect is already pending; resolve it before emitting another "
       "(\u00a715.3 admits at most one pending effect per kind)"},
      {{effect("n0", preempt_json())}, pending_preempt, all, "ok"},
      // Launch tokens: published before, or twice in one effect.
      {{effect("n0", spawn_json({"l-new", "l-old"}))}, std::nullopt, all,
       "transaction_conflict: launch token l-old was already published; a re-launch reuses the committed token so the "
       "host's launch dedup stays exact"},
      {{effect("n0", spawn_json({"l-a", "l-a"}))}, std::nullopt, all,
       "transaction_conflict: launch token l-a was already published; a re-launch reuses the committed token so the "
       "host's launch dedup stays exact"},
      {{effect("n0", spawn_json({"l-a", "l-b"}))}, std::nullopt, all, "ok"},
  };
  for (const Case& c : cases) {
    auto r = admit_planned_effects(view, effects_step(c.effects), c.supported, c.resolving);
    EXPECT_EQ(r ? std::string("ok") : std::string(wire::fault_code_name(r.error().code)) + ": " + r.error().message,
              c.expected);
  }
  // The provider call: its successor may be published by the step that answers it, never
  // beside it, and never twice in one step.
  auto call = [](std::string_view id) {
    return effect::KernelEffect{wire::EffectId::parse(std::string(id)).value(), wire::InputId::parse("in").value(),
                        effect::EffectKind{context::CallProviderEffect{}}};
  };
  view.pending_effects.insert_or_assign(call("op:step:2:effect:0"));
  const std::vector<HostEffectKind> provider = {HostEffectKind::CallProvider};
  const auto answered = wire::EffectId::parse("op:step:2:effect:0").value();
  EXPECT_TRUE(admit_planned_effects(view, effects_step({call("op:step:3:effect:0")}), provider, answered).ok());
  EXPECT_EQ(admit_planned_effects(view, effects_step({call("op:step:3:effect:0")}), provider, std::nullopt).error().message,
            "a call_provider effect is already pending; resolve it before emitting another (\u00a715.3 admits at most one "
            "pending effect per kind)");
  EXPECT_EQ(admit_planned_effects(view, effects_step({call("op:step:3:effect:0"), call("op:step:3:effect:1")}), provider,
                                  answered)
                .error()
                .code,
            wire::FaultCode::ResourceLimitExceeded);

  // A terminal publishes nothing and always passes.
  EXPECT_TRUE(admit_planned_effects(view, failed_step(), {}, std::nullopt).ok());
}

// The per-input lists keep each entry as text under its key and list them by key bytes
// whatever order they arrived in: listed between arrivals (so that later entries are
// merged into an order already built), with keys replaced, copied halfway, and with an
// entry larger than a block.
TEST(EntryTextLog, ListsByKeyBytesWhateverTheArrivalOrder) {
  EntryTextLog log;
  std::map<std::string, std::string> expected;  // std::string orders by unsigned bytes, as the checkpoint does
  const auto listed = [](const EntryTextLog& l) {
    std::vector<std::string> texts;
    l.for_each_in_key_order([&](std::string_view text) { texts.emplace_back(text); });
    return texts;
  };
  const auto in_order = [](const std::map<std::string, std::string>& m) {
    std::vector<std::string> texts;
    for (const auto& [key, text] : m) texts.push_back(text);
    return texts;
  };
  std::uint64_t x = 7;
  std::optional<EntryTextLog> copy;
  std::map<std::string, std::string> copied;
  for (int i = 0; i < 3000; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::uint64_t n = (x >> 33) % 2500;  // about one arrival in six repeats a key
    const char* prefixes[] = {"i", "I", "\xc3\xa9", "i1", ""};
    const std::string key = prefixes[n % 5] + std::to_string(n);
    const std::string text = i == 1234 ? std::string(70000, 'x') : "{\"k\":\"" + key + "\",\"at\":" + std::to_string(i) + "}";
    log.insert_or_assign(key, text);
    expected[key] = text;
    if (i % 700 == 0) {
      EXPECT_EQ(listed(log), in_order(expected)) << "after " << i;
    }
    if (i == 1500) copy = log, copied = expected;
  }
  EXPECT_EQ(log.size(), expected.size());
  EXPECT_EQ(listed(log), in_order(expected));
  for (const auto& [key, text] : expected) EXPECT_EQ(log.find(key), std::optional<std::string_view>(text)) << key;
  EXPECT_FALSE(log.contains("absent"));
  EXPECT_EQ(log.find("absent"), std::nullopt);

  copy->insert_or_assign("i0", "replaced");
  copied["i0"] = "replaced";
  EXPECT_EQ(listed(*copy), in_order(copied));
  EXPECT_NE(log.find("i0"), std::optional<std::string_view>("replaced"));

  // A log moved from (a runtime's view replaced by a restore) is empty and takes entries again.
  EntryTextLog moved = std::move(*copy);
  EXPECT_EQ(listed(moved), in_order(copied));
  EXPECT_FALSE(copy->contains("i0"));
  copy->insert_or_assign("k", "t");
  EXPECT_EQ(listed(*copy), std::vector<std::string>{"t"});
}

// The typed lists write the bytes the canonical writer gives for their entries in key order,
// and read each entry back from its text.
TEST(EntryTextLog, TypedListsWriteTheCanonicalListAndReadEntriesBack) {
  KeyedEntries<state::AcceptedInputState> accepted;
  const auto digest = [](std::string_view text) { return wire::Digest::parse(std::string(text)).value(); };
  // The commit's own writer of an accepted input's text fills a second list the same way.
  KeyedEntries<state::AcceptedInputState> committed;
  for (std::string_view id : {"z", "\xc3\xa9", "a10", "Z", "a9", "a\"q", "a10", "m"}) {
    const std::uint64_t step = id == "m" ? UINT64_MAX : id.size();
    accepted.insert_or_assign({wire::InputId::parse(std::string(id)).value(), step, digest(std::string("sha256:") += id)});
    insert_accepted_input(committed, wire::InputId::parse(std::string(id)).value(), step,
                          digest(std::string("sha256:") += id));
  }
  std::string written;
  accepted.write_list(written);
  const std::vector<state::AcceptedInputState> ordered = accepted.in_key_order();
  EXPECT_EQ(written, wire::canonical_json_text(json::to_value(ordered)).value());
  std::string written_by_commit;
  committed.write_list(written_by_commit);
  EXPECT_EQ(written_by_commit, written);
  std::vector<std::string> ids;
  for (const auto& entry : ordered) ids.push_back(entry.input_id.text());
  EXPECT_EQ(ids, (std::vector<std::string>{"Z", "a\"q", "a10", "a9", "m", "z", "\xc3\xa9"}));
  EXPECT_EQ(accepted.at("a\"q").record_digest, digest("sha256:a\"q"));
  EXPECT_EQ(accepted.find("a9")->step_seq, 2u);
  EXPECT_FALSE(accepted.find("a1").has_value());

  // The other two lists, with a step past the exact integers and a replaced entry.
  KeyedEntries<state::ResolvedEffectState> resolved;
  KeyedEntries<state::LaunchTokenState> tokens;
  const std::uint64_t steps[] = {0, 9007199254740993ULL, UINT64_MAX, 7};
  const std::string_view texts[] = {"e\\1", "\xc3\xa9:2", "e\xe2\x80\xa8/", "e\\1"};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string id(texts[i]);
    resolved.insert_or_assign({wire::EffectId::parse(id).value(), digest("sha256:" + id), wire::InputId::parse("r" + id).value(),
                               steps[i]});
    tokens.insert_or_assign({state::make_launch_token(id).value(), steps[i]});
  }
  written.clear();
  resolved.write_list(written);
  EXPECT_EQ(written, wire::canonical_json_text(json::to_value(resolved.in_key_order())).value());
  EXPECT_EQ(resolved.at("e\\1").step_seq, 7u);
  written.clear();
  tokens.write_list(written);
  EXPECT_EQ(written, wire::canonical_json_text(json::to_value(tokens.in_key_order())).value());
  EXPECT_EQ(tokens.size(), 3u);
}

// A digest kept beside an entry reads back as the text it was given, whether the entry
// is listed or still waiting, in any order of attaching, computed ("sha256:" and lower-case
// hex, kept as bytes) or not; an absent key keeps nothing.
TEST(EntryTextLog, KeepsADigestBesideAnEntry) {
  EntryTextLog log;
  const auto digest = [](int n) { return wire::compute_digest(std::to_string(n)).text(); };
  for (int i = 0; i < 40; ++i) log.insert_or_assign("k" + std::to_string(i), "{\"id\":\"k" + std::to_string(i) + "\"}");
  std::string listed;
  log.append_in_key_order(listed);
  const std::string odd = "sha256:" + std::string(64, 'A');  // upper-case hex: kept as text
  EXPECT_TRUE(log.attach_digest("k20", digest(20)));
  EXPECT_TRUE(log.attach_digest("k21", odd));
  EXPECT_TRUE(log.attach_digest("k3", digest(3)));  // before the first attached entry
  EXPECT_TRUE(log.attach_digest("k39", "other"));
  EXPECT_TRUE(log.attach_digest("k39", digest(39)));  // replaced
  EXPECT_FALSE(log.attach_digest("absent", digest(1)));
  log.insert_or_assign("k40", "{}");
  EXPECT_TRUE(log.attach_digest("k40", digest(40)));
  log.insert_or_assign("k21", "{\"replaced\":1}");  // the text changes, the digest stays
  log.append_in_key_order(listed);
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"k20", digest(20)}, {"k21", odd},          {"k3", digest(3)},   {"k39", digest(39)},
      {"k40", digest(40)}, {"k4", std::nullopt}, {"k0", std::nullopt}, {"absent", std::nullopt}};
  for (const auto& [key, expected] : cases) EXPECT_EQ(log.attached_digest(key), expected) << key;
  EXPECT_EQ(log.attached_digests(), 5u);
  EXPECT_EQ(log.find("k21"), std::optional<std::string_view>("{\"replaced\":1}"));
}

}  // namespace
}  // namespace tc::transaction::journal_view_test
