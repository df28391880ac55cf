// Context assembly: entries and their identifiers, selections, pressure, determinism, the
// cache prefix and serialisation failures.
#include "context/assembly.hpp"

#include <gtest/gtest.h>

#include "context/context_fixtures.hpp"
#include "context/formats/digests.hpp"
#include "context/measurement.hpp"
#include "context/execution_json.hpp"
#include "context/handle_digest.hpp"
#include "json/writer.hpp"

namespace tc::context::assembly_test {
namespace {

using namespace testing;

// A fixed, well-formed content digest, passed to every assembly in this file.
ContentDigest policy() {
  return wire::parse_content_digest("sha256:" + std::string(64, 'a')).value();
}

// Every test assembles with the same operation, step id, step number and policy digest, so
// candidates from equal managers can be compared directly.
Result<AssembledContext, ContextError> assemble(const ContextManager& m) {
  return assemble_context_candidate(m, "op-1", "op-1:step:3", 3, policy());
}

// A fresh manager still yields one state entry, for the task state; its id embeds the task-state
// digest. That entry is omitted as an empty projection, so no state turn is rendered and there is
// no cache prefix.
TEST(ContextAssembly, EmptyContext) {
  const ContextManager m = fresh_manager();
  auto a = assemble(m);
  ASSERT_TRUE(a.ok());
  const ContextCandidate& c = a->candidate;
  EXPECT_EQ(c.schema, "context/v1");
  EXPECT_EQ(c.step_id, "op-1:step:3");
  EXPECT_TRUE(c.state.system.empty() && c.state.knowledge.empty() && c.state.history.empty());
  ASSERT_EQ(c.state.state.size(), 1u);
  EXPECT_EQ(c.state.state[0].entry_id, "state:task_state:" + c.state.task_state.text());
  ASSERT_EQ(c.selections.size(), 1u);
  EXPECT_EQ(c.selections[0], (ContextSelection{c.state.state[0].entry_id, ContextSelectionAction::Omit,
                                               "empty_state_projection"}));
  EXPECT_FALSE(a->rendered.state_turn.has_value());
  EXPECT_FALSE(c.cache_prefix.has_value());
  EXPECT_EQ(c.pressure_ppm, 0u);
  EXPECT_EQ(c.input_budget_tokens, 100000u);
  // The stored state digest must match the digest recomputed from the candidate's own state.
  EXPECT_EQ(c.state.digest.text(), digest_context_state(c.state).value());
}

// Pressure is ppm of tokens against the window, and observed input tokens replace the history
// total when present. 2 of 3 gives 666667; 1 of 2000000 gives 1 rather than 0; 25 of 10 caps at
// 1000000; observed 10 of 100 gives 100000 despite 90 in history; a zero window gives 0.
TEST(ContextAssembly, PressureFromUsedOrObservedTokens) {
  struct Case {
    std::uint32_t window;
    std::uint32_t history_total;
    std::optional<std::uint32_t> observed;
    std::uint32_t ppm;
  };
  const std::vector<Case> cases = {
      {3, 2, std::nullopt, 666667}, {2000000, 1, std::nullopt, 1}, {10, 25, std::nullopt, 1000000},
      {100, 90, 10u, 100000},       {0, 5, 3u, 0},
  };
  for (const Case& c : cases) {
    ContextManager m = fresh_manager(c.window);
    m.history.total_tokens = c.history_total;
    m.plain.last_observed_input_tokens = c.observed;
    EXPECT_EQ(context_pressure_ppm(m), c.ppm) << c.window << " " << c.history_total;
  }
  ContextManager m = fresh_manager(1000);
  m.plain.task_state.goal = "g";
  // 4000000000 + 4000000000 overflows 32 bits, so the used-token count saturates at 4294967295
  // instead of wrapping.
  m.system.total_tokens = 4000000000u;
  m.knowledge_tokens = 4000000000u;
  EXPECT_EQ(used_context_tokens(m), 4294967295u);
  // With usage saturated and 1200 tokens of overhead and reserve against a 1000-token window, the
  // input budget floors at 0.
  m.prompt_overhead_tokens = 600;
  m.output_reserve_tokens = 600;
  EXPECT_EQ(context_input_budget(m), 0u);
}

// Builds a manager with every entry source: a text system message and a parts-based one, keyed and
// unkeyed knowledge, four history messages (the first and last identical) that include a tool call
// and its result, a task goal, and two queued prompts, one of them empty.
ContextManager mixed_context() {
  ContextManager m = fresh_manager();
  m.system.messages.push_back(text_message(MessageRole::System, "You are careful."));
  m.system.messages.push_back(ContextMessage{MessageRole::System, Content(std::vector<ContentPart>{TextPart{"p"}}), {}});
  upsert_knowledge_entry(m, "user:name", "The user is Ada.", 6, true);
  m.knowledge.push_back(unkeyed_knowledge("loose", 2));
  append_history_message(m, user("same"), 2);
  append_history_message(m, assistant_calling("", {"c1"}), 1);
  append_history_message(m, tool_result("c1", "result"), 3);
  append_history_message(m, user("same"), 2);
  m.plain.task_state.goal = "answer";
  queue_context_prompt(m, "notice");
  queue_context_prompt(m, "");
  return m;
}

TEST(ContextAssembly, EntriesAndSelections) {
  const ContextManager m = mixed_context();
  auto a = assemble(m);
  ASSERT_TRUE(a.ok()) << a.error().to_string();
  const ContextCandidate& c = a->candidate;
  EXPECT_EQ(c.state.generation, m.plain.state_generation);
  // Knowledge ids are the slot index, then the key or "unkeyed", then the content digest.
  EXPECT_EQ(c.state.knowledge[1].entry_id, "knowledge:1:unkeyed:" + c.state.knowledge[1].content_digest.text());
  EXPECT_EQ(c.state.knowledge[0].entry_id.rfind("knowledge:0:user:name:sha256:", 0), 0u);
  EXPECT_EQ(c.state.history[0].entry_id, "history:0:" + c.state.history[0].content_digest.text());
  // The identical first and last messages share a content digest. Their ids still differ, because
  // each history id begins with the ordinal.
  EXPECT_EQ(c.state.history[0].content_digest, c.state.history[3].content_digest);
  EXPECT_NE(c.state.history[0].entry_id, c.state.history[3].entry_id);
  EXPECT_EQ(c.state.history[3].ordinal, 3u);
  ASSERT_EQ(c.state.state.size(), 3u);
  // Both queued prompts, the empty one included, become signals and state entries.
  EXPECT_EQ(c.state.signals.size(), 2u);
  EXPECT_EQ(c.state.state[1].entry_id, "signal:0:" + c.state.signals[0].text());
  EXPECT_EQ(c.state.state[1].source, ContextEntrySource::Signal);

  std::vector<std::pair<ContextSelectionAction, std::string>> picks;
  for (const auto& s : c.selections) picks.emplace_back(s.action, s.reason);
  using A = ContextSelectionAction;
  // The eleven selections follow entry order: two system, two knowledge, four history and three
  // state entries. The parts-based system message is omitted as non-text, and one state entry is
  // omitted as empty.
  EXPECT_EQ(picks, (std::vector<std::pair<A, std::string>>{
                       {A::Include, "stable_partition"},
                       {A::Omit, "non_text_system_projection"},
                       {A::Include, "stable_partition"},
                       {A::Include, "stable_partition"},
                       {A::Include, "history_rendered"},
                       {A::Include, "history_rendered"},
                       {A::Include, "history_rendered"},
                       {A::Include, "history_rendered"},
                       {A::Include, "volatile_state_turn"},
                       {A::Include, "volatile_state_turn"},
                       {A::Omit, "empty_state_projection"},
                   }));
  EXPECT_EQ(c.selections[4].entry_id, c.state.history[0].entry_id);
}

// Two assemblies of one manager are compared as written JSON bytes and as rendered output.
TEST(ContextAssembly, SameStateGivesByteIdenticalCandidates) {
  const ContextManager m = mixed_context();
  auto first = assemble(m);
  auto second = assemble(m);
  ASSERT_TRUE(first.ok() && second.ok());
  json::CompactWriter w1, w2;
  w1.begin_object();
  write_context_candidate_json(w1, first->candidate);
  w1.end_object();
  w2.begin_object();
  write_context_candidate_json(w2, second->candidate);
  w2.end_object();
  EXPECT_EQ(w1.text(), w2.text());
  EXPECT_EQ(first->rendered, second->rendered);

  // Every digest moves with what it covers.
  ContextManager changed = m;
  // This flag feeds only the runtime inputs. Flipping it must change that digest and leave the
  // rendered snapshot and state digest untouched.
  changed.plain.knowledge_budget_warned = true;
  auto third = assemble(changed);
  ASSERT_TRUE(third.ok());
  EXPECT_NE(third->candidate.runtime_inputs, first->candidate.runtime_inputs);
  EXPECT_EQ(third->candidate.rendered_snapshot, first->candidate.rendered_snapshot);
  EXPECT_EQ(third->candidate.state.digest, first->candidate.state.digest);
}

// The runtime inputs' digest, written as text, equals the digest of their whole value:
// [{"handles"}, system ledger, history ledger, knowledge slots, reference step, warned,
// frozen length], over every measurement source and a knowledge slot with a pending swap.
TEST(ContextAssembly, RuntimeInputsEqualTheirWholeValue) {
  ContextManager m = mixed_context();
  const MeasurementSource sources[] = {NativeMeasurement{"prov\"ider"}, LocalExactMeasurement{"cl100k"},
                                       PostflightMeasurement{}, HeuristicMeasurement{}, HostProvidedMeasurement{}};
  for (std::size_t i = 0; i < m.history.measurements.size(); ++i) {
    // Cycles the five sources and three confidence values across the history ledger.
    m.history.measurements.mut(i).source = sources[i % 5];
    m.history.measurements.mut(i).confidence = static_cast<MeasurementConfidence>(i % 3);
  }
  m.system.measurements.push_back(TokenMeasurement{"fp-\xC3\xA9", 7, sources[0], MeasurementConfidence::Exact});
  // Gives slot 1 a pending swap and a last-used step, so those fields are non-null in the expected
  // value.
  m.knowledge[1].pending = PendingKnowledge{text_message(MessageRole::System, "later"), 4};
  m.knowledge[1].plain.last_used_step = 9;
  m.plain.knowledge_reference_step = 12;
  m.plain.frozen_history_len = 2;
  auto a = assemble(m);
  ASSERT_TRUE(a.ok()) << a.error().to_string();

  json::Json handles = json::Json::array();
  for (const PayloadHandle& h : m.handles) handles.push(payload_handle_value(h));
  json::Json first = json::Json::object();
  first.set("handles", std::move(handles));
  json::Json slots = json::Json::array();
  for (const KnowledgeSlot& slot : m.knowledge) {
    json::Json v = json::Json::array();
    // Each slot is written in this order: key or null, pinned, evict-at-boundary, pending swap as
    // [content digest, tokens] or null, use count, last-used step or null, and tokens.
    v.push(slot.plain.key ? json::Json(*slot.plain.key) : json::Json(nullptr));
    v.push(json::Json(slot.plain.pinned));
    v.push(json::Json(slot.plain.evict_at_boundary));
    if (slot.pending) {
      json::Json pending = json::Json::array();
      pending.push(json::Json(digest_context_value(content_to_execution_json(slot.pending->message, m.handles)).value()));
      pending.push(json::Json::u64(slot.pending->tokens));
      v.push(std::move(pending));
    } else {
      v.push(json::Json(nullptr));
    }
    v.push(json::Json::u64(slot.plain.use_count));
    v.push(slot.plain.last_used_step ? json::Json::u64(*slot.plain.last_used_step) : json::Json(nullptr));
    v.push(json::Json::u64(slot.plain.tokens));
    slots.push(std::move(v));
  }
  json::Json whole = json::Json::array();
  whole.push(std::move(first));
  whole.push(write_token_measurements(m.system.measurements));
  whole.push(write_token_measurements(m.history.measurements));
  whole.push(std::move(slots));
  whole.push(json::Json::u64(m.plain.knowledge_reference_step));
  whole.push(json::Json(m.plain.knowledge_budget_warned));
  whole.push(json::Json::u64(m.plain.frozen_history_len));
  // The candidate carries the digest as text, and it must equal the digest of the value built by
  // hand.
  EXPECT_EQ(a->candidate.runtime_inputs.text(), digest_context_value(whole).value());
}

// With three history messages frozen, the cache prefix covers three entries. Its digest is over
// [stable system text, knowledge system text, the first three rendered turns as projection JSON].
TEST(ContextAssembly, CachePrefixFollowsTheFrozenPrefix) {
  ContextManager m = mixed_context();
  m.plain.frozen_history_len = 3;
  auto a = assemble(m);
  ASSERT_TRUE(a.ok());
  ASSERT_EQ(a->rendered.frozen_prefix_len, 3u);
  ASSERT_TRUE(a->candidate.cache_prefix.has_value());
  EXPECT_EQ(a->candidate.cache_prefix->entries, 3u);
  json::Json prefix = json::Json::array();
  prefix.push(json::Json(a->rendered.system_stable));
  prefix.push(json::Json(a->rendered.system_knowledge));
  json::Json turns = json::Json::array();
  for (std::size_t i = 0; i < 3; ++i) turns.push(message_to_projection_json(a->rendered.turns[i]));
  prefix.push(std::move(turns));
  EXPECT_EQ(a->candidate.cache_prefix->digest.text(), digest_context_value(prefix).value());
}

TEST(ContextAssembly, UnserialisableArgumentsFailTheAssembly) {
  ContextManager m = fresh_manager();
  ContextMessage call = assistant_calling("", {});
  // An argument integer that the canonical writer rejects, as the expected message shows.
  call.tool_calls.push_back(CoreToolCall{"c", "t", json::Json::u64(9007199254740993ull)});
  append_history_message(m, call, 1);
  auto a = assemble(m);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().kind, ContextError::Kind::SerializationFailed);
  // rfind at position 0 works as a starts-with check on the error text.
  EXPECT_EQ(a.error().to_string().rfind(
                "context canonical value could not be serialized: kernel record rejected: integer 9007199254740993", 0),
            0u);
}

}  // namespace
}  // namespace tc::context::assembly_test
