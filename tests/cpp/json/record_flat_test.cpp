// A record that holds some of its members in a member record, flattened on the wire, reads
// and writes exactly as the record that declares the same members inline.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/record.hpp"
#include "json/record_impl.hpp"

namespace tc::json::record_flat_test {

// The members held together: a default of its own with its own emission rule, a required
// member, an optional member written as null.
struct Plain {
  // Defaults to 7 in place. The spec's seven() gives the same value when turns is absent on read,
  // and is_seven drops a 7 on write, so an unset turns never appears in written text.
  std::uint32_t turns = 7;
  std::string mode;
  std::optional<std::string> note;
};
// Fills turns when the wire leaves it off. Plain, Inline and InlineInterleaved all use it, so
// their defaults agree.
inline std::uint32_t seven() { return 7; }
// Emission rule: true only for 7, and the written texts then leave turns out. Any other count is
// written, such as 3 in kCases or 2 after the member is changed.
inline bool is_seven(const std::uint32_t& n) { return n == 7; }

// id, turns, mode, note, pinned, tail
struct Inline {
  std::string id;
  std::uint32_t turns = 7;
  std::string mode;
  std::optional<std::string> note;
  // pinned is a def entry with no emission rule of its own. The expected texts leave it out when
  // it is false and write it when it is true.
  bool pinned = false;
  std::string tail;
};
// Holds Plain's three members in plain, between id and pinned, so that once flattened its field
// list reads id, turns, mode, note, pinned, tail, the same as Inline.
struct Whole {
  std::string id;
  Plain plain;
  bool pinned = false;
  std::string tail;
};
// The same members one level deeper: a flattened record that itself flattens.
struct Nested {
  // Flattening Whole flattens Plain in turn, so this single member spreads over all six wire
  // fields.
  Whole whole;
};

// id, turns, pinned, mode, note, tail: the member record's fields interleaved with others.
struct InlineInterleaved {
  std::string id;
  std::uint32_t turns = 7;
  bool pinned = false;
  std::string mode;
  std::optional<std::string> note;
  std::string tail;
};
// Has the same members as Whole, but its spec splits plain into two runs placed around pinned,
// matching InlineInterleaved's order.
struct Parted {
  std::string id;
  Plain plain;
  bool pinned = false;
  std::string tail;
};

// Plain's members kept under other rules: turns required and always written.
struct PlainAsKept;
// Flattens Plain under PlainAsKept's rules rather than Plain's own spec.
struct Kept {
  std::string id;
  Plain plain;
};
// The expected twin of Kept: turns is declared req, with no default and no emission rule.
struct InlineKept {
  std::string id;
  std::uint32_t turns = 7;
  std::string mode;
  std::optional<std::string> note;
};

}  // namespace tc::json::record_flat_test

