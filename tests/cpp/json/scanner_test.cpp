// The reader scans strings eight bytes at a time and the writers go through a block on the
// stack: each fault and each block edge must be met wherever it falls.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "json/float_text.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tc::json::scanner_test {
namespace {

std::string scan_outcome(std::string_view text) {
  auto r = parse_value_text(text);
  if (!r) return r.error().to_string();
  return r->is_string() ? "ok:" + r->as_string() : "ok";
}

std::string skipped(std::string_view text) {
  TextReader r(text);
  auto s = r.skip_value();
  if (!s) return s.error().to_string();
  auto e = r.end_document();
  return e ? "ok" : e.error().to_string();
}

std::string col(std::size_t c) { return " at line 1 column " + std::to_string(c); }

TEST(JsonScanner, EveryFaultIsFoundAtEveryOffsetOfAWord) {
  // The string is `"` + k plain bytes + the probe + m plain bytes + `"`; the probe's first
  // byte stands at index 1 + k. Columns count bytes from 0.
  struct Probe {
    std::string bytes;
    std::string decoded;  // when the string reads
    std::string fault;    // otherwise: the message, positioned past the escape or the probe's first byte
  };
  const Probe probes[] = {
      {"\x01", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\x1f", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\xff", "", "invalid unicode code point"},
      {"\xc3(", "", "invalid unicode code point"},            // a lead byte without its continuation
      {"\xed\xa0\x80", "", "invalid unicode code point"},     // a surrogate
      {"\xc3\xa9", "\xc3\xa9", ""},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", ""},
      {"\xef\xbf\xbd", "\xef\xbf\xbd", ""},                   // U+FFFD itself is well formed
      {"\\n", "\n", ""},
      {"\\\"", "\"", ""},
      {"\\u00e9", "\xc3\xa9", ""},
      {"\\x", "", "invalid escape"},
      {"\\ud83d\\ude00", "\xf0\x9f\x98\x80", ""},
      {"\\ude00", "", "lone trailing surrogate in hex escape"},
      {"\\ud83d\\u0041", "", "lone leading surrogate in hex escape"},
  };
  for (const Probe& p : probes) {
    for (std::size_t k = 0; k < 20; ++k) {
      for (std::size_t m = 0; m < 10; ++m) {
        const std::string text = "\"" + std::string(k, 'a') + p.bytes + std::string(m, 'b') + "\"";
        std::string expected;
        if (p.fault.empty()) {
          expected = "ok:" + std::string(k, 'a') + p.decoded + std::string(m, 'b');
        } else {
          // An escape's refusal stands past the escape, the others past the probe's first byte.
          expected = p.fault + col(k + 1 + (p.bytes[0] == '\\' ? p.bytes.size() : 1));
        }
        EXPECT_EQ(scan_outcome(text), expected) << "k=" << k << " m=" << m << " " << text;
        EXPECT_EQ(skipped(text), p.fault.empty() ? "ok" : expected) << "k=" << k << " m=" << m << " " << text;
      }
    }
  }
}

TEST(JsonScanner, WhatFollowsTheClosingQuoteIsNotPartOfTheString) {
  for (std::size_t k = 0; k < 12; ++k) {
    // A malformed byte, a control byte or a backslash right after the quote, in the same word.
    for (const char* after : {"\xff", "\x01", "\\", "\""}) {
      const std::string text = "\"" + std::string(k, 'a') + "\"" + after + "zzzzzzzz";
      EXPECT_EQ(scan_outcome(text), "trailing characters" + col(k + 3)) << text;
    }
    // A fault before the quote is reported even when well-formed text follows.
    const std::string early = "\"" + std::string(k, 'a') + "\xc3\xa9\xff\"";
    EXPECT_EQ(scan_outcome(early), "invalid unicode code point" + col(k + 4)) << early;
    // The end of the text inside a string, at any distance from a word edge.
    EXPECT_EQ(scan_outcome("\"" + std::string(k, 'a')), "EOF while parsing a string" + col(k + 1));
    EXPECT_EQ(scan_outcome("\"" + std::string(k, 'a') + "\\"), "EOF while parsing a string" + col(k + 2));
    // A malformed byte is found before the end of the text is.
    EXPECT_EQ(scan_outcome("\"" + std::string(k, 'a') + "\xff"), "invalid unicode code point" + col(k + 2));
  }
  // Keys go through the same scanner; a position on a later line counts from its start.
  EXPECT_EQ(scan_outcome("{\n  \"abcdefghij\x01\": 1}"), "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 14");
  const std::string long_text(100000, 'x');
  EXPECT_EQ(scan_outcome("\"" + long_text + "\""), "ok:" + long_text);
  EXPECT_EQ(scan_outcome("\"" + long_text + "\\t" + long_text + "\""), "ok:" + long_text + "\t" + long_text);
}

TEST(JsonScanner, IntegersAtTheEdgesOfTheirForms) {
  struct Case { const char* text; Json expected; };
  const Case cases[] = {
      {"9999999999999999999", Json::u64(9999999999999999999ull)},  // nineteen digits
      {"10000000000000000000", Json::u64(10000000000000000000ull)},
      {"18446744073709551615", Json::u64(UINT64_MAX)},
      {"18446744073709551616", Json::f64(18446744073709551616.0)},
      {"99999999999999999999", Json::f64(1e20)},
      {"-9223372036854775807", Json::i64(-INT64_MAX)},
      {"-9223372036854775808", Json::i64(INT64_MIN)},
      {"-9223372036854775809", Json::f64(-9223372036854775809.0)},
      {"-18446744073709551616", Json::f64(-18446744073709551616.0)},
      {"00", Json()},
      {"-", Json()},
      {"123456789012345678901234567890e-10", Json::f64(12345678901234567890.1234567890)},
  };
  for (const Case& c : cases) {
    auto r = parse_value_text(c.text);
    if (std::string_view(c.text) == "00") {
      EXPECT_EQ(r.error().to_string(), "invalid number at line 1 column 2");
    } else if (std::string_view(c.text) == "-") {
      EXPECT_EQ(r.error().to_string(), "EOF while parsing a value at line 1 column 1");
    } else {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(*r, c.expected) << c.text;
    }
  }
}

TEST(JsonScanner, ValuesSortTheirKeysAndKeepTheLastOfARepeatedOne) {
  // Small objects sort by insertion, large ones with a stable sort; both keep the last.
  for (int n : {3, 31, 32, 33, 200}) {
    std::string text = "{";
    std::map<std::string, int> last;
    for (int i = 0; i < n; ++i) {
      const std::string key = "k" + std::to_string((i * 7919) % (n / 2 + 1));
      text += (i ? "," : "") + ("\"" + key + "\":") + std::to_string(i);
      last[key] = i;
    }
    text += "}";
    const Json v = parse_value_text(text).value();
    Json expected = Json::object();
    for (const auto& [k, i] : last) expected.as_object().push_back(Member{k, Json::u64(static_cast<std::uint64_t>(i))});
    EXPECT_EQ(v, expected) << n;
    // Content keeps every member in document order.
    EXPECT_EQ(parse_content_text(text).value().as_object().size(), static_cast<std::size_t>(n));
  }
}

TEST(JsonScanner, CompactTextCrossesBlockEdgesIntact) {
  // Many small pieces and strings longer than a block, with escapes on both sides of the
  // edges: the text read back is the value written.
  Json doc = Json::array();
  for (int i = 0; i < 3000; ++i) {
    Json o = Json::object();
    o.push_member("n", Json::u64(static_cast<std::uint64_t>(i) * 1000003));
    o.push_member("s", Json("q\"\\\n" + std::string(static_cast<std::size_t>(i % 17), 'x')));
    o.push_member("f", Json::f64(i * 0.25 - 3.5));
    doc.push(std::move(o));
  }
  doc.push(Json(std::string(40000, 'y') + "\x01" + std::string(20000, 'z')));
  doc.push(Json::i64(INT64_MIN));
  const std::string text = to_compact_json(doc);
  EXPECT_EQ(parse_content_text(text).value(), doc);
  EXPECT_NE(text.find("\\u0001"), std::string::npos);
  // A value written after other pieces of a writer keeps the writer's separators.
  CompactWriter w;
  w.begin_array();
  w.u64(1);
  w.value(doc);
  w.end_array();
  EXPECT_EQ(w.text(), "[1," + text + "]");
}

TEST(JsonScanner, ShortestDigitsAgreeWithToChars) {
  // Short decimals take a quicker road than std::to_chars; both must give the same digits.
  std::mt19937_64 rng(11);
  std::vector<double> xs = {0.1, 0.2, 0.3, 1e-5, 9.999999e-5, 123456789012345.0, 999999999999999.0, 0.125, 1e15 - 1,
                            5e-324, 1.7976931348623157e308, 2.5, 1000.0, 100.5, 0.000123};
  for (int i = 0; i < 20000; ++i) {
    const int digits = static_cast<int>(rng() % 16) + 1;
    double d = static_cast<double>(rng() % static_cast<std::uint64_t>(std::pow(10.0, digits)));
    xs.push_back(d / std::pow(10.0, static_cast<double>(rng() % 12)));
    std::uint64_t bits = rng();
    double any;
    std::memcpy(&any, &bits, 8);
    if (std::isfinite(any)) xs.push_back(any);
  }
  for (double x : xs) {
    if (x == 0) continue;
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
    const std::string text(buf, res.ptr);
    std::string digits;
    for (char c : text.substr(0, text.find('e')))
      if (c != '.') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const ShortestDecimal d = shortest_decimal(x);
    EXPECT_EQ(d.digits, digits) << text;
    EXPECT_EQ(d.exponent, std::stoi(text.substr(text.find('e') + 1))) << text;
    EXPECT_EQ(d.negative, x < 0);
  }
}

TEST(JsonScanner, QuotingEscapesExactlyItsBytesWhereverTheyFall) {
  // Every byte value at every offset of the sixteen-byte steps and their short tails: the
  // block writer, the string writer and a plain byte-by-byte escape agree.
  const auto plain_quote = [](std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          if (c < 0x20) out += std::string("\\u00") + kHex[c >> 4] + kHex[c & 15];
          else out += static_cast<char>(c);
      }
    }
    return out + "\"";
  };
  for (int b = 0; b < 256; ++b) {
    for (std::size_t k = 0; k < 34; ++k) {
      for (std::size_t m : {0, 1, 7, 8, 15, 17}) {
        const std::string text = std::string(k, 'a') + static_cast<char>(b) + std::string(m, 'b');
        const std::string expected = plain_quote(text);
        EXPECT_EQ(to_compact_json(Json(text)), expected) << "b=" << b << " k=" << k << " m=" << m;
        std::string appended;
        append_quoted(appended, text);
        EXPECT_EQ(appended, expected) << "b=" << b << " k=" << k << " m=" << m;
      }
    }
  }
  // Two escapes at any two offsets of texts up to past 64 bytes (escapes of a text are
  // found as one mask up to 64 bytes, in steps beyond).
  for (std::size_t n : {2, 15, 16, 17, 31, 33, 47, 63, 64, 65, 70}) {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        std::string text(n, 'x');
        text[i] = "\"\n\x01\\"[(i + j) % 4];
        text[j] = "\t\"\x1f\\"[(i * j) % 4];
        ASSERT_EQ(to_compact_json(Json(text)), plain_quote(text)) << "n=" << n << " i=" << i << " j=" << j;
      }
    }
  }
}

