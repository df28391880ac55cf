/*
 * Tests the wire scalar kinds: branded string ids and digests, u64 values carried as decimal
 * strings, parts-per-million ratios and observation floats. Each kind is checked through its parse
 * or make function, its JSON readers and writers, and the exact error text, which includes the
 * line and column when the value is read from text. Two helpers turn a read into one comparable
 * string. The last test uses the kinds as members of a declared record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/record_impl.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "runtime/kernel/wire/scalar/ppm.hpp"
#include "runtime/kernel/wire/scalar/wire_u64.hpp"

namespace tc::wire::scalar_test {
namespace {

// Message of a failed read (with its position when it has one), or "ok:<text>".
template <class T>
std::string text_outcome(std::string_view json_text) {
  // Reading from text adds "at line L column C" to a refusal's message, as the expected strings
  // below show.
  auto r = json::read_text<T>(json_text);
  if (!r) return r.error().to_string();
  // Branded kinds also report the text they kept, so a case checks the value read and not just
  // success.
  if constexpr (BrandedKind<T>) return "ok:" + r->text();
  else return "ok";
}

template <class T>
std::string content_outcome(std::string_view json_text) {
  // The text is first parsed into buffered content and then read as T, so refusals here carry no
  // position; every case's JSON must parse.
  auto c = json::parse_content_text(json_text);
  EXPECT_TRUE(c.ok()) << json_text;
  auto r = json::read_content<T>(*c);
  if (!r) return r.error().to_string();
  return "ok";
}

}  // namespace

// 299 'a' plus a tab reports the size 300, not the tab, so size is checked first. Size counts
// bytes: 128 two-byte characters make 256 and pass, while 86 three-byte characters make 258 and
// fail. C0 controls, DEL and U+0080 to U+009F are refused; NBSP, U+2028 and U+FEFF are accepted.
TEST(BrandedRule, SizeIsTestedBeforeTheControlScanAndCountsBytes) {
  struct Case { std::string text; std::string expect; };
  const std::vector<Case> cases = {
      {std::string(256, 'a'), ""},
      {std::string(257, 'a'), "task id is 257 bytes; the bound is 256"},
      {[] { std::string s; for (int i = 0; i < 128; ++i) s += "\xC3\xA9"; return s; }(), ""},
      {[] { std::string s; for (int i = 0; i < 86; ++i) s += "\xE2\x82\xAC"; return s; }(),
       "task id is 258 bytes; the bound is 256"},
      {std::string(299, 'a') + "\t", "task id is 300 bytes; the bound is 256"},
      {"", "task id must not be empty"},
      {"a\tb", "task id must not contain control characters"},
      {"a\nb", "task id must not contain control characters"},
      {"\x1f", "task id must not contain control characters"},
      {"\x7f", "task id must not contain control characters"},
      {"\xC2\x85", "task id must not contain control characters"},   // U+0085
      {"\xC2\x9F", "task id must not contain control characters"},   // U+009F
      {" ", ""},
      {"\xC2\xA0", ""},         // U+00A0
      {"\xE2\x80\xA8", ""},     // U+2028
      {"\xEF\xBB\xBF", ""},     // U+FEFF
  };
  for (const Case& c : cases) {
    auto r = parse_task_id(c.text);
    // An empty expectation means the id is accepted and must keep its input byte for byte.
    if (c.expect.empty()) {
      EXPECT_TRUE(r.ok()) << c.text;
      if (r) {
        EXPECT_EQ(r->text(), c.text);
      }
    } else {
      // ASSERT ends the case before error() is read on an accepted result.
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message, c.expect);  // constructors carry no category
    }
  }
}

TEST(BrandedRule, EveryCharacterIsTestedWhereverItStandsInAPrintableRun) {
  // Printable ASCII is passed eight bytes at a time; a character of any other kind at any
  // offset is still found and judged.
  struct Piece { std::string text; bool allowed; };
  // The NUL piece is built with a length because a "\0" literal would give an empty string. The
  // lone 0xFF byte is accepted, so the scan judges only control characters, not UTF-8 form.
  const std::vector<Piece> pieces = {{std::string(1, '\0'), false}, {"\t", false}, {"\x1f", false}, {"\x7f", false},
                                     {"\xC2\x80", false}, {"\xC2\x9F", false}, {"\xC2\xA0", true},
                                     {"\xE2\x82\xAC", true}, {"\xFF", true}, {" ", true}, {"~", true}};
  for (const Piece& p : pieces) {
    // Prefixes of 0 to 19 bytes put the piece at every offset within an eight-byte block and past
    // two blocks. Suffixes of 0, 1 and 9 bytes put it at the end, before one byte, and before a
    // full block.
    for (std::size_t before = 0; before < 20; ++before) {
      for (std::size_t after : {0, 1, 9}) {
        const std::string text = std::string(before, 'a') + p.text + std::string(after, 'z');
        auto r = parse_task_id(text);
        // The first byte of the piece is printed as an int, so a failing case can be identified.
        EXPECT_EQ(r.ok(), p.allowed) << before << " " << after << " " << static_cast<int>(p.text[0]);
        if (!p.allowed && !r) {
          EXPECT_EQ(r.error().message, "task id must not contain control characters");
        }
      }
    }
  }
}

TEST(BrandedRule, IdsKeepTheirTextExactly) {
  // Comparison is exact: a leading space or a change of case makes a different id.
  EXPECT_NE(*parse_task_id(" a"), *parse_task_id("a"));
  EXPECT_NE(*parse_task_id("A"), *parse_task_id("a"));
  // debug_string escapes the quotes and newline inside the message.
  EXPECT_EQ(WireScalarError{"a \"b\"\n"}.debug_string(), "WireScalarError { message: \"a \\\"b\\\"\\n\" }");
  std::string out;
  display_branded_string(*parse_node_id("n:1"), out);
  EXPECT_EQ(out, "n:1");
}

// Both kinds accept any string, and "not-a-sha" shows a digest's content is not checked. JSON
// integers get the branded-rule message, worded differently for each kind. Floats, booleans,
// arrays and objects get the generic invalid-type message.
TEST(BrandedReaders, AnswerEachKindOfJsonValue) {
  struct Case { std::string json; std::string node_id; std::string digest; };
  const std::vector<Case> cases = {
      {"\"x\"", "ok:x", "ok:x"},
      {"\"not-a-sha\"", "ok:not-a-sha", "ok:not-a-sha"},
      {"null", "wire scalar rejected: node id must be a branded string, got null at line 1 column 4",
       "wire scalar rejected: digest must be a branded string, got null at line 1 column 4"},
      {"7", "wire scalar rejected: node id must be a branded string, got the number integer `7` at line 1 column 1",
       "wire scalar rejected: digest must be a branded string, got 7 at line 1 column 1"},
      {"-3", "wire scalar rejected: node id must be a branded string, got the number integer `-3` at line 1 column 2",
       "wire scalar rejected: digest must be a branded string, got -3 at line 1 column 2"},
      {"1.5", "invalid type: floating point `1.5`, expected a non-empty node id string at line 1 column 3",
       "invalid type: floating point `1.5`, expected a non-empty digest string at line 1 column 3"},
      {"true", "invalid type: boolean `true`, expected a non-empty node id string at line 1 column 4",
       "invalid type: boolean `true`, expected a non-empty digest string at line 1 column 4"},
      {"[]", "invalid type: sequence, expected a non-empty node id string at line 1 column 0",
       "invalid type: sequence, expected a non-empty digest string at line 1 column 0"},
      {"{}", "invalid type: map, expected a non-empty node id string at line 1 column 0",
       "invalid type: map, expected a non-empty digest string at line 1 column 0"},
      {"\"\"", "wire scalar rejected: node id must not be empty at line 1 column 2",
       "wire scalar rejected: digest must not be empty at line 1 column 2"},
      {"\"a\\u0007\"", "wire scalar rejected: node id must not contain control characters at line 1 column 9",
       "wire scalar rejected: digest must not contain control characters at line 1 column 9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_outcome<NodeId>(c.json), c.node_id) << c.json;
    EXPECT_EQ(text_outcome<Digest>(c.json), c.digest) << c.json;
  }
  // Buffered content and values add no position.
  auto empty = read_task_id(json::Json(""));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().to_string(), "wire scalar rejected: task id must not be empty");
  EXPECT_EQ(read_handle_id_value(json::Json::u64(7)).error().to_string(),
            "wire scalar rejected: handle id must be a branded string, got the number integer `7`");
  // Text readers skip whitespace and leave the cursor after the value.
  json::TextReader r("  \"op-1\" ,");
  auto id = read_operation_id_json(r);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->text(), "op-1");
  EXPECT_EQ(r.skip_whitespace(), ',');
}

// The checks run in order: empty, leading zeros, range, then canonical form. The 21-digit
// "000…001" reports leading zeros, not length. "18446744073709551616" is one more than UINT64_MAX.
// A tab in the input appears escaped in the message.
TEST(WireU64, ParseChecksInOrder) {
  struct Case { std::string text; std::string expect; };
  const std::vector<Case> cases = {
      {"0", "ok:0"},
      {"10", "ok:10"},
      {"18446744073709551615", "ok:18446744073709551615"},
      {"", "wire scalar rejected: u64 decimal string is empty"},
      {"00", "wire scalar rejected: u64 decimal string must not have leading zeros, got \"00\""},
      {"01", "wire scalar rejected: u64 decimal string must not have leading zeros, got \"01\""},
      {"000000000000000000001", "wire scalar rejected: u64 decimal string must not have leading zeros, got \"000000000000000000001\""},
      {"18446744073709551616", "wire scalar rejected: u64 decimal string \"18446744073709551616\" is out of range"},
      {"99999999999999999999", "wire scalar rejected: u64 decimal string \"99999999999999999999\" is out of range"},
      {"+1", "wire scalar rejected: u64 must be a canonical decimal string, got \"+1\""},
      {"-1", "wire scalar rejected: u64 must be a canonical decimal string, got \"-1\""},
      {" 1", "wire scalar rejected: u64 must be a canonical decimal string, got \" 1\""},
      {"1 ", "wire scalar rejected: u64 must be a canonical decimal string, got \"1 \""},
      {"1.0", "wire scalar rejected: u64 must be a canonical decimal string, got \"1.0\""},
      {"1e3", "wire scalar rejected: u64 must be a canonical decimal string, got \"1e3\""},
      {"0x\t", "wire scalar rejected: u64 must be a canonical decimal string, got \"0x\\t\""},
  };
  for (const Case& c : cases) {
    auto r = parse_u64_decimal(c.text);
    // A success is printed with std::to_string so both outcomes compare as text.
    EXPECT_EQ(r ? "ok:" + std::to_string(*r) : r.error().to_string(), c.expect) << c.text;
  }
}

TEST(WireU64, ReadersRefuseNonStringsAndRoundTrip) {
  struct Case { std::string json; std::string expect; };
  const std::vector<Case> cases = {
      {"\"\\u0035\"", "ok"},
      {"5", "wire scalar rejected: u64 must be a decimal string, got the JSON number 5"},
      {"-5", "wire scalar rejected: u64 must be a decimal string, got the JSON number -5"},
      {"5.0", "wire scalar rejected: u64 must be a decimal string, got the JSON number 5"},
      {"1.5", "wire scalar rejected: u64 must be a decimal string, got the JSON number 1.5"},
      {"true", "wire scalar rejected: u64 must be a decimal string, got the boolean true"},
      {"null", "wire scalar rejected: u64 must be a decimal string, got null"},
      {"[1]", "invalid type: sequence, expected a canonical decimal string encoding a u64"},
      {"{}", "invalid type: map, expected a canonical decimal string encoding a u64"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_outcome<WireU64>(c.json), c.expect) << c.json;
  // Read from text, the same refusal gains a position.
  EXPECT_EQ(text_outcome<WireU64>(" 5"), "wire scalar rejected: u64 must be a decimal string, got the JSON number 5 at line 1 column 2");

  // 0, 42 and UINT64_MAX are written as a JSON string of their decimal digits and read back to the
  // same number.
  for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{42}, UINT64_MAX}) {
    json::Json v = json::to_value(WireU64{n});
    ASSERT_TRUE(v.is_string());
    EXPECT_EQ(v.as_string(), std::to_string(n));
    EXPECT_EQ(read_u64_decimal_value(v).value(), n);
  }
  // An empty optional writes as null.
  EXPECT_EQ(json::to_compact(std::optional<WireU64>{}), "null");
}

// Values from 1000001 to 4294967295 get the ratio message and 4294967296 gets the range message.
// Floats are refused even when integral, and are printed shortest (1e3 as 1000). Strings and null
// get the must-be-integer message, while booleans get the generic one.
TEST(Ppm, ChecksInOrder) {
  struct Case { std::string json; std::string expect; };
  const std::vector<Case> cases = {
      {"0", "ok"},
      {"1000000", "ok"},
      {"1000001", "wire scalar rejected: ratio 1000001 ppm exceeds 1.0 (1000000 ppm)"},
      {"4294967295", "wire scalar rejected: ratio 4294967295 ppm exceeds 1.0 (1000000 ppm)"},
      {"4294967296", "wire scalar rejected: 4294967296 ppm is out of range"},
      {"-1", "wire scalar rejected: ppm must not be negative, got -1"},
      {"0.5", "wire scalar rejected: policy ratios are fixed-point parts-per-million integers, got the float 0.5"},
      {"5.0", "wire scalar rejected: policy ratios are fixed-point parts-per-million integers, got the float 5"},
      {"1e3", "wire scalar rejected: policy ratios are fixed-point parts-per-million integers, got the float 1000"},
      {"\"500\"", "wire scalar rejected: ppm must be a JSON integer, got the string \"500\""},
      {"null", "wire scalar rejected: ppm must be a JSON integer, got null"},
      {"true", "invalid type: boolean `true`, expected an integer number of parts-per-million in [0, 1000000]"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_outcome<Ppm>(c.json), c.expect) << c.json;
  // make_ppm gives the same message without the "wire scalar rejected:" prefix.
  EXPECT_EQ(make_ppm(1000001).error().message, "ratio 1000001 ppm exceeds 1.0 (1000000 ppm)");
  // A Json value in range reads back with the same numeric value.
  EXPECT_EQ(read_ppm(json::Json::u64(250000))->value, 250000u);
}

// 9007199254740993 is 2^53+1, which a double cannot hold, so it reads as 2^53. Strings get the
// wire-scalar message, while null and booleans get the generic one. Infinity and NaN are refused
// only through make_observation_float.
TEST(ObservationFloat, ReadsAnyFiniteNumber) {
  auto read = [](std::string_view t) { return json::read_text<ObservationFloat>(t); };
  EXPECT_EQ(read("3")->value, 3.0);
  EXPECT_EQ(read("-2")->value, -2.0);
  EXPECT_EQ(read("0.25")->value, 0.25);
  EXPECT_EQ(read("9007199254740993")->value, 9007199254740992.0);
  EXPECT_EQ(read("\"0.5\"").error().message, "wire scalar rejected: observation float must be a JSON number, got the string \"0.5\"");
  EXPECT_EQ(read("null").error().message, "invalid type: null, expected a finite JSON number");
  EXPECT_EQ(read("true").error().message, "invalid type: boolean `true`, expected a finite JSON number");
  EXPECT_EQ(make_observation_float(-HUGE_VAL).error().message, "observation float must be finite, got -inf");
  EXPECT_EQ(make_observation_float(NAN).error().message, "observation float must be finite, got NaN");
}

// A record that mixes a branded id, a u64 string, an optional digest and a ppm ratio.
struct Step {
  OperationId operation_id;
  WireU64 step_seq;
  std::optional<Digest> previous;
  Ppm share;
};

}  // namespace tc::wire::scalar_test

template <>
struct tc::json::RecordSpec<tc::wire::scalar_test::Step> {
  using Step = tc::wire::scalar_test::Step;
  static constexpr std::string_view name = "Step";
  // The spec maps JSON keys to Step members; step_seq goes through WireU64, so on the wire it is a
  // string, while share stays a JSON integer.
  static constexpr auto fields = Fields{req("operation_id", &Step::operation_id), req("step_seq", &Step::step_seq),
                                        opt("previous", &Step::previous), req("share", &Step::share)};
};
TC_JSON_RECORD_CODEC(tc::wire::scalar_test::Step)

namespace tc::wire::scalar_test {

TEST(WireScalars, ServeAsMembersOfDeclaredRecords) {
  // "previous" is left out of the input, which the opt field permits.
  auto s = json::read_text<Step>(R"({"operation_id":"op","step_seq":"7","share":5})");
  ASSERT_TRUE(s.ok()) << s.error().to_string();
  EXPECT_EQ(s->step_seq.value, 7u);
  EXPECT_FALSE(s->previous.has_value());
  // Writing gives the keys in spec order and leaves out the absent optional, so the input comes
  // back exactly.
  EXPECT_EQ(json::to_compact(*s), R"({"operation_id":"op","step_seq":"7","share":5})");
  // A member's refusal keeps the scalar's own message and adds its position in the whole text.
  auto bad = json::read_text<Step>(R"({"operation_id":"op","step_seq":7,"share":5})");
  EXPECT_EQ(bad.error().to_string(),
            "wire scalar rejected: u64 must be a decimal string, got the JSON number 7 at line 1 column 33");
}

}  // namespace tc::wire::scalar_test