template <>
struct tc::json::RecordSpec<tc::json::record_flat_test::Plain> {
  using R = tc::json::record_flat_test::Plain;
  static constexpr std::string_view name = "Plain";
  static constexpr auto fields =
      Fields{def("turns", &R::turns)
                 .default_to(&tc::json::record_flat_test::seven)
                 .omit_when(&tc::json::record_flat_test::is_seven),
             req("mode", &R::mode), opt("note", &R::note).always()};
};
template <>
struct tc::json::RecordSpec<tc::json::record_flat_test::Inline> {
  using R = tc::json::record_flat_test::Inline;
  // Every record compared below calls itself Task, so refusals such as "expected struct Task with
  // 6 elements" read the same whether the members are inline or flattened.
  static constexpr std::string_view name = "Task";
  static constexpr auto fields =
      Fields{req("id", &R::id),
             def("turns", &R::turns)
                 .default_to(&tc::json::record_flat_test::seven)
                 .omit_when(&tc::json::record_flat_test::is_seven),
             req("mode", &R::mode), opt("note", &R::note).always(), def("pinned", &R::pinned), req("tail", &R::tail)};
};
template <>
struct tc::json::RecordSpec<tc::json::record_flat_test::Whole> {
  using R = tc::json::record_flat_test::Whole;
  static constexpr std::string_view name = "Task";
  static constexpr auto fields =
      Fields{req("id", &R::id), flat(&R::plain), def("pinned", &R::pinned), req("tail", &R::tail)};
};
template <>
struct tc::json::RecordSpec<tc::json::record_flat_test::Nested> {
  using R = tc::json::record_flat_test::Nested;
  static constexpr std::string_view name = "Task";
  static constexpr auto fields = Fields{flat(&R::whole)};
};
template <>
struct tc::json::RecordSpec<tc::json::record_flat_test::InlineInterleaved> {
  using R = tc::json::record_flat_test::InlineInterleaved;
  static constexpr std::string_view name = "Task";
  static constexpr auto fields =
      Fields{req("id", &R::id),
             def("turns", &R::turns)
                 .default_to(&tc::json::record_flat_test::seven)
                 .omit_when(&tc::json::record_flat_test::is_seven),
             def("pinned", &R::pinned), req("mode", &R::mode), opt("note", &R::note).always(), req("tail", &R::tail)};
};
template <>
struct tc::json::RecordSpec<tc::json::record_flat_test::Parted> {
  using R = tc::json::record_flat_test::Parted;
  static constexpr std::string_view name = "Task";
  // Each flat entry takes the named members of Plain: turns goes after id, and mode and note go
  // after pinned. The assertion on field names below checks that the two runs reproduce
  // InlineInterleaved's order.
  static constexpr auto fields = Fields{req("id", &R::id), flat(&R::plain).only("turns"), def("pinned", &R::pinned),
                                        flat(&R::plain).part("mode", "note"), req("tail", &R::tail)};
};

// This is not a RecordSpec specialization but a bare field list over Plain's members. Kept's flat
// entry names it as the rules to use, which makes turns required and written every time.
struct tc::json::record_flat_test::PlainAsKept {
  using R = tc::json::record_flat_test::Plain;
  static constexpr auto fields = Fields{req("turns", &R::turns), req("mode", &R::mode), opt("note", &R::note).always()};
};
template <>
struct tc::json::RecordSpec<tc::json::record_flat_test::Kept> {
  using R = tc::json::record_flat_test::Kept;
  static constexpr std::string_view name = "Kept";
  static constexpr auto fields = Fields{req("id", &R::id), flat<tc::json::record_flat_test::PlainAsKept>(&R::plain)};
};
template <>
struct tc::json::RecordSpec<tc::json::record_flat_test::InlineKept> {
  using R = tc::json::record_flat_test::InlineKept;
  static constexpr std::string_view name = "Kept";
  static constexpr auto fields =
      Fields{req("id", &R::id), req("turns", &R::turns), req("mode", &R::mode), opt("note", &R::note).always()};
};

// Plain gets no codec here; it is reached only through the flat entries of other records.
TC_JSON_RECORD_CODEC(tc::json::record_flat_test::Inline)
TC_JSON_RECORD_CODEC(tc::json::record_flat_test::Kept)
TC_JSON_RECORD_CODEC(tc::json::record_flat_test::InlineKept)
TC_JSON_RECORD_CODEC(tc::json::record_flat_test::Whole)
TC_JSON_RECORD_CODEC(tc::json::record_flat_test::Nested)
TC_JSON_RECORD_CODEC(tc::json::record_flat_test::InlineInterleaved)
TC_JSON_RECORD_CODEC(tc::json::record_flat_test::Parted)