TEST(JsonScanner, ValuesMoveIntoTheirOwnPartsAndAcrossThreads) {
  // A value takes one of its own descendants; the old tree is let go only after.
  Json v = parse_value_text(R"([{"a":[1,"two",{"b":null}]},3])").value();
  v = std::move(v.as_array()[0]);
  EXPECT_EQ(to_compact_json(v), R"({"a":[1,"two",{"b":null}]})");
  v = std::move(v.as_object()[0].value.as_array()[2]);
  EXPECT_EQ(to_compact_json(v), R"({"b":null})");
  // Trees built on one thread and dropped on another (their blocks change hands).
  const std::string text = R"({"k":[[1,2,3],{"x":"yyyyyyyyyyyyyyyyyyyyyyyy"},[],{}],"z":-1.5})";
  std::vector<Json> built(50);
  std::thread maker([&] {
    for (Json& t : built) t = parse_value_text(text).value();
  });
  maker.join();
  for (const Json& t : built) EXPECT_EQ(to_compact_json(t), text);
  built.clear();
  std::thread dropper([&] {
    std::vector<Json> more(50, parse_value_text(text).value());
    Json copy = more.front();
    more.clear();
    EXPECT_EQ(to_compact_json(copy), text);
  });
  dropper.join();
}

}  // namespace
}  // namespace tc::json::scanner_test
