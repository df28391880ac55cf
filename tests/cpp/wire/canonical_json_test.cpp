/*
 * Tests the canonical JSON writer and the digests built on it. canonical_json_text sorts object
 * keys by their UTF-8 bytes and refuses values nested deeper than 128, integers outside
 * ±9007199254740991 and non-finite floats; floats and strings have one fixed text each. The digest
 * functions hash that same text, also when a long value is hashed block by block as it is written.
 * Content digests are parsed with a lower-case rule that applies only while a
 * LowerCaseContentDigests scope is open on the thread.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "json/float_text.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace tc::wire::canonical_json_test {

using json::Json;

namespace {

// Success and refusal become one string each ("ERR " plus the error's debug string), so each
// expectation is a single string comparison.
std::string canon(const Json& v) {
  auto r = canonical_json_text(v);
  return r ? r.value() : "ERR " + r.error().debug_string();
}

// Wraps inner in `levels` one-element arrays; for example, nested_arrays(2, x) gives [[x]].
Json nested_arrays(int levels, Json inner) {
  Json v = std::move(inner);
  for (int i = 0; i < levels; ++i) {
    Json a = Json::array();
    a.push(std::move(v));
    v = std::move(a);
  }
  return v;
}

}  // namespace

TEST(CanonicalJson, SortsKeysByUtf8BytesWhateverTheInsertionOrder) {
  EXPECT_EQ(canon(json::parse_value_text(R"({"b":1,"a":[true,null,"x"]})").value()), R"({"a":[true,null,"x"],"b":1})");
  Json o = Json::object();
  // set is called in an order that differs from the output, so the output order can only come from
  // sorting: "B" sorts before the lower-case keys, and the two-byte key sorts last because its
  // lead byte is above ASCII.
  for (const char* k : {"é", "aa", "a", "B"}) o.set(k, Json::u64(1));
  EXPECT_EQ(canon(o), "{\"B\":1,\"a\":1,\"aa\":1,\"\xC3\xA9\":1}");
  // Buffered content (document order, repeated keys) is sorted too; the last repeat wins.
  EXPECT_EQ(canon(json::parse_content_text(R"({"z":1,"a":2,"z":3})").value()), R"({"a":2,"z":3})");
  EXPECT_EQ(canon(json::parse_value_text("[{}]").value()), "[{}]");
  // Keys alike in their first eight bytes, holding a NUL byte, of 15 and 16 bytes, or
  // needing escapes: in document order, and already in order.
  Json c = Json::object();
  for (const std::string& k : std::vector<std::string>{"abcdefgh1", "abcdefgh", "q\"", std::string("a\0b", 3), "abcdefgh0", "a", "0123456789abcdef",
                                                       "0123456789abcde"})
    c.push_member(k, Json::u64(k.size()));
  EXPECT_EQ(canon(c), R"({"0123456789abcde":15,"0123456789abcdef":16,"a":1,"a\u0000b":3,"abcdefgh":8,)"
                      R"("abcdefgh0":9,"abcdefgh1":9,"q\"":2})");
  Json sorted = Json::object();
  sorted.push_member("a", Json::u64(1));
  sorted.push_member(std::string("a\0", 2), Json::u64(2));
  sorted.push_member("abcdefgh", Json::u64(3));
  sorted.push_member("abcdefgh\x01", Json::u64(4));
  // Keys that are already in byte order, including a prefix followed by NUL or \x01, come out
  // unchanged.
  EXPECT_EQ(canon(sorted), R"({"a":1,"a\u0000":2,"abcdefgh":3,"abcdefgh\u0001":4})");
}

TEST(CanonicalJson, NestingBoundIs128) {
  // 127 wrappers around an empty array make 128 nested arrays, which are accepted. 128 wrappers
  // around a scalar are refused, so the scalar inside counts as one more level.
  EXPECT_EQ(canon(nested_arrays(127, Json::array())), std::string(128, '[') + std::string(128, ']'));
  EXPECT_EQ(canon(nested_arrays(128, Json::u64(1))), "ERR NotCanonical(\"value nests deeper than 128\")");
  // The digest path enforces the same bound and reports it with the "kernel record rejected: "
  // prefix.
  auto d = digest_canonical_value(nested_arrays(128, Json()));
  EXPECT_EQ(d.error(), "kernel record rejected: value nests deeper than 128");
}

TEST(CanonicalJson, IntegersStayWithinTheExactRange) {
  // 9007199254740991 is 2^53−1; it is accepted with either sign, and one past it is refused.
  EXPECT_EQ(canon(Json::u64(9007199254740991)), "9007199254740991");
  EXPECT_EQ(canon(Json::i64(-9007199254740991)), "-9007199254740991");
  EXPECT_EQ(canon(Json::u64(9007199254740992)),
            "ERR NotCanonical(\"integer 9007199254740992 exceeds the cross-language exact-integer range "
            "(±9007199254740991); logical u64 travels as a decimal string\")");
  EXPECT_EQ(canon(Json::i64(INT64_MIN)),
            "ERR NotCanonical(\"integer -9223372036854775808 exceeds the cross-language exact-integer range "
            "(±9007199254740991); logical u64 travels as a decimal string\")");
  // The first offender in writing order is reported (members in key order).
  Json o = Json::object();
  o.set("b", Json::u64(UINT64_MAX));
  // Both members are out of range, but "a" is written before "b", so its integer is the one named.
  o.set("a", Json::u64(9007199254740993));
  EXPECT_NE(canon(o).find("integer 9007199254740993"), std::string::npos);
}

// Whole values below 2^53 in magnitude lose their fraction (3.0 gives "3", and -0.0 gives "0"
// without its sign), while those at or above 2^53 keep ".0". Values of at least 1e16 or below 1e-5
// take exponent form, with an explicit "+" for positive exponents.
TEST(CanonicalJson, FloatTable) {
  struct Case { double x; const char* text; };
  const std::vector<Case> cases = {
      {3.0, "3"},
      {0.1, "0.1"},
      {-0.0, "0"},
      {2.0, "2"},
      {1e15, "1000000000000000"},
      {1e16, "1e+16"},
      {1e-6, "1e-6"},
      {1e-5, "0.00001"},
      {1e-7, "1e-7"},
      {1.2e-6, "1.2e-6"},
      {0.000123, "0.000123"},
      {123456.789, "123456.789"},
      {1000000000000000.5, "1000000000000000.5"},
      {9007199254740991.0, "9007199254740991"},
      {-9007199254740991.0, "-9007199254740991"},
      {9007199254740992.0, "9007199254740992.0"},
      {-9007199254740992.0, "-9007199254740992.0"},
      {9.5e15, "9500000000000000.0"},
      {5e-324, "5e-324"},
      {1.5e300, "1.5e+300"},
      {-1.5, "-1.5"},
      {12345678901234567.0, "1.2345678901234568e+16"},
  };
  for (const Case& c : cases) EXPECT_EQ(canon(Json::f64(c.x)), c.text) << c.text;
  // Infinity is refused, not written.
  EXPECT_EQ(canon(Json::f64(INFINITY)), "ERR NotCanonical(\"number inf is not finite\")");
}

// The text of a float that is not a whole number, from its shortest digits (the rule the
// writer's short path must agree with), for exponents where the text is positional.
static std::string positional_reference(double x) {
  // ShortestDigits carries the sign as a flag, so the reference adds the "-" itself in front of
  // the positional digits.
  const json::ShortestDigits d = json::shortest_digits(x);
  char buf[64];
  return (d.negative ? "-" : "") + std::string(buf, json::write_positional(buf, d, ".0"));
}

TEST(CanonicalJson, ShortFloatsAgreeWithTheirShortestDigits) {
  // A fixed seed makes the 40000 random values the same on every run.
  std::mt19937_64 rng(11);
  std::vector<double> xs = {0.125, 0.001, 1e-5, 0.00001234, 99999999999999.9, 999999999999999.9, 0.3, 2.675, 1.0000001,
                            0.1 + 0.2, 1e-5 + 1e-12, 123.456789, 5e-5, 4.35, 0.07, 1.1e-5};
  for (int i = 0; i < 20000; ++i) {
    // Decimals of up to nine places and sixteen digits, and floats of every magnitude.
    const int places = static_cast<int>(rng() % 10);
    // The lambda picks a power of ten from 10 to 10^16, so digits has up to sixteen decimal
    // digits; places (0 to 9) then shifts the decimal point.
    const std::uint64_t digits = rng() % [&] {
      std::uint64_t p = 10;
      for (int k = static_cast<int>(rng() % 16); k > 0; --k) p *= 10;
      return p;
    }();
    xs.push_back(static_cast<double>(digits) / std::pow(10.0, places));
    // exp of a value from -15 to 64.99 spreads the values from about 3e-7 to over 1e28, with a
    // random sign.
    xs.push_back(std::exp(static_cast<double>(rng() % 8000) / 100.0 - 15.0) * (rng() % 2 ? 1 : -1));
  }
  int compared = 0;
  for (double x : xs) {
    // Whole numbers and exponents outside -5..15 are skipped, because the positional reference
    // only covers texts that are written positionally and are not whole.
    if (x == std::trunc(x)) continue;
    const json::ShortestDigits d = json::shortest_digits(x);
    if (d.exponent < -5 || d.exponent > 15) continue;
    ASSERT_EQ(canonical_float_text(x), positional_reference(x)) << x;
    ASSERT_EQ(canonical_float_text(-x), positional_reference(-x)) << -x;
    ++compared;
  }
  // More than 20000 compared values shows that the filters still left over half of the 40016
  // inputs.
  EXPECT_GT(compared, 20000);
}

TEST(CanonicalJson, StringEscapes) {
  EXPECT_EQ(canon(Json("\t\"\\\x1f\x7f\xC3\xA9/\b\f\n\r\x01")), "\"\\t\\\"\\\\\\u001f\x7f\xC3\xA9/\\b\\f\\n\\r\\u0001\"");
}

TEST(CanonicalJson, LongStringsEscapeEveryByteWhereverItStands) {
  // Runs are skipped a word at a time; an escape at any offset of a word must be caught.
  for (char special : {'"', '\\', '\x00', '\x1f', '\n', '\x7f', '\x20', '\x80'}) {
    // The special byte is placed at every offset of a 24-byte run of 'a', so no position within a
    // skipped run goes unchecked.
    for (std::size_t at = 0; at < 24; ++at) {
      std::string text(24, 'a');
      text[at] = special;
      const std::string escaped = special == '"'    ? "\\\""
                                  : special == '\\'  ? "\\\\"
                                  : special == '\n'  ? "\\n"
                                  : special == '\x00' ? "\\u0000"
                                  : special == '\x1f' ? "\\u001f"
                                                      : std::string(1, special);
      const std::string expected = "\"" + text.substr(0, at) + escaped + text.substr(at + 1) + "\"";
      std::string got;
      write_canonical_json_string(text, got);
      EXPECT_EQ(got, expected) << int(special) << " at " << at;
    }
  }
}

TEST(CanonicalJson, EntryHelpers) {
  // The tag entry starts the object with "kind". Ids and digests are written as strings, and a u64
  // is written as a decimal string.
  Json obj = write_enum_tag_entry("kind", "configure_operation");
  write_operation_id_field(obj, *OperationId::parse("op"));
  write_id_field(obj, "input_id", *InputId::parse("in-1"));
  write_u64_decimal_field(obj, "step_seq", UINT64_MAX);
  write_digest_field(obj, "d", *Digest::parse("x"));
  // Writing step_seq a second time replaces the first value, so UINT64_MAX does not appear in the
  // output.
  write_u64_decimal_field(obj, "step_seq", 3);  // replaces
  EXPECT_EQ(canon(obj), R"({"d":"x","input_id":"in-1","kind":"configure_operation","operation_id":"op","step_seq":"3"})");
}

TEST(Digests, Sha256Tags) {
  EXPECT_EQ(format_sha256_tag(""), "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(format_sha256_tag("abc"), "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(compute_digest("abc").text(), format_sha256_tag("abc"));
  // A tag is "sha256:" followed by 64 lower-case hex digits, 71 characters in all.
  EXPECT_EQ(compute_digest("abc").text().size(), 71u);
  Json v = json::parse_value_text(R"({"b":1,"a":2})").value();
  // A value's digest is the tag of its canonical text, so the key order in the source does not
  // change it.
  EXPECT_EQ(digest_canonical_value(v).value(), format_sha256_tag(R"({"a":2,"b":1})"));
  // A writer failure passed in is carried through with the "value is not serialisable" wording
  // under the kernel prefix.
  EXPECT_EQ(digest_canonical_value(Result<Json, std::string>(Err{std::string("no writer")})).error(),
            "kernel record rejected: value is not serialisable: no writer");
}

TEST(Digests, ContentDigestIsExactAndLowerCased) {
  const std::string hex(64, 'a');
  // With no lower-case scope open, upper-case hex is accepted and stored in lower case.
  auto upper = parse_content_digest("sha256:" + std::string(64, 'A'));
  ASSERT_TRUE(upper.ok());
  EXPECT_EQ(upper->text(), "sha256:" + hex);
  for (const std::string& bad : {"SHA256:" + hex, "sha256:" + hex.substr(1), "sha256:" + hex + "a",
                                 "sha256:" + hex.substr(1) + " ", "sha256:" + hex.substr(1) + "g", std::string("")}) {
    auto r = parse_content_digest(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().to_string(), "invalid content digest: " + bad);
    EXPECT_EQ(convert_evolution_error(r.error()).message, "invalid content digest: " + bad);
  }
  EXPECT_EQ(EvolutionError{EvolutionError::DuplicateArtifact{*upper}}.to_string(), "duplicate artifact reference: sha256:" + hex);
  EXPECT_EQ(EvolutionError{EvolutionError::EmptyArtifactSet{}}.to_string(), "artifact set must contain at least one artifact");
  EXPECT_EQ(EvolutionError{EvolutionError::Serialization{"x"}}.to_string(),
            "canonical evolution object could not be serialized: x");
  auto read = json::read_text<ContentDigest>("\"sha256:" + hex.substr(1) + "\"");
  // Read through the JSON reader, the same refusal gains a position: the quoted text is 1 + 7 + 63
  // + 1 = 72 characters long, so the column is 72.
  EXPECT_EQ(read.error().to_string(), "invalid content digest: sha256:" + hex.substr(1) + " at line 1 column 72");
}

// While a LowerCaseContentDigests scope is open on the thread (a checkpoint being read),
// upper-case hex is refused; outside one it is taken and lower-cased. Scopes nest.
TEST(Digests, ContentDigestsInLowerCaseOnlyWhileTheRuleIsOpen) {
  // Only the last hex digit is upper case, so the lower-case rule is the only thing wrong with
  // this text.
  const std::string mixed = "sha256:" + std::string(63, 'a') + "B";
  const std::string refused = "invalid content digest: " + mixed + " (a checkpoint's content digests are lower-case hex)";
  {
    const LowerCaseContentDigests outer;
    EXPECT_EQ(parse_content_digest("sha256:" + std::string(64, 'b')).value().text(), "sha256:" + std::string(64, 'b'));
    auto r = parse_content_digest(mixed);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), refused);
    // Another malformed digest keeps its own refusal.
    EXPECT_EQ(parse_content_digest("sha256:G").error().to_string(), "invalid content digest: sha256:G");
    {
      const LowerCaseContentDigests inner;
      // A nested scope also refuses. After it closes, the outer scope still applies, as the read
      // below shows.
      EXPECT_FALSE(parse_content_digest(mixed).ok());
    }
    auto read = json::read_text<ContentDigest>("\"" + mixed + "\"");
    // Column 73 is 1 + 7 + 64 + 1, the end of the quoted 64-digit text.
    EXPECT_EQ(read.error().to_string(), refused + " at line 1 column 73");
  }
  // Once the outer scope has closed, the same mixed-case text is accepted and lowered.
  EXPECT_EQ(parse_content_digest(mixed).value().text(), "sha256:" + std::string(63, 'a') + "b");
}

TEST(Digests, LongValuesAreHashedInBlocksAsTheyAreWritten) {
  // Several blocks of text, strings longer than a block, a fault after some blocks.
  Json big = Json::object();
  Json items = Json::array();
  for (int i = 0; i < 4000; ++i) items.push(Json("item \"" + std::to_string(i) + "\"\n"));
  big.set("items", std::move(items));
  big.set("long", Json(std::string(50000, 'z')));
  big.set("x", Json::f64(0.1));
  const std::string text = canon(big);
  // The text spans more than three blocks, so the streamed digest has to join several blocks and a
  // 50000-byte string that crosses block edges.
  ASSERT_GT(text.size(), 3 * json::BlockOutput::kBlockBytes);
  EXPECT_EQ(compute_canonical_digest(big).value().text(), format_sha256_tag(text));
  EXPECT_EQ(digest_canonical_value(big).value(), format_sha256_tag(text));
  // Parsing the canonical text back gives an equal value, so the writer loses nothing.
  EXPECT_EQ(json::parse_value_text(text).value(), big);
  big.set("y", Json::u64(UINT64_MAX));
  // The direct digest reports the writer's message as it stands, while digest_canonical_value adds
  // the "kernel record rejected: " prefix.
  EXPECT_EQ(compute_canonical_digest(big).error().message,
            "integer 18446744073709551615 exceeds the cross-language exact-integer range (±9007199254740991); "
            "logical u64 travels as a decimal string");
  EXPECT_EQ(digest_canonical_value(big).error().substr(0, 32), "kernel record rejected: integer ");
  // The text written before a refusal stays in the string, as before.
  std::string partial = "<";
  EXPECT_FALSE(write_canonical_json(big, 1, partial).ok());
  // The partial output keeps the "<" that was already there, then the whole text up to its closing
  // brace, then ,"y": where the out-of-range integer stopped the write.
  EXPECT_EQ(partial, "<" + text.substr(0, text.size() - 1) + ",\"y\":");
}

}  // namespace tc::wire::canonical_json_test