namespace tc::json::record_flat_test {
namespace {

// Each flattened record must expose the same field names in the same order as its inline twin.
// That order fixes the positions in array form and the "expected one of" list in refusals.
static_assert(record_field_names<Whole>() == record_field_names<Inline>());
static_assert(record_field_names<Nested>() == record_field_names<Inline>());
static_assert(record_field_names<Parted>() == record_field_names<InlineInterleaved>());

// What reading `text` in one family gives: the refusal, or the compact text and the value
// tree's text of what was read.
template <class T>
std::string outcome(std::string_view text, Family family) {
  // The content and value families parse the text first and call value(), so every input must be
  // well-formed JSON even when the record then refuses it.
  Read<T> r = family == Family::Text ? read_text<T>(text)
              : family == Family::Content ? read_content<T>(parse_content_text(text).value())
                                          : read_value<T>(parse_value_text(text).value());
  // A refusal goes out in full through to_string, so two readers agree only if their messages
  // match exactly.
  if (!r.ok()) return r.error().to_string();
  // The two texts order keys differently: to_compact follows the declaration order, while the
  // value tree's text sorts them, which puts turns last in the second case.
  return to_compact(*r) + " " + to_compact_json(to_value(*r));
}

// content is the exact outcome the content family must give for Whole. In the array cases, ["a"]
// gives length 2: id is present, turns at 1 has a default, and mode at 2 is the first required
// member left off. ["a",3,"m"] gives 5 because note and pinned may be left off before tail.
struct Case {
  std::string_view text;
  std::string_view content;  // as read from buffered content by Whole (and Inline)
};

// Inputs for the inline order id, turns, mode, note, pinned, tail.
const Case kCases[] = {
    {R"({"id":"a","mode":"m","tail":"t"})",
     R"({"id":"a","mode":"m","note":null,"tail":"t"} {"id":"a","mode":"m","note":null,"tail":"t"})"},
    {R"({"tail":"t","note":"n","turns":3,"pinned":true,"mode":"m","id":"a"})",
     R"({"id":"a","turns":3,"mode":"m","note":"n","pinned":true,"tail":"t"} )"
     R"({"id":"a","mode":"m","note":"n","pinned":true,"tail":"t","turns":3})"},
    {R"({"id":"a","tail":"t"})", "missing field `mode`"},
    {R"({"mode":"m"})", "missing field `id`"},
    {R"({"id":"a","mode":"m","tail":"t","turns":1,"turns":2})", "duplicate field `turns`"},
    {R"({"id":"a","x":1})", "unknown field `x`, expected one of `id`, `turns`, `mode`, `note`, `pinned`, `tail`"},
    {R"({"id":"a","mode":null,"tail":"t"})", "invalid type: null, expected a string"},
    {R"({"id":"a","mode":"m","tail":"t","turns":null})", "invalid type: null, expected u32"},
    {R"(["a",3,"m","n",true,"t"])",
     R"({"id":"a","turns":3,"mode":"m","note":"n","pinned":true,"tail":"t"} )"
     R"({"id":"a","mode":"m","note":"n","pinned":true,"tail":"t","turns":3})"},
    {R"(["a"])", "invalid length 2, expected struct Task with 6 elements"},
    {R"(["a",3,"m"])", "invalid length 5, expected struct Task with 6 elements"},
    {R"(["a",3,"m",null,false,"t",1])", "invalid length 7, expected 6 elements in sequence"},
    {R"(["a","m"])", "invalid type: string \"m\", expected u32"},
    {R"(7)", "invalid type: integer `7`, expected struct Task"},
};

TEST(RecordFlattening, ReadsAndWritesAsTheRecordDeclaredInline) {
  for (const Case& c : kCases) {
    // Checking against the literal expectation keeps Whole and Inline from merely agreeing on a
    // wrong result.
    EXPECT_EQ(outcome<Whole>(c.text, Family::Content), c.content) << c.text;
    for (Family family : {Family::Text, Family::Content, Family::Value}) {
      const std::string expected = outcome<Inline>(c.text, family);
      // Whole flattens one level and Nested two; both must match Inline exactly in every family,
      // for values and refusals alike.
      EXPECT_EQ(outcome<Whole>(c.text, family), expected) << c.text;
      EXPECT_EQ(outcome<Nested>(c.text, family), expected) << c.text;
    }
  }
}

// The same inputs against the interleaved order: the parts keep the order of the wire.
TEST(RecordFlattening, PartsSpliceEachRunAtItsOwnPosition) {
  for (const Case& c : kCases) {
    for (Family family : {Family::Text, Family::Content, Family::Value}) {
      // The inputs are written for the inline order, so in Parted's order an array's third element
      // now meets pinned. Whatever that gives, Parted must match InlineInterleaved.
      EXPECT_EQ(outcome<Parted>(c.text, family), outcome<InlineInterleaved>(c.text, family)) << c.text;
    }
  }
  // Positions follow the interleaved order: 3 at index 1 is turns and true at index 2 is pinned.
  // The compact text keeps that order, and the value tree's text sorts the keys.
  EXPECT_EQ(outcome<Parted>(R"(["a",3,true,"m","n","t"])", Family::Content),
            R"({"id":"a","turns":3,"pinned":true,"mode":"m","note":"n","tail":"t"} )"
            R"({"id":"a","mode":"m","note":"n","pinned":true,"tail":"t","turns":3})");
  // The list names the fields in Parted's wire order, with Plain's runs placed where they were
  // spliced.
  EXPECT_EQ(outcome<Parted>(R"({"id":"a","x":1})", Family::Content),
            "unknown field `x`, expected one of `id`, `turns`, `pinned`, `mode`, `note`, `tail`");
}

TEST(RecordFlattening, ReadsIntoTheMemberRecord) {
  // mode and tail are present while turns and note are absent, so plain takes 7 from seven() and
  // an empty note.
  Parted p = read_text<Parted>(R"({"id":"a","mode":"m","tail":"t"})").value();
  EXPECT_EQ(p.plain.turns, 7u);  // its own default
  EXPECT_EQ(p.plain.mode, "m");
  EXPECT_FALSE(p.plain.note);
  // 2 fails is_seven, so turns is written. pinned is false and left out, and note is still written
  // as null through always().
  p.plain.turns = 2;
  EXPECT_EQ(to_compact(p), R"({"id":"a","turns":2,"mode":"m","note":null,"tail":"t"})");
}

// A flat entry that names other rules for the member record's members reads and writes by
// those rules, not the member record's own.
TEST(RecordFlattening, NamedRulesReplaceTheMemberRecordsOwn) {
  // A compile-time check, through detail::same_members, that PlainAsKept describes Plain's
  // members.
  static_assert(detail::same_members<PlainAsKept, Plain>());
  // The inputs probe where Kept's rules part from Plain's: turns given as 7, turns missing, turns
  // duplicated, an unknown key, and short arrays.
  const std::string_view texts[] = {
      R"({"id":"a","turns":7,"mode":"m"})",
      R"({"mode":"m","note":"n","id":"a","turns":3})",
      R"({"id":"a","mode":"m"})",
      R"({"id":"a","turns":1,"mode":"m","turns":2})",
      R"({"id":"a","turns":1,"mode":"m","pinned":true})",
      R"(["a",3,"m"])",
      R"(["a",3])",
  };
  for (std::string_view text : texts) {
    for (Family family : {Family::Text, Family::Content, Family::Value}) {
      EXPECT_EQ(outcome<Kept>(text, family), outcome<InlineKept>(text, family)) << text;
    }
  }
  // Under Kept's rules turns is written even at 7, where Plain's is_seven would have left it out.
  EXPECT_EQ(outcome<Kept>(texts[0], Family::Text), R"({"id":"a","turns":7,"mode":"m","note":null} )"
                                                   R"({"id":"a","mode":"m","note":null,"turns":7})");
  // Plain's own default would fill turns here, but under PlainAsKept it is required, so the read
  // is refused.
  EXPECT_EQ(outcome<Kept>(texts[2], Family::Content), "missing field `turns`");
}

}  // namespace
}  // namespace tc::json::record_flat_test
