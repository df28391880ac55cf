/*
 * Tests the two readers of a list of context selections against each other. The text family parses
 * JSON text directly, and the content family reads JSON content that has already been parsed. An
 * entry is either an object with entry_id, action and reason in any order, or a three-element
 * array in that order. Its action is either a string or a single-key map whose value is unit. The
 * tests check which forms both families accept, the exact refusal messages they share, the cases
 * where their messages differ, and the member order of the two writers.
 */
#include <gtest/gtest.h>

#include "context/formats/selection.hpp"
#include "context_formats/helpers.hpp"

namespace selection_test {
namespace {

using namespace tc::context;
using ctxtest::message_of;

// Both wrappers go through the shared helpers, so the results and messages of the two families
// compare directly.
auto parse_sel(std::string_view t) { return ctxtest::parse_doc(t, parse_context_selections); }
auto read_sel(std::string_view t) { return ctxtest::read_doc(t, read_context_selections); }

TEST(ContextSelections, BothFamiliesAcceptTheSameForms) {
  const char* text =
      R"([{"reason":"history_rendered","action":"include","entry_id":"h1"},)"
      R"(["h2","page_out","history_payload_paged_out"],)"
      R"({"entry_id":"","action":{"omit":null},"reason":""}])";
  std::vector<ContextSelection> want = {
      {"h1", ContextSelectionAction::Include, "history_rendered"},
      {"h2", ContextSelectionAction::PageOut, "history_payload_paged_out"},
      {"", ContextSelectionAction::Omit, ""},
  };
  auto a = parse_sel(text);
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(*a, want);
  auto b = read_sel(text);
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ(*b, want);
  // "[]" parses to an empty list rather than being refused.
  EXPECT_TRUE(parse_sel("[]") && parse_sel("[]")->empty());
  // A repeated entry is not the reader's concern.
  EXPECT_TRUE(parse_sel(R"([["a","omit","x"],["a","omit","x"]])"));
}

TEST(ContextSelections, RefusalsOfBothFamilies) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Each message must come out word for word from both families.
  const Case cases[] = {
      {"{}", "invalid type: map, expected a sequence"},
      {"[1]", "invalid type: integer `1`, expected struct ContextSelection"},
      {R"([{"entry_id":"a","action":"Include","reason":"r"}])",
       "unknown variant `Include`, expected one of `include`, `excerpt`, `collapse`, `page_out`, `omit`"},
      {R"([{"entry_id":"a","action":"omit","reason":"r","note":1}])",
       "unknown field `note`, expected one of `entry_id`, `action`, `reason`"},
      {R"([{"entry_id":"a","action":"omit"}])", "missing field `reason`"},
      {R"([{"action":"omit"}])", "missing field `entry_id`"},
      {R"([{"entry_id":"a","action":"omit","action":"omit","reason":"r"}])", "duplicate field `action`"},
      {R"([["a","omit"]])", "invalid length 2, expected struct ContextSelection with 3 elements"},
      {R"([{"entry_id":7,"action":"omit","reason":"r"}])", "invalid type: integer `7`, expected a string"},
      {R"([{"entry_id":"a","action":{"omit":1},"reason":"r"}])", "invalid type: integer `1`, expected unit"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(parse_sel(c.text)), c.message) << c.text;
    EXPECT_EQ(message_of(read_sel(c.text)), c.message) << c.text;
  }
}

TEST(ContextSelections, WhereTheFamiliesDiffer) {
  struct Case {
    const char* text;
    const char* from_text;
    const char* from_content;
  };
  // An empty from_content means the content family accepts that text, as the read just after the
  // loop confirms for the {"include":{}} action. In positional arrays, the text family answers
  // "expected value" for any action that is neither a string nor a map with a unit value. The
  // content family instead names the type it found.
  const Case cases[] = {
      {R"([["a","omit","r","x"]])", "trailing characters", "invalid length 4, expected 3 elements in sequence"},
      {R"([["a",{"include":{}},"r"]])", "invalid type: map, expected unit", ""},
      {R"([["a",{},"r"]])", "expected value", "invalid value: map, expected map with a single key"},
      {R"([["a",{"omit":null,"include":null},"r"]])", "expected value",
       "invalid value: map, expected map with a single key"},
      {R"([["a",3,"r"]])", "expected value", "invalid type: integer `3`, expected string or map"},
      {R"([["a",null,"r"]])", "expected value", "invalid type: null, expected string or map"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(parse_sel(c.text)), c.from_text) << c.text;
    EXPECT_EQ(message_of(read_sel(c.text)), c.from_content) << c.text;
  }
  auto inc = read_sel(R"([["a",{"include":{}},"r"]])");
  ASSERT_TRUE(inc);
  EXPECT_EQ((*inc)[0].action, ContextSelectionAction::Include);
}

TEST(ContextSelections, TextErrorsCarryThePosition) {
  auto r = parse_sel("[\n  [\"a\", 3, \"r\"]]");
  EXPECT_EQ(ctxtest::error_of(r), "expected value at line 2 column 9");
}

// The value built by context_selection_to_json prints its keys sorted: action, entry_id, reason.
// to_compact on the struct keeps the field order entry_id, action, reason. Both escape the quote
// inside the id.
TEST(ContextSelections, ValueFormSortsKeys) {
  EXPECT_EQ(tc::json::to_compact_json(context_selection_to_json({"e\"1", ContextSelectionAction::Collapse, "r"})),
            R"({"action":"collapse","entry_id":"e\"1","reason":"r"})");
  EXPECT_EQ(tc::json::to_compact(ContextSelection{"e", ContextSelectionAction::Excerpt, "r"}),
            R"({"entry_id":"e","action":"excerpt","reason":"r"})");
}

}  // namespace
}  // namespace selection_test
