// The kernel's Unicode tables against the system's ICU, which the kernel used before and which
// only this test still links: every code point's properties and lower-case mapping, the
// final-sigma contexts around every code point, and ill-formed UTF-8.
#include <gtest/gtest.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "unicode/properties.hpp"
#include "unicode/utf8.hpp"

namespace tc::unicode_icu_agreement {
namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;

std::string icu_lower(std::string_view text) {
  static UCaseMap* const map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return ucasemap_open("", 0, &status);
  }();
  std::string out(text.size() * 3 + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                         static_cast<int32_t>(text.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The sequence lengths, or -1 for an ill-formed one, as ICU's U8_NEXT reads the text.
std::vector<int> icu_scalars(std::string_view text) {
  std::vector<int> out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? -1 : i - start);
  }
  return out;
}

std::vector<int> kernel_scalars(std::string_view text) {
  std::vector<int> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const std::int32_t c = unicode::next_scalar(text, i);
    out.push_back(c < 0 ? -1 : static_cast<int>(i - start));
  }
  return out;
}

std::string utf8_of(char32_t c) {
  std::string s;
  unicode::append_utf8(s, c);
  return s;
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Reports at most a few differences of a sweep, so that a wrong table fails readably.
struct Mismatches {
  int count = 0;
  void add(const std::string& what) {
    if (++count <= 8) ADD_FAILURE() << what;
  }
  ~Mismatches() { EXPECT_EQ(count, 0) << "code points that differ from ICU"; }
};

std::string hex(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

TEST(UnicodeIcuAgreement, TablesHaveIcusUnicodeVersion) {
  UVersionInfo v;
  u_getUnicodeVersion(v);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(v, text);
  std::string icu = text;
  while (std::count(icu.begin(), icu.end(), '.') < 2) icu += ".0";
  EXPECT_EQ(unicode::version(), icu);
}

TEST(UnicodeIcuAgreement, EveryCodePointHasIcusPropertiesAndLowerCase) {
  Mismatches m;
  for (char32_t c = 0; c <= kLastCodePoint + 2; ++c) {
    const auto uc = static_cast<UChar32>(c);
    if (static_cast<int>(unicode::general_category(c)) != u_charType(uc)) m.add(hex(c) + " general category");
    const std::pair<bool, UProperty> flags[] = {
        {unicode::is_white_space(c), UCHAR_WHITE_SPACE},     {unicode::is_grapheme_extend(c), UCHAR_GRAPHEME_EXTEND},
        {unicode::is_alphabetic(c), UCHAR_ALPHABETIC},        {unicode::is_cased(c), UCHAR_CASED},
        {unicode::is_case_ignorable(c), UCHAR_CASE_IGNORABLE}};
    for (const auto& [ours, property] : flags) {
      if (ours != static_cast<bool>(u_hasBinaryProperty(uc, property)))
        m.add(hex(c) + " " + u_getPropertyName(property, U_LONG_PROPERTY_NAME));
    }
    if (c <= kLastCodePoint && !is_surrogate(c)) {
      const std::string s = utf8_of(c);
      if (unicode::to_lower(s) != icu_lower(s)) m.add(hex(c) + " lower-case mapping");
    }
  }
}

// A capital sigma takes its final form after a cased letter and before none, skipping
// case-ignorable characters both ways; every code point in each place of that context.
TEST(UnicodeIcuAgreement, FinalSigmaContextsAroundEveryCodePoint) {
  Mismatches m;
  const std::string sigma = "\xCE\xA3";
  for (char32_t c = 0; c <= kLastCodePoint; ++c) {
    if (is_surrogate(c)) continue;
    const std::string x = utf8_of(c);
    for (const std::string& text : {x + sigma, "A" + x + sigma, "A" + sigma + x, "A" + sigma + x + "b"}) {
      if (unicode::to_lower(text) != icu_lower(text)) m.add(hex(c) + " in " + testing::PrintToString(text));
    }
  }
}

// Ill-formed sequences: split as ICU splits them (the name length of a memory counts them)
// and copied unchanged by the lower-case mapping, also inside a sigma's context.
TEST(UnicodeIcuAgreement, IllFormedUtf8SplitsAndLowersAsIcu) {
  const std::vector<std::string> cases = {
      "\x80", "\xC0\x80", "\xC1\xBF", "\xC2", "\xE0\x80\x80", "\xE0\xA0", "\xED\xA0\x80", "\xED\x9F\xBF",
      "\xF0\x80\x80\x80", "\xF0\x90\x80", "\xF4\x90\x80\x80", "\xF5\x80", "\xFF", "A\xCE\xA3\x80",
      "A\x80\xCE\xA3", "A\xCE\xA3\xE0\xA0", "\xCE\xA3\xCE", "\xC3\x84\xCE\xA3\xF0\x9F\x98"};
  for (const std::string& text : cases) {
    EXPECT_EQ(kernel_scalars(text), icu_scalars(text)) << testing::PrintToString(text);
    EXPECT_EQ(unicode::to_lower(text), icu_lower(text)) << testing::PrintToString(text);
  }
  // Random texts over the bytes that matter: leads, continuations, sigma, cased and ignorable
  // ASCII.
  const unsigned char alphabet[] = {0x41, 0x61, 0x27, 0x2E, 0x20, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xA3, 0xBF,
                                    0xC0, 0xC2, 0xC3, 0xCE, 0xCC, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1), length(1, 12);
  for (int round = 0; round < 200000; ++round) {
    std::string text;
    for (std::size_t n = length(rng); n > 0; --n) text += static_cast<char>(alphabet[pick(rng)]);
    if (kernel_scalars(text) != icu_scalars(text) || unicode::to_lower(text) != icu_lower(text)) {
      ADD_FAILURE() << "differs from ICU: " << testing::PrintToString(text);
      break;
    }
  }
}

}  // namespace
}  // namespace tc::unicode_icu_agreement
