// The context manager's small operations: knowledge references, payload handles, task
// updates, the tool-output preview and the knowledge upserts.
#include "context/manager.hpp"

#include <gtest/gtest.h>

#include "context/context_fixtures.hpp"

namespace tc::context::manager_test {
namespace {

using namespace testing;

// Builds a slot whose message is a System text message, with an optional key. Every other field
// keeps its default, so the use count starts at zero and nothing is pinned or marked.
KnowledgeSlot slot_with(std::string text, std::optional<std::string> key = std::nullopt) {
  KnowledgeSlot s;
  s.message = text_message(MessageRole::System, std::move(text));
  s.plain.key = std::move(key);
  return s;
}

// Each case gets its own manager holding one slot, then one user message is appended. A slot that
// the message references ends with one use, stamped with the reference step of that first append,
// which is 1.
TEST(ContextManager, KnowledgeReferencesByKeyAndSharedTerms) {
  struct Case {
    const char* name;
    KnowledgeSlot slot;
    std::string message;
    bool referenced;
  };
  // The key compares case-insensitively ("api" inside "API"), and a 2-byte key is expected never
  // to match. A one-term slot needs that term shared, and a two-term slot needs both: "deploy now"
  // shares only "deploy" with "deploy staging". The CJK case matches because both texts yield the
  // pair term "数据".
  const std::vector<Case> cases = {
      {"key of 3 bytes matches inside the text", slot_with("zzz", "api"), "use the API now", true},
      {"key of 2 bytes never matches", slot_with("zzz", "ap"), "use the ap now", false},
      {"one-term slot needs one shared term", slot_with("Config"), "the config file", true},
      {"two-term slot needs two shared terms", slot_with("deploy staging"), "deploy now", false},
      {"two shared terms reference", slot_with("deploy staging"), "deploy to staging", true},
      {"CJK pair term is shared", slot_with("数据"), "数据库", true},
      {"slot without terms only by key", slot_with("!!!"), "anything", false},
  };
  for (const Case& c : cases) {
    ContextManager m = fresh_manager();
    m.knowledge.push_back(c.slot);
    append_history_message(m, user(c.message), 3);
    EXPECT_EQ(m.knowledge[0].plain.use_count, c.referenced ? 1u : 0u) << c.name;
    EXPECT_EQ(m.knowledge[0].plain.last_used_step, c.referenced ? std::optional<std::uint64_t>(1) : std::nullopt) << c.name;
  }
}

// evict_at_boundary keeps the slot from being referenced even when both its key and its text equal
// the message.
TEST(ContextManager, EvictMarkedSlotIsNeverReferenced) {
  ContextManager m = fresh_manager();
  m.knowledge.push_back(slot_with("config", "config"));
  m.knowledge[0].plain.evict_at_boundary = true;
  append_history_message(m, user("config"), 1);
  EXPECT_EQ(m.knowledge[0].plain.use_count, 0u);
}

// Terms come out lower-cased, without duplicates and sorted. Punctuation and hyphens split words,
// and a single ASCII character still counts as a term. A run of CJK characters yields each
// adjacent pair plus the whole run.
TEST(ContextManager, ReferenceTermsLowerCaseAndPairCjk) {
  EXPECT_EQ(reference_terms("Config config"), std::vector<std::string>{"config"});
  EXPECT_EQ(reference_terms("数据库"), (std::vector<std::string>{"据库", "数据", "数据库"}));  // byte order
  EXPECT_EQ(reference_terms("a-b 3x"), (std::vector<std::string>{"3x", "a", "b"}));
  EXPECT_TRUE(reference_terms(" ,.; ").empty());
}

TEST(ContextManager, AppendRegistersToolResultsAndCountsEverything) {
  ContextManager m = fresh_manager();
  // The empty message yields no reference terms, but it is still appended, measured and counted in
  // the totals below.
  append_history_message(m, user(""), 0);  // no terms: still appended
  ContextMessage results{MessageRole::Tool,
                         Content(std::vector<ContentPart>{ToolResultPart{"c1", "alpha", false, std::nullopt},
                                                          ToolResultPart{"c2", "", false, std::nullopt}}),
                         {}};
  // One Tool message with two results registers one handle per result part, in part order. Ids
  // come from next_handle_id and each handle's source is its call id.
  append_history_message(m, results, 7);
  ASSERT_EQ(m.handles.size(), 2u);
  EXPECT_EQ(m.handles[0].id, 0u);
  EXPECT_EQ(m.handles[1].id, 1u);
  EXPECT_EQ(m.handles[1].plain.source, "c2");
  EXPECT_EQ(m.handles[1].plain.tokens, 1u);  // an empty output still counts 1
  EXPECT_TRUE(is_resident(m.handles[0].residency));
  // After both appends there are two messages and two ledger entries, with 0 + 7 = 7 tokens.
  // state_generation and knowledge_reference_step have each moved by one per append.
  EXPECT_EQ(m.plain.next_handle_id, 2u);
  EXPECT_EQ(m.history.messages.size(), 2u);
  EXPECT_EQ(m.history.measurements.size(), 2u);
  EXPECT_EQ(m.history.total_tokens, 7u);
  EXPECT_EQ(m.plain.state_generation, 2u);
  EXPECT_EQ(m.plain.knowledge_reference_step, 2u);
}

// A source that already has a handle gets the new residency and token count but keeps its kind,
// and its previous residency is returned. An unknown source gets a fresh handle with the next id,
// and no previous value is returned.
TEST(ContextManager, HandleResidencyReplacesOrCreates) {
  ContextManager m = fresh_manager();
  append_history_message(m, tool_result("c", "out"), 2);
  const auto previous = set_handle_residency(m, "c", PayloadHandleKind::MemoryPage, 9, PagedOutPayload{"r", "d", std::nullopt});
  ASSERT_TRUE(previous.has_value());
  EXPECT_TRUE(is_resident(*previous));
  EXPECT_EQ(m.handles[0].kind, PayloadHandleKind::ToolResult);  // the kind of an existing handle stays
  EXPECT_EQ(m.handles[0].plain.tokens, 9u);
  EXPECT_FALSE(set_handle_residency(m, "new", PayloadHandleKind::MemoryPage, 4, CollapsedPayload{}).has_value());
  EXPECT_EQ(m.handles.back().id, 1u);
  EXPECT_EQ(m.handles.back().kind, PayloadHandleKind::MemoryPage);
  // Switching the "new" handle from collapsed back to resident is expected to leave
  // state_generation where it was.
  const std::uint64_t gen = m.plain.state_generation;
  set_handle_residency(m, "new", PayloadHandleKind::MemoryPage, 4, ResidentPayload{});
  EXPECT_EQ(m.plain.state_generation, gen);

  // The residency goes into the object's "residency" member. An external payload is written as a
  // nested object with sorted members, and a collapsed one as a bare string. The second write
  // replaces the first.
  json::Json obj = json::Json::object();
  write_handle_residency(obj, ExternalPayload{"p", "d", 12});
  EXPECT_EQ(json::to_compact_json(obj), R"({"residency":{"external":{"digest":"d","original_size":12,"payload_ref":"p"}}})");
  write_handle_residency(obj, CollapsedPayload{});
  EXPECT_EQ(json::to_compact_json(obj), R"({"residency":"collapsed"})");
}

// Only the members set in the update change: plan steps start not done, and progress stays "p".
// Ten directives keep only the last eight, d3 to d10. An empty update leaves everything as it was,
// and neither call moves state_generation.
TEST(ContextManager, TaskUpdateReplacesGivenMembersOnly) {
  ContextManager m = fresh_manager();
  m.plain.task_state.directives = {"old"};
  m.plain.task_state.progress = "p";
  input::TaskUpdate u;
  u.plan = std::vector<std::string>{"a", "b"};
  u.directives = std::vector<std::string>{"d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10"};
  apply_task_update(m, u);
  EXPECT_EQ(m.plain.task_state.directives, (std::vector<std::string>{"d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10"}));
  EXPECT_EQ(m.plain.task_state.plan, (std::vector<PlanStep>{{"a", false}, {"b", false}}));
  EXPECT_EQ(m.plain.task_state.progress, "p");
  apply_task_update(m, input::TaskUpdate{});
  EXPECT_EQ(m.plain.task_state.directives.size(), 8u);
  EXPECT_EQ(m.plain.state_generation, 0u);
}

// Even a 100-byte output gets the ellipsis and the marker, which reports 0 bytes omitted. Text
// already marked for the same call id comes back unchanged, with or without a trailing CRLF. A
// different call id marks it again.
TEST(ContextManager, ToolOutputPreview) {
  const std::string hundred(100, 'x');
  const std::string marked = truncate_tool_output_preview(hundred, "c");
  EXPECT_EQ(marked, hundred +
                        "\xE2\x80\xA6\n[Output truncated: 0 bytes omitted. Call the read_result tool with call_id \"c\" "
                        "to re-read the full result.]");
  EXPECT_EQ(truncate_tool_output_preview(marked, "c"), marked);
  EXPECT_EQ(truncate_tool_output_preview(marked + "\r\n", "c"), marked + "\r\n");
  EXPECT_NE(truncate_tool_output_preview(marked, "d"), marked);

  // 159 ASCII bytes then a 3-byte character: the cut moves back to byte 159.
  const std::string long_text = std::string(159, 'a') + "\xE2\x82\xAC" + std::string(40, 'b');
  // The text is 159 + 3 + 40 = 202 bytes. The cut cannot split the 3-byte character, so 159 bytes
  // stay and 202 - 159 = 43 are reported omitted.
  const std::string preview = truncate_tool_output_preview(long_text, "k");
  EXPECT_EQ(preview.substr(0, 159), std::string(159, 'a'));
  EXPECT_EQ(preview.substr(159, 3), "\xE2\x80\xA6");
  EXPECT_NE(preview.find("[Output truncated: 43 bytes omitted."), std::string::npos);
}

TEST(ContextManager, KnowledgeUpsertsKeepTheTotalExact) {
  ContextManager m = fresh_manager();
  // New keys take the next slot index, 0 then 1, and add their tokens to the total: 10 + 5 = 15.
  EXPECT_EQ(upsert_knowledge_entry(m, "user:a", "first", 10, false), 0u);
  EXPECT_EQ(upsert_knowledge_entry(m, "user:b", "other", 5, false), 1u);
  EXPECT_EQ(m.knowledge_tokens, 15u);

  // Same key: the body waits as pending; the total counts only current bodies.
  EXPECT_TRUE(mark_knowledge_entry_for_eviction(m, "user:a"));
  // Upserting a key whose slot is marked stores the new body as pending, pins the slot and clears
  // its eviction mark. knowledge_tokens counts only current bodies, so it stays 15.
  EXPECT_EQ(upsert_knowledge_entry(m, "user:a", "second", 30, true), 0u);
  EXPECT_EQ(m.knowledge_tokens, 15u);
  ASSERT_TRUE(m.knowledge[0].pending.has_value());
  EXPECT_EQ(m.knowledge[0].pending->tokens, 30u);
  EXPECT_TRUE(m.knowledge[0].plain.pinned);
  EXPECT_FALSE(m.knowledge[0].plain.evict_at_boundary);

  // Restore-style replacement applies to the slot of the key, not the last slot.
  EXPECT_EQ(upsert_knowledge_slot(m, text_message(MessageRole::User, "now"), std::string("user:a"), 4, false), 0u);
  // The slot of "user:a" is replaced directly and its pending body dropped. The total becomes 15 -
  // 10 + 4 = 9, and the slot count stays two.
  EXPECT_EQ(m.knowledge_tokens, 9u);
  EXPECT_EQ(m.knowledge[0].plain.tokens, 4u);
  EXPECT_FALSE(m.knowledge[0].pending.has_value());
  EXPECT_EQ(m.knowledge.size(), 2u);

  EXPECT_TRUE(mark_knowledge_entry_for_eviction(m, "user:b"));
  EXPECT_TRUE(m.knowledge[1].plain.evict_at_boundary);
  // Marking a key that no slot holds reports false.
  EXPECT_FALSE(mark_knowledge_entry_for_eviction(m, "user:zzz"));

  seed_knowledge_entries(m, {input::KnowledgeEntry{"hello", std::string("user:b"), std::nullopt, true},
                             input::KnowledgeEntry{"x", std::nullopt, 3u, false}});
  // Seeding "user:b" replaces slot 1, and its body is counted by the manager's counter because no
  // token count is given. The unkeyed entry is appended with its own 3 tokens, so the total is
  // slot 0's 4 plus both.
  EXPECT_EQ(m.knowledge.size(), 3u);
  EXPECT_EQ(m.knowledge[1].plain.tokens, m.counter().count("hello"));
  EXPECT_EQ(m.knowledge_tokens, 4u + m.knowledge[1].plain.tokens + 3u);
  EXPECT_EQ(m.plain.state_generation, 2u);
}

}  // namespace
}  // namespace tc::context::manager_test
