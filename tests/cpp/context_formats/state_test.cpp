/*
 * Tests the context state document through both reader families: parsing JSON text and reading
 * parsed content. state_doc builds test texts from a fixed, valid set of nine members, where each
 * change replaces a member, removes it, or appends a new one. The tests cover a round trip with
 * awkward characters, keys in any order with digests lowered to lowercase, the refusals both
 * families share with their exact messages, the positional nine-element array form and where the
 * families differ on it, and the separators written by the entry-list writer.
 */
#include <gtest/gtest.h>

#include "context/formats/state.hpp"
#include "context_formats/fixtures.hpp"
#include "context_formats/helpers.hpp"

namespace state_test {
namespace {

using namespace tc::context;
using ctxtest::digest_of;
using ctxtest::message_of;

auto parse_state(std::string_view t) { return ctxtest::parse_doc(t, parse_context_state); }
auto read_state(std::string_view t) { return ctxtest::read_doc(t, read_context_state); }

// Writes the whole state document, braces included.
std::string state_text(const ContextState& s) {
  tc::json::CompactWriter w;
  write_context_state_json(w, s);
  return w.take();
}

// A state document with members replaced (an empty value removes the member), members
// not in the state appended, in the order given.
std::string state_doc(std::vector<std::pair<std::string, std::string>> changes) {
  // d1 is "sha256:" followed by 64 '1' characters, the same shape the lowering test below checks
  // with 'a'.
  std::string d1 = digest_of('1');
  std::vector<std::pair<std::string, std::string>> members = {
      {"schema", R"("context/v1")"},
      {"generation", "3"},
      {"system", "[]"},
      {"knowledge", "[]"},
      {"history", R"([{"entry_id":"h","content_digest":")" + d1 + R"(","source":"history","ordinal":0}])"},
      {"state", "[]"},
      {"task_state", "\"" + d1 + "\""},
      {"signals", "[]"},
      {"digest", "\"" + d1 + "\""},
  };
  // Each change replaces the first member that has its key; a key that is not present yet is
  // appended at the end.
  for (auto& [k, v] : changes) {
    bool found = false;
    for (auto& m : members)
      if (m.first == k && !found) { m.second = v; found = true; }
    if (!found) members.emplace_back(k, v);
  }
  std::string out = "{";
  for (auto& [k, v] : members) {
    // An empty value drops the member. For example, state_with("task_state", "") yields a document
    // with no task_state at all, which is how the missing-field cases are built.
    if (v.empty()) continue;
    // A size over 1 means a member already follows the "{", so commas fall only between members.
    if (out.size() > 1) out += ",";
    out += "\"" + k + "\":" + v;
  }
  return out + "}";
}
std::string state_with(std::string member, std::string value) { return state_doc({{member, value}}); }

TEST(ContextState, RoundTripsThroughBothFamilies) {
  ContextState s = ctxtest::sample_state();
  s.system[0].entry_id = "q\"b\\n\nc\x01" "\x7f" "é";
  std::string text = state_text(s);
  EXPECT_NE(text.find(R"("entry_id":"q\"b\\n\nc\u0001)" "\x7f" "é\""), std::string::npos) << text;
  auto a = parse_state(text);
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(*a, s);
  auto b = read_state(text);
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ(*b, s);
  // Writing the parsed state reproduces the input byte for byte.
  EXPECT_EQ(state_text(*a), text);
  // The value form carries the same members.
  auto c = tc::json::read_value<ContextState>(context_state_to_json(s));
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, s);
}

TEST(ContextState, KeyOrderIsFreeAndDigestsAreLowered) {
  // Uppercase hex digits; the reader stores them in lowercase.
  std::string upper = "sha256:" + std::string(64, 'A');
  std::string text = R"({"digest":")" + upper + R"(","signals":[")" + upper +
                     R"("],"task_state":")" + upper +
                     R"(","state":[],"history":[],"knowledge":[],"system":[],"generation":18446744073709551615,"schema":""})";
  for (auto r : {parse_state(text), read_state(text)}) {
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->digest.text(), digest_of('a'));
    EXPECT_EQ(r->signals.at(0).text(), digest_of('a'));
    EXPECT_EQ(r->generation, 18446744073709551615u);
    // No 'A' survives in the output, so every digest was stored lowered, not just compared
    // loosely.
    EXPECT_EQ(state_text(*r).find('A'), std::string::npos);
  }
}

