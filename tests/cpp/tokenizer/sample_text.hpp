// Seeded text generators for the tokenizer tests: short random strings built from fragments
// that stress the pre-split pattern, and a multi-megabyte mixed corpus; and the cl100k encoder
// the tests share, loaded once.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/cl100k.hpp"
#include "unicode/utf8.hpp"

namespace tc::tokenizer::testing {

inline const Encoder& encoder() {
  static const std::shared_ptr<const Encoder> e = load_cl100k().encoder;
  return *e;
}

using unicode::append_utf8;

// `count` words of 1 to 8 random characters, each word in one script (Latin, accented Latin,
// Greek, Cyrillic, CJK, Hangul, Arabic, emoji), separated by spaces and now and then a full
// stop and a newline: nearly every piece is new and most are merged from bytes.
inline std::string multiscript_words(std::mt19937_64& rng, std::size_t count) {
  static constexpr char32_t scripts[][2] = {
      {U'a', U'z'},           {U'\u00E0', U'\u00FF'}, {U'\u03B1', U'\u03C9'}, {U'\u0430', U'\u044F'},
      {U'\u4E00', U'\u9FFF'}, {U'\uAC00', U'\uD7A3'}, {U'\u0627', U'\u064A'}, {U'\U0001F600', U'\U0001F64F'}};
  std::string s;
  for (std::size_t w = 0; w < count; ++w) {
    const auto& r = scripts[rng() % std::size(scripts)];
    for (auto k = 1 + rng() % 8; k > 0; --k)
      append_utf8(s, r[0] + static_cast<char32_t>(rng() % (r[1] - r[0] + 1)));
    s += rng() % 16 == 0 ? ".\n" : " ";
  }
  return s;
}

// Fragments where the pattern's alternatives meet: contractions in both cases (and with the
// long s that folds to s), every White_Space character and some look-alikes that are not
// (U+180E, U+200B, U+FEFF), combining marks, letters and numbers of many scripts, emoji
// with modifiers and joiners, flags, special-token spellings.
inline const std::vector<std::string_view>& fragments() {
  static const std::vector<std::string_view> f = {
      "'s", "'S", "'t", "'T", "'re", "'RE", "'Re", "'ve", "'VE", "'m", "'M", "'ll", "'LL", "'lL", "'d",
      "'D", "'\u017F", "'\u017Ft", "\u2019s", "'", "''", "'x", "n't", "I'm", "we'LL",
      " ", "  ", "   ", "\t", "\n", "\r", "\r\n", "\n\n", " \n", "\x0B", "\x0C", "\u0085", "\u00A0",
      "\u1680", "\u2000", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
      "\u180E", "\u200B", "\uFEFF", "\u2060",
      "a", "b", "Z", "the", "The", "HTTP", "hello", "world", "x", "\u017F", "\u212A", "\u00DF",
      "\u00E9", "e\u0301", "\u0301", "\u0308", "\u20DD", "\u0627\u0644", "\u05E9\u05DC", "\u0915\u093F",
      "\u0E01\u0E34", "\u043F\u0440\u0438\u0432\u0435\u0442", "\u0391\u03B2", "\u01C5", "\u1C89",
      "\uA7CB", "\U00011F04", "\U000105C0", "\u4E2D\u6587", "\u65E5\u672C\u8A9E", "\u3042\u30A2",
      "\uD55C\uAD6D\uC5B4", "\U00020000", "\U00031350",
      "0", "1", "7", "42", "123", "2024", "00000", "\u0663", "\uFF11", "\u00B2", "\u00BD", "\u216B",
      "\u3007", "\U0001D2C0", "\U00010D40", "1.5", "-3", "1e9", "0x1F",
      ".", ",", "!", "?", "...", "-", "--", "_", "(", ")", "{", "}", "[", "]", "<", ">", "/", "\\",
      "#", "@", "$", "%", "^", "&", "*", "+", "=", "|", "~", "`", "\"", ";", ":", "\u2014", "\u00AB",
      "\u3002", "\uFF0C", "\u20AC",
      "\U0001F44D", "\U0001F44D\U0001F3FD", "\U0001F468\u200D\U0001F469\u200D\U0001F467",
      "\u2764\uFE0F", "\U0001F1EB\U0001F1F7", "\U0001F1E9\U0001F1EA", "\U0001F600",
      "<|endoftext|>", "<|fim_prefix|>", "<|fim_middle|>", "<|fim_suffix|>", "<|endofprompt|>",
      "<|im_start|>", std::string_view("\0", 1), "\x7F", "\uFFFD", "\U0010FFFF", "\uE000",
  };
  return f;
}

// One random string: 0 to 24 fragments, now and then a random scalar value or a long run.
inline std::string random_string(std::mt19937_64& rng) {
  const auto& f = fragments();
  std::string s;
  const int n = static_cast<int>(rng() % 25);
  for (int i = 0; i < n; ++i) {
    const std::uint64_t pick = rng() % 100;
    if (pick < 80) {
      s += f[rng() % f.size()];
    } else if (pick < 88) {
      char32_t c;
      do {
        c = static_cast<char32_t>(rng() % 0x110000);
      } while (c >= 0xD800 && c < 0xE000);
      append_utf8(s, c);
    } else if (pick < 94) {
      char32_t c = static_cast<char32_t>(0x20 + rng() % 0x5F);
      append_utf8(s, c);
    } else {
      static const std::string_view runs[] = {" ", "\n", "1", "a", "\u00A0", " \n", "\u4E00", "!"};
      const std::string_view r = runs[rng() % std::size(runs)];
      const int k = 1 + static_cast<int>(rng() % 40);
      for (int j = 0; j < k; ++j) s += r;
    }
  }
  return s;
}

// A mixed corpus of about `bytes` bytes: prose, code, non-Latin scripts, numbers and tables,
// emoji, long runs of spaces, digits and newlines.
inline std::string random_corpus(std::uint64_t seed, std::size_t bytes) {
  std::mt19937_64 rng(seed);
  static const std::vector<std::string_view> words = {
      "the", "of", "and", "to", "in", "licence", "Software", "warranty", "permission", "notice",
      "shall", "provided", "copyright", "without", "limitation", "merchantability", "tokenizer",
      "antidisestablishmentarianism", "naïve", "café", "Zürich", "straße", "über", "ÆØÅ",
      "файл", "команда", "параметры", "описание", "使用", "命令", "参数", "ファイル", "説明",
      "명령어", "설명", "파일", "Ελληνικά", "עברית", "العربية", "हिन्दी", "ไทย"};
  static const std::vector<std::string_view> code = {
      "#include <vector>\n", "namespace tc {\n", "}  // namespace tc\n", "    return {};\n",
      "  if (x == nullptr) {\n", "def main(argv: list[str]) -> int:\n", "        self.value = 0\n",
      "    for i in range(10):\n", "template <class T>\n", "std::string_view s = \"\\n\";\n",
      "\t\tcase 'a': break;\n", "/* comment */\n", "x += 1; y -= 2;\n", "if __name__ == \"__main__\":\n",
      "    print(f\"{x!r:>10}\")\n", "#define MAX(a, b) ((a) > (b) ? (a) : (b))\n"};
  std::string s;
  s.reserve(bytes + 4096);
  while (s.size() < bytes) {
    const std::uint64_t kind = rng() % 10;
    if (kind < 4) {  // a paragraph of prose
      const int n = 20 + static_cast<int>(rng() % 120);
      for (int i = 0; i < n; ++i) {
        std::string_view w = words[rng() % words.size()];
        if (rng() % 9 == 0) s += "'s";
        s += i ? (rng() % 15 == 0 ? ", " : " ") : "";
        if (rng() % 11 == 0 && static_cast<unsigned char>(w[0]) < 0x80) {
          s += static_cast<char>('A' + rng() % 26);
          s += w.substr(1);
        } else {
          s += w;
        }
        if (rng() % 25 == 0) s += std::to_string(rng() % 100000);
      }
      s += rng() % 3 ? ".\n\n" : ".\n";
    } else if (kind < 7) {  // a block of code
      const int n = 5 + static_cast<int>(rng() % 30);
      for (int i = 0; i < n; ++i) s += code[rng() % code.size()];
    } else if (kind == 7) {  // a table of numbers
      const int n = 3 + static_cast<int>(rng() % 10);
      for (int i = 0; i < n; ++i) {
        s += "| " + std::to_string(rng() % 1000000) + " | " + std::to_string(rng() % 100) + "." +
             std::to_string(rng() % 1000) + " |\n";
      }
    } else if (kind == 8) {  // random fragments
      for (int i = 0; i < 8; ++i) s += random_string(rng);
    } else {  // long runs
      static const std::string_view runs[] = {" ", "\n", "0123456789", "\t", "=", "\u00A0", "ab"};
      const std::string_view r = runs[rng() % std::size(runs)];
      const int k = 50 + static_cast<int>(rng() % 400);
      for (int j = 0; j < k; ++j) s += r;
      s += "x\n";
    }
  }
  return s;
}

}  // namespace tc::tokenizer::testing
