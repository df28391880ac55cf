/*
 * Tests the JSON record toolkit on small demo types whose specs declare required (req), defaulted
 * (def) and optional (opt) members, enum names, a union tagged by "kind", and one record that
 * skips unknown keys. The codec macros give each type its readers and writers. The helpers read
 * one input through three families, namely the text reader, buffered content parsed from text, and
 * a parsed value tree, and reduce the result to "ok" or the refusal message. The tests compare
 * refusals across families, pin down positions in text refusals and the length reported for short
 * arrays, and check union tags, deep nesting, escaped strings and the key order the writers use.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/record_impl.hpp"

namespace demo {

// Written by the names in EnumSpec, in enumerator order: low, normal, high.
enum class Urgency { Low, Normal, High };

// goal and attempt are required, criteria and pinned have defaults, and lane may be absent. In
// array form the positions run goal, criteria, lane, attempt, pinned, which makes 5 elements.
struct Task {
  std::string goal;
  std::vector<std::string> criteria;
  std::optional<std::string> lane;
  std::uint32_t attempt = 0;
  bool pinned = false;
};

struct Cancel {
  std::string reason;
  Urgency urgency = Urgency::Normal;
};
struct Compact {};
struct Note {
  std::string text;
};

// The variant index follows the alternative order Cancel 0, Compact 1, Note 2, which matches the
// names in UnionSpec. An integer tag selects by this index.
struct Command : std::variant<Cancel, Compact, Note> {
  using variant::variant;
};

// Its spec skips unknown keys instead of refusing them.
struct Observed {
  std::uint32_t turn = 0;
};

// Every member before the required one may be left off.
struct Step {
  std::optional<std::string> root;
  std::optional<std::string> focus;
  std::vector<std::string> notes;
  // The only required member, at index 3, so any array shorter than 4 elements is refused with
  // length 3.
  std::string outcome;
};

// Nests as deep as its text: each level is an object and an array on the reader's stack.
struct Nest {
  // inner is required; the recursion lets the text nest as deep as the test builds it.
  std::vector<Nest> inner;
};

}  // namespace demo

template <>
struct tc::json::EnumSpec<demo::Urgency> {
  static constexpr std::array<std::string_view, 3> names = {"low", "normal", "high"};
};
template <>
struct tc::json::RecordSpec<demo::Task> {
  static constexpr std::string_view name = "Task";
  static constexpr auto fields = Fields{req("goal", &demo::Task::goal), def("criteria", &demo::Task::criteria),
                                        opt("lane", &demo::Task::lane), req("attempt", &demo::Task::attempt),
                                        def("pinned", &demo::Task::pinned)};
};
template <>
struct tc::json::RecordSpec<demo::Cancel> {
  static constexpr std::string_view name = "Cancel";
  static constexpr auto fields = Fields{req("reason", &demo::Cancel::reason), req("urgency", &demo::Cancel::urgency)};
};
template <>
struct tc::json::RecordSpec<demo::Compact> {
  static constexpr std::string_view name = "Compact";
  // With no fields, any key is refused with "there are no fields", and an array after the tag must
  // hold 0 elements.
  static constexpr auto fields = Fields{};
};
template <>
struct tc::json::RecordSpec<demo::Note> {
  static constexpr std::string_view name = "Note";
  static constexpr auto fields = Fields{req("text", &demo::Note::text)};
};
template <>
struct tc::json::UnionSpec<demo::Command> {
  static constexpr std::string_view name = "Command";
  // The tag is the key "kind" in object form, and the first element in array form, whose value may
  // be a name or an index.
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 3> names = {"cancel", "compact", "note"};
};
template <>
struct tc::json::RecordSpec<demo::Step> {
  static constexpr std::string_view name = "Step";
  static constexpr auto fields = Fields{opt("root", &demo::Step::root), opt("focus", &demo::Step::focus),
                                        def("notes", &demo::Step::notes), req("outcome", &demo::Step::outcome)};
};
template <>
struct tc::json::RecordSpec<demo::Nest> {
  static constexpr std::string_view name = "Nest";
  static constexpr auto fields = Fields{req("inner", &demo::Nest::inner)};
};
template <>
struct tc::json::RecordSpec<demo::Observed> {
  static constexpr std::string_view name = "Observed";
  static constexpr auto fields = Fields{req("turn", &demo::Observed::turn)};
  static constexpr Unknown unknown = Unknown::Skip;
};

// Each macro gives a type its readers and writers. Command takes the union codec, which dispatches
// on the tag to its alternatives' record codecs.
TC_JSON_RECORD_CODEC(demo::Task)
TC_JSON_RECORD_CODEC(demo::Cancel)
TC_JSON_RECORD_CODEC(demo::Compact)
TC_JSON_RECORD_CODEC(demo::Note)
TC_JSON_UNION_CODEC(demo::Command)
TC_JSON_RECORD_CODEC(demo::Observed)
TC_JSON_RECORD_CODEC(demo::Nest)
TC_JSON_RECORD_CODEC(demo::Step)

namespace tc::json::record_test {
namespace {

template <class T>
std::string from_text(std::string_view text, NullWord w = NullWord::Null) {
  auto r = read_text<T>(text, w);
  // Text refusals come back through to_string, so they carry the line and column where the reader
  // stood.
  return r.ok() ? "ok" : r.error().to_string();
}
template <class T>
std::string from_content(std::string_view text) {
  // parse_content_text(...).value() assumes the text parses; each input is valid JSON even when
  // the record refuses it.
  auto r = read_content<T>(parse_content_text(text).value());
  return r.ok() ? "ok" : r.error().to_string();
}
template <class T>
std::string from_value(std::string_view text) {
  auto r = read_value<T>(parse_value_text(text).value());
  return r.ok() ? "ok" : r.error().to_string();
}

TEST(RecordToolkit, ReadsObjectAndArrayFormsAlike) {
  // Keys may come in any order. A null lane reads as an empty optional, and the left-off criteria
  // takes its default.
  auto a = read_text<demo::Task>(R"({"attempt":3,"goal":"g","lane":null})").value();
  EXPECT_EQ(a.goal, "g");
  EXPECT_EQ(a.attempt, 3u);
  EXPECT_FALSE(a.lane);
  EXPECT_TRUE(a.criteria.empty());
  // The array form is positional. The trailing pinned is left off, so it takes its default, false.
  auto b = read_content<demo::Task>(parse_content_text(R"(["g",["c"],"fast",7])").value()).value();
  EXPECT_EQ(b.criteria, std::vector<std::string>{"c"});
  EXPECT_EQ(b.lane, "fast");
  EXPECT_EQ(b.attempt, 7u);
  EXPECT_FALSE(b.pinned);
}

TEST(RecordToolkit, RefusalsNameTheRecordAndItsMembers) {
  struct Case { std::string_view text, content, value; };
  const Case cases[] = {
      {R"({"goal":"g"})", "missing field `attempt`", "missing field `attempt`"},
      {R"({"goal":"g","attempt":1,"goal":"h"})", "duplicate field `goal`", "ok"},
      {R"({"goal":"g","attempt":1,"x":1})",
       "unknown field `x`, expected one of `goal`, `criteria`, `lane`, `attempt`, `pinned`",
       "unknown field `x`, expected one of `goal`, `criteria`, `lane`, `attempt`, `pinned`"},
      {R"({"goal":"g","attempt":1,"criteria":null})", "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence"},
      {R"({"goal":"g","attempt":4294967296})", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"goal":"g","attempt":-1})", "invalid value: integer `-1`, expected u32",
       "invalid value: integer `-1`, expected u32"},
      {R"({"goal":"g","attempt":1.0})", "invalid type: floating point `1.0`, expected u32",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"goal":"g","attempt":"1"})", "invalid type: string \"1\", expected u32",
       "invalid type: string \"1\", expected u32"},
      {R"([])", "invalid length 0, expected struct Task with 5 elements",
       "invalid length 0, expected struct Task with 5 elements"},
      // The index of the first required member without a value: `lane` may be left off.
      {R"(["g",[]])", "invalid length 3, expected struct Task with 5 elements",
       "invalid length 3, expected struct Task with 5 elements"},
      {R"(["g",[],null,1,false,9])", "invalid length 6, expected 5 elements in sequence",
       "invalid length 6, expected fewer elements in array"},
      {R"(5)", "invalid type: integer `5`, expected struct Task", "invalid type: integer `5`, expected struct Task"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_content<demo::Task>(c.text), c.content) << c.text;
    EXPECT_EQ(from_value<demo::Task>(c.text), c.value) << c.text;
  }
}

TEST(RecordToolkit, TextRefusalsArePositionedAsTheReaderMeetsThem) {
  struct Case { std::string_view text, expected; };
  const Case cases[] = {
      {R"({"goal":"g"})", "missing field `attempt` at line 1 column 12"},
      {R"({"goal":"g", "x" :1})", "unknown field `x`, expected one of `goal`, `criteria`, `lane`, `attempt`, `pinned` at line 1 column 18"},
      {R"({"goal":"g","goal":"h"})", "duplicate field `goal` at line 1 column 19"},
      {R"({"goal":7,"attempt":1})", "invalid type: integer `7`, expected a string at line 1 column 9"},
      {R"({"goal":"g","attempt":[1]})", "invalid type: sequence, expected u32 at line 1 column 22"},
      {R"(["g",[],null,1,false,9])", "trailing characters at line 1 column 22"},
      {R"(["g"])", "invalid length 3, expected struct Task with 5 elements at line 1 column 5"},
      {R"({"goal":"g","attempt":1} x)", "trailing characters at line 1 column 26"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_text<demo::Task>(c.text), c.expected) << c.text;
}

// The refusal's message (without a position) read from text, buffered content and a value.
template <class T>
std::array<std::string, 3> messages(std::string_view text) {
  // Uses the message without its position, so that text refusals compare equal to the other
  // families'.
  auto message = [](const auto& r) { return r.ok() ? std::string("ok") : r.error().message; };
  return {message(read_text<T>(text)), message(read_content<T>(parse_content_text(text).value())),
          message(read_value<T>(parse_value_text(text).value()))};
}

// A short array is refused with the position, counted from 0, of the first required member
// without a value: members that may be left off can come before it, so the position can
// exceed the array's length. A variant's positions count from the value after its tag.
TEST(RecordToolkit, ShortArraysAreRefusedWithThePositionOfTheFirstRequiredMemberLeftOff) {
  struct Case { std::array<std::string, 3> (*read)(std::string_view); std::string_view text, expected; };
  const Case cases[] = {
      {&messages<demo::Step>, R"([])", "invalid length 3, expected struct Step with 4 elements"},
      {&messages<demo::Step>, R"([null])", "invalid length 3, expected struct Step with 4 elements"},
      {&messages<demo::Step>, R"([null,"f"])", "invalid length 3, expected struct Step with 4 elements"},
      {&messages<demo::Step>, R"([null,null,[]])", "invalid length 3, expected struct Step with 4 elements"},
      {&messages<demo::Step>, R"([null,null,[],"done"])", "ok"},
      {&messages<demo::Task>, R"(["g"])", "invalid length 3, expected struct Task with 5 elements"},
      {&messages<demo::Task>, R"(["g",[],null])", "invalid length 3, expected struct Task with 5 elements"},
      {&messages<demo::Command>, R"(["cancel","r"])", "invalid length 1, expected struct Cancel with 2 elements"},
  };
  for (const auto& c : cases)
    for (const std::string& m : c.read(c.text)) EXPECT_EQ(m, c.expected) << c.text;
}

TEST(RecordToolkit, TaggedUnionsTakeTheTagAnywhereByNameOrIndex) {
  // The tag may follow other members, and in that case the members before it are buffered until
  // the alternative is known.
  auto a = read_text<demo::Command>(R"({"reason":"user","kind":"cancel","urgency":"high"})").value();
  ASSERT_EQ(a.index(), 0u);
  EXPECT_EQ(std::get<demo::Cancel>(a).urgency, demo::Urgency::High);
  // The integer tag 2 selects Note by index.
  auto b = read_text<demo::Command>(R"({"kind":2,"text":"t"})").value();
  EXPECT_EQ(std::get<demo::Note>(b).text, "t");
  auto c = read_text<demo::Command>(R"(["compact"])").value();
  EXPECT_EQ(c.index(), 1u);

  struct Case { std::string_view text, content, value; };
  const Case cases[] = {
      {R"({"kind":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"kind":"Cancel"})", "unknown variant `Cancel`, expected one of `cancel`, `compact`, `note`",
       "unknown variant `Cancel`, expected one of `cancel`, `compact`, `note`"},
      {R"({"kind":true})", "invalid type: boolean `true`, expected variant identifier",
       "invalid type: boolean `true`, expected variant identifier"},
      {R"({"kind":"compact","x":{}})", "unknown field `x`, there are no fields", "unknown field `x`, there are no fields"},
      {R"({"kind":"compact","kind":"compact"})", "duplicate field `kind`", "ok"},
      {R"({"text":"t"})", "missing field `kind`", "missing field `kind`"},
      {R"(["cancel"])", "invalid length 0, expected struct Cancel with 2 elements",
       "invalid length 0, expected struct Cancel with 2 elements"},
      {R"(["compact",1])", "invalid length 1, expected 0 elements in sequence",
       "invalid length 1, expected fewer elements in array"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum Command",
       "invalid type: integer `5`, expected internally tagged enum Command"},
      {R"({"kind":"cancel","reason":"r","urgency":{"low":null}})", "ok", "ok"},
      {R"({"kind":"cancel","reason":"r","urgency":{"low":{}}})", "ok", "invalid type: map, expected unit"},
      {R"({"kind":"cancel","reason":"r","urgency":{"low":1}})", "invalid type: integer `1`, expected unit",
       "invalid type: integer `1`, expected unit"},
      {R"({"kind":"cancel","reason":"r","urgency":{}})", "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key"},
      {R"({"kind":"cancel","reason":"r","urgency":"urgent"})",
       "unknown variant `urgent`, expected one of `low`, `normal`, `high`",
       "unknown variant `urgent`, expected one of `low`, `normal`, `high`"},
      {R"({"kind":"cancel","reason":"r","urgency":null})", "invalid type: null, expected string or map",
       "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_content<demo::Command>(c.text), c.content) << c.text;
    EXPECT_EQ(from_value<demo::Command>(c.text), c.value) << c.text;
  }
  // The union codec reports this refusal at column 45, the closing brace.
  EXPECT_EQ(from_text<demo::Command>(R"({"kind":"cancel","reason":"r","urgency":null})", NullWord::UnitValue),
            "invalid type: unit value, expected string or map at line 1 column 45");
}

TEST(RecordToolkit, SkippedMembersMayNestBeyondTheReadLimit) {
  // The unknown "note" holds arrays nested 200 deep and appears twice; because Observed skips
  // unknown keys, neither refuses the read.
  std::string deep = R"({"note":)" + std::string(200, '[') + std::string(200, ']') + R"(,"turn":3,"note":1})";
  auto r = read_text<demo::Observed>(deep);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->turn, 3u);
}

// Keys and strings are handed out as views of the text; decoded ones (escapes) must stay
// intact while the reader goes on to the next string.
TEST(RecordToolkit, EscapedKeysAndStringsReadFromTextAsTheirDecodedText) {
  auto t = read_text<demo::Task>(R"({"go\u0061l":"x\ny","attempt":1,"l\u0061ne":"f\u0061st","criteria":["\"a\"","b"]})");
  ASSERT_TRUE(t.ok()) << t.error().to_string();
  EXPECT_EQ(t->goal, "x\ny");
  EXPECT_EQ(t->lane, "fast");
  EXPECT_EQ(t->criteria, (std::vector<std::string>{"\"a\"", "b"}));
  // The union buffers the members before its tag under their keys; the escaped key is kept
  // across the escaped string that follows it.
  auto c = read_text<demo::Command>(R"({"re\u0061son":"a\"b","urg\u0065ncy":"h\u0069gh","kind":"c\u0061ncel"})");
  ASSERT_TRUE(c.ok()) << c.error().to_string();
  EXPECT_EQ(std::get<demo::Cancel>(*c).reason, "a\"b");
  EXPECT_EQ(std::get<demo::Cancel>(*c).urgency, demo::Urgency::High);
  // The unknown key is reported in its decoded form, xy.
  EXPECT_EQ(from_text<demo::Task>(R"({"go\u0061l":"g","attempt":1,"x\u0079":1})"),
            "unknown field `xy`, expected one of `goal`, `criteria`, `lane`, `attempt`, `pinned` at line 1 column 39");
  EXPECT_EQ(from_text<demo::Command>(R"({"kind":"c\u0061nce"})"),
            "unknown variant `cance`, expected one of `cancel`, `compact`, `note` at line 1 column 20");
}

// Each open container remembers whether it read an element yet (the comma rule), also
// beyond 64 open containers.
TEST(RecordToolkit, DeepTextKeepsTheCommaRulePerContainer) {
  // 50 levels, each array holding an empty Nest before the next level: 101 open containers
  // at the innermost array.
  auto nested = [](std::string_view innermost) {
    std::string text;
    for (int i = 0; i < 50; ++i) text += R"({"inner":[{"inner":[]},)";
    text += innermost;
    for (int i = 0; i < 50; ++i) text += "]}";
    return text;
  };
  auto r = read_text<demo::Nest>(nested(R"({"inner":[]})"));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const demo::Nest* n = &*r;
  int depth = 0;
  // Each level holds an empty Nest and then the next level, and the innermost Nest has no inner
  // elements, so following inner[1] counts 50 levels.
  for (; n->inner.size() == 2; n = &n->inner[1]) ++depth;
  EXPECT_EQ(depth, 50);
  // Each prefix piece is 23 characters, so 50 of them take 1150. The 12-character innermost object
  // and a space bring the second object's opening brace to column 1164, where the missing comma is
  // found.
  EXPECT_EQ(from_text<demo::Nest>(nested(R"({"inner":[]} {"inner":[]})")), "expected `,` or `]` at line 1 column 1164");
  // Here the comma takes column 1163, so the closing bracket meets it at 1164.
  EXPECT_EQ(from_text<demo::Nest>(nested(R"({"inner":[]},)")), "trailing comma at line 1 column 1164");
}

TEST(RecordToolkit, WritersFollowTheDeclarationOrTheKeyOrder) {
  demo::Task t{"g", {}, std::nullopt, 2, false};
  // Compact text follows the declaration order and leaves out the empty criteria, the absent lane
  // and the false pinned.
  EXPECT_EQ(to_compact(t), R"({"goal":"g","attempt":2})");
  t.criteria = {"a"};
  t.lane = "l";
  t.pinned = true;
  EXPECT_EQ(to_compact(t), R"({"goal":"g","criteria":["a"],"lane":"l","attempt":2,"pinned":true})");
  // The value tree's text sorts its keys, so attempt comes first.
  EXPECT_EQ(to_compact_json(to_value(t)), R"({"attempt":2,"criteria":["a"],"goal":"g","lane":"l","pinned":true})");
  demo::Command c = demo::Cancel{"user", demo::Urgency::Low};
  // A union writes its tag first, then the alternative's members in declaration order.
  EXPECT_EQ(to_compact(c), R"({"kind":"cancel","reason":"user","urgency":"low"})");
  EXPECT_EQ(to_compact_json(to_value(c)), R"({"kind":"cancel","reason":"user","urgency":"low"})");
  EXPECT_EQ(to_compact(demo::Command{demo::Compact{}}), R"({"kind":"compact"})");
  // Written text reads back equal.
  auto back = read_text<demo::Command>(to_compact(c)).value();
  EXPECT_EQ(std::get<demo::Cancel>(back).reason, "user");
}

}  // namespace
}  // namespace tc::json::record_test
