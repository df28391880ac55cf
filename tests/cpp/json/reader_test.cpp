/*
 * Checks the text reader and the float and compact writers. The reader tests cover exact refusal
 * messages with line and column, how numbers are typed by their written form, floats matching
 * std::from_chars bit for bit, string decoding, repeated keys in content versus value, and the
 * nesting bound, including iterative skipping. The writer tests cover the three float text forms
 * and the compact writer's order, escaping and NaN output.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "json/float_text.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tc::json::reader_test {
namespace {

// Returns "ok" or the refusal message, so each case can compare one string.
std::string refusal(std::string_view text) {
  auto r = parse_value_text(text);
  return r.ok() ? "ok" : r.error().to_string();
}

TEST(JsonReader, SyntaxRefusalsCarryTheirPositions) {
  struct Case { std::string_view text, expected; };
  // Columns are 1-based and point at the last byte read, so an empty text reports column 0 and "{}
  // x" points at the x in column 4. A raw tab inside a string and a leading vertical tab are both
  // refused.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,\n  x]", "expected value at line 2 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a", "EOF while parsing a string at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"\\udfff\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"{\"\\udc00\":1}", "lone trailing surrogate in hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udbff\\ud800\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\v1", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.expected) << c.text;
}

// A plain non-negative integer that fits becomes u64, and a negative one that fits becomes i64.
// Anything past those ranges, any fraction or exponent, and -0 become f64. 1e-400 underflows to
// zero, while 1e400 is refused as out of range.
TEST(JsonReader, ClassifiesNumbersByTheirLexicalForm) {
  auto one = [](std::string_view t) { return parse_value_text(t).value(); };
  EXPECT_EQ(one("18446744073709551615"), Json::u64(18446744073709551615ull));
  EXPECT_TRUE(one("18446744073709551616").is_f64());
  EXPECT_EQ(one("-9223372036854775808"), Json::i64(INT64_MIN));
  EXPECT_TRUE(one("-9223372036854775809").is_f64());
  EXPECT_TRUE(one("-0").is_f64());
  EXPECT_TRUE(std::signbit(one("-0").as_f64()));
  EXPECT_EQ(one("1e3"), Json::f64(1000.0));
  EXPECT_EQ(one("25.0"), Json::f64(25.0));
  EXPECT_EQ(one("0"), Json::u64(0));
  EXPECT_EQ(one("-5"), Json::i64(-5));
  EXPECT_EQ(one("1e-400"), Json::f64(0.0));
  EXPECT_EQ(one("0.1"), Json::f64(0.1));
}

// Short decimals take a quick conversion; it must give the very double of the full one,
// at its edges (53-bit significands, 10^22, digits beyond 10^18) and on random texts.
TEST(JsonReader, FloatsEqualTheFullConversionBitForBit) {
  // The reference value is std::from_chars on the unsigned digits, with the sign applied
  // afterwards. Comparing bytes tells -0.0 apart from 0.0.
  auto same = [](const std::string& text) {
    const bool negative = text[0] == '-';
    double expected = 0;
    std::from_chars(text.data() + (negative ? 1 : 0), text.data() + text.size(), expected);
    if (negative) expected = -expected;
    auto parsed = parse_value_text(text);
    ASSERT_TRUE(parsed.ok()) << text;
    ASSERT_TRUE(parsed.value().is_f64()) << text;
    const double got = parsed.value().as_f64();
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << text;
  };
  for (const char* t : {"9007199254740992.0", "9007199254740993.0", "9007199254740993e-22", "9007199254740992e22",
                        "1e22", "1e23", "1e-22", "1e-23", "0.1e-21", "123456789012345678.5", "12345678901234567.89",
                        "0.00000000000000000000000001", "-0.0", "-0.000", "4.35", "0.3", "2.2250738585072014e-308",
                        "1.7976931348623157e308", "123.456e-2", "123.456E+2", "5e-324", "-1.5", "100000000000000000000.0"})
    same(t);
  std::mt19937_64 rng(7);
  for (int k = 0; k < 20000; ++k) {
    // Shifting the 64-bit draw right by a random amount spreads the digit count from one digit up
    // to twenty.
    const std::uint64_t digits = rng() >> (rng() % 64);
    std::string text = (rng() & 1) ? "-" : "";
    std::string d = std::to_string(digits);
    // The point splits the digits into an integer part and a fraction part, and each part defaults
    // to "0". So digits 12345 with point 0, 2 or 5 give "0.12345", "12.345" or "12345.0". An
    // exponent from -30 to 30 may follow.
    const std::size_t point = rng() % (d.size() + 1);
    text += point == 0 ? "0" : d.substr(0, point);
    text += "." + (point == d.size() ? std::string("0") : d.substr(point));
    if (rng() & 1) text += "e" + std::to_string(static_cast<int>(rng() % 61) - 30);
    same(text);
  }
}

TEST(JsonReader, StringsAreDecodedBeforeAnyRuleSeesThem) {
  EXPECT_EQ(parse_value_text(R"("a\u00e9\ud83d\ude00\n\/")").value(), Json("a\xc3\xa9\xf0\x9f\x98\x80\n/"));
}

TEST(JsonReader, ContentKeepsRepeatedKeysAndValueKeepsTheLast) {
  // Content keeps all three members in source order; the value keeps two, ordered by key, with the
  // last b. Converting the content with content_to_value gives that same value.
  auto content = parse_content_text(R"({"b":1,"a":2,"b":3})").value();
  ASSERT_EQ(content.as_object().size(), 3u);
  EXPECT_EQ(content.as_object()[0].key, "b");
  EXPECT_EQ(content.as_object()[2].value, Json::u64(3));
  auto value = parse_value_text(R"({"b":1,"a":2,"b":3})").value();
  ASSERT_EQ(value.as_object().size(), 2u);
  EXPECT_EQ(value.as_object()[0].key, "a");
  EXPECT_EQ(*value.get("b"), Json::u64(3));
  Json converted = content;
  content_to_value(converted);
  EXPECT_EQ(converted, value);
}

TEST(JsonReader, NestingIsBoundedAndNeverExhaustsTheStack) {
  auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // The default bound is 128 levels. The 129th bracket is refused at its own column however long
  // the text is, and a second argument lowers the bound.
  EXPECT_TRUE(parse_value_text(nested(128)).ok());
  EXPECT_EQ(refusal(nested(129)), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(refusal(nested(100000)), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(parse_value_text(nested(127), 127).ok(), true);
  EXPECT_EQ(parse_value_text(nested(128), 127).error().to_string(), "recursion limit exceeded at line 1 column 128");
  // Skipping is iterative and takes no levels.
  std::string deep = "[" + nested(100000) + ",1] x";
  TextReader r(deep);
  ASSERT_TRUE(r.skip_value().ok());
  // The x sits at column 200006: one bracket, 200000 nested brackets, ",1]" and a space come
  // before it.
  EXPECT_EQ(r.end_document().error().to_string(), "trailing characters at line 1 column 200006");
}

TEST(JsonFloatText, FourFormsNeverMix) {
  struct Case { double x; std::string_view message, described, compact; };
  // The message form drops ".0" and never uses an exponent, and the described form keeps ".0". The
  // compact form switches to an exponent for 1e16 and 1.5e-7 but not for 1e15 or 0.00001.
  const Case cases[] = {
      {5.0, "5", "5.0", "5.0"},
      {1.5, "1.5", "1.5", "1.5"},
      {0.0001, "0.0001", "0.0001", "0.0001"},
      {0.00001, "0.00001", "0.00001", "0.00001"},
      {1e16, "10000000000000000", "10000000000000000.0", "1e16"},
      {1e15, "1000000000000000", "1000000000000000.0", "1000000000000000.0"},
      {1.5e-7, "0.00000015", "0.00000015", "1.5e-7"},
      {-0.0, "-0", "-0.0", "-0.0"},
      {2.0, "2", "2.0", "2.0"},
      {-123.25, "-123.25", "-123.25", "-123.25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_float_text(c.x), c.message);
    EXPECT_EQ(describe_float_text(c.x), c.described);
    EXPECT_EQ(compact_float_text(c.x), c.compact);
  }
  EXPECT_EQ(message_float_text(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(describe_float_text(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(describe_float_text(std::nan("")), "NaN");
}

TEST(JsonWriter, CompactTextKeepsMemberOrderAndEscapes) {
  Json v = parse_content_text(R"({"b":[1,-2,2.5,1e16,null,true],"a":"q\"\\\b\f\n\r\t\u0001\u007f\u00e9/"})").value();
  EXPECT_EQ(to_compact_json(v), R"({"b":[1,-2,2.5,1e16,null,true],"a":"q\"\\\b\f\n\r\t\u0001)"
                                "\x7f\xc3\xa9/\"}");
  CompactWriter w;
  w.begin_object();
  w.key("x");
  // A NaN is written as null.
  w.f64(std::nan(""));
  w.key("y");
  w.begin_array();
  w.u64(1);
  w.string("s");
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.take(), R"({"x":null,"y":[1,"s"]})");
}

}  // namespace
}  // namespace tc::json::reader_test