TEST(ContextState, RefusalsOfBothFamilies) {
  std::string d1 = digest_of('1');
  // Builds a one-entry history list whose source and ordinal are inserted as raw JSON text.
  auto entry = [&](std::string_view source, std::string_view ordinal) {
    return R"([{"entry_id":"h","content_digest":")" + d1 + R"(","source":)" + std::string(source) +
           R"(,"ordinal":)" + std::string(ordinal) + "}]";
  };
  struct Case {
    std::string text;
    std::string message;
  };
  // The duplicate case cuts the closing brace off a complete document and appends a second digest
  // member. 4294967296 is 2^32, one past the largest u32. 1e3 is reported as the float 1000.0.
  // Only the "sha256:" prefix is accepted in lowercase. d1 is 71 characters long, so substr(0, 70)
  // is one hex digit short, and d1 + "0" is one too long.
  const Case cases[] = {
      {state_with("task_state", ""), "missing field `task_state`"},
      {state_doc({{"digest", ""}, {"generation", ""}}), "missing field `generation`"},
      {state_with("digest", "\"" + d1 + "\"").substr(0, state_with("digest", "\"" + d1 + "\"").size() - 1) +
           ",\"digest\":\"" + d1 + "\"}",
       "duplicate field `digest`"},
      {state_with("extra", "1"),
       "unknown field `extra`, expected one of `schema`, `generation`, `system`, `knowledge`, `history`, `state`, "
       "`task_state`, `signals`, `digest`"},
      {state_with("generation", "-1"), "invalid value: integer `-1`, expected u64"},
      {state_with("generation", "1.0"), "invalid type: floating point `1.0`, expected u64"},
      {state_with("generation", "1e3"), "invalid type: floating point `1000.0`, expected u64"},
      {state_with("generation", R"("1")"), "invalid type: string \"1\", expected u64"},
      {state_with("history", entry(R"("history")", "4294967296")), "invalid value: integer `4294967296`, expected u32"},
      {state_with("history", entry(R"("System")", "0")),
       "unknown variant `System`, expected one of `system`, `knowledge`, `history`, `state`, `signal`"},
      {state_with("history", R"([{"entry_id":"h","content_digest":")" + d1 +
                                 R"(","source":"history","ordinal":0,"x":1}])"),
       "unknown field `x`, expected one of `entry_id`, `content_digest`, `source`, `ordinal`"},
      {state_with("task_state", R"("SHA256:)" + std::string(64, '1') + "\""),
       "invalid content digest: SHA256:" + std::string(64, '1')},
      {state_with("task_state", "\"" + d1.substr(0, 70) + "\""), "invalid content digest: " + d1.substr(0, 70)},
      {state_with("digest", "\"" + d1 + "0\""), "invalid content digest: " + d1 + "0"},
      {state_with("signals", R"(["x"])"), "invalid content digest: x"},
      {state_with("signals", "[1]"), "invalid type: integer `1`, expected a string"},
      {state_with("system", "null"), "invalid type: null, expected a sequence"},
      {R"("state")", "invalid type: string \"state\", expected struct ContextState"},
      {R"(["s",1,[],[],[],[],")" + d1 + R"(",[]])", "invalid length 8, expected struct ContextState with 9 elements"},
      {state_with("history", R"([["h",")" + d1 + R"(","history"]])"),
       "invalid length 3, expected struct ContextEntryRef with 4 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(parse_state(c.text)), c.message) << c.text;
    EXPECT_EQ(message_of(read_state(c.text)), c.message) << c.text;
  }
}

TEST(ContextState, PositionalFormAndFamilyDifferences) {
  std::string d1 = digest_of('1');
  // The positional form lists the members in the order schema, generation, system, knowledge,
  // history, state, task_state, signals, digest.
  std::string nine = R"(["",0,[],[],[],[],")" + d1 + R"(",[],")" + d1 + R"("])";
  EXPECT_TRUE(parse_state(nine));
  EXPECT_TRUE(read_state(nine));
  // Replaces the final ']' with ",1]", so the array holds ten elements.
  std::string ten = nine.substr(0, nine.size() - 1) + ",1]";
  // The text family stops after nine elements and reports what is left over, while the content
  // family counts the whole array.
  EXPECT_EQ(message_of(parse_state(ten)), "trailing characters");
  EXPECT_EQ(message_of(read_state(ten)), "invalid length 10, expected 9 elements in sequence");

  auto with_source = [&](std::string_view source) {
    // A system list with one positional entry whose source is inserted as raw JSON text.
    return state_with("system", R"([[ "e",")" + d1 + "\"," + std::string(source) + ",0]]");
  };
  // The text family accepts the map form of a source only with a null value, and reads it as
  // History.
  auto object_null = parse_state(with_source(R"({"history":null})"));
  ASSERT_TRUE(object_null);
  EXPECT_EQ(object_null->system[0].source, ContextEntrySource::History);
  // The content family accepts an empty map as the unit value; the text family refuses the same
  // text on the next line.
  EXPECT_TRUE(read_state(with_source(R"({"history":{}})")));
  EXPECT_EQ(message_of(parse_state(with_source(R"({"history":{}})"))), "invalid type: map, expected unit");
  EXPECT_EQ(message_of(parse_state(with_source("3"))), "expected value");
  EXPECT_EQ(message_of(read_state(with_source("3"))), "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(message_of(read_state(with_source("{}"))), "invalid value: map, expected map with a single key");
  // A signal entry in the system list, an empty entry id and another schema are all read.
  auto loose = parse_state(with_source(R"("signal")"));
  // Only acceptance is checked; the source read for "signal" is not compared.
  ASSERT_TRUE(loose);
}

// Each call writes a named member inside an object that is already open, adding a comma before
// every member after the first; an empty list is written as [].
TEST(ContextState, EntryListWriterSeparatesMembers) {
  tc::json::CompactWriter w;
  w.begin_object();
  write_context_entries_json(w, "system", {});
  write_context_entries_json(w, "history", {{"", ctxtest::cd('c'), ContextEntrySource::Knowledge, 0}});
  w.end_object();
  EXPECT_EQ(w.take(), R"({"system":[],"history":[{"entry_id":"","content_digest":")" + digest_of('c') +
                          R"(","source":"knowledge","ordinal":0}]})");
}

}  // namespace
}  // namespace state_test
