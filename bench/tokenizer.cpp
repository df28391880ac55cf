// Encoding throughput of the cl100k_base encoder and the token counter on generated mixed
// text (prose in several scripts, code, numbers), and at 100 KB, 1 MB and 4 MB on one
// repeated letter, random multilingual words and English prose (the time per byte must not
// grow with the size), and 1 MB of random multilingual words never seen before. For a file of your own, and for the
// comparison with the npm encoders, see bench/tokenizer/compare.sh.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "context/token_counter.hpp"
#include "texts.hpp"
#include "tokenizer/cl100k.hpp"
#include "unicode/utf8.hpp"

namespace {

std::string mixed_text(std::size_t bytes) {
  static const char* const parts[] = {
      "The licensee shall not, without prior written permission, redistribute the Software. ",
      "Команда выводит список файлов в указанном каталоге. ", "指定したディレクトリのファイルを一覧表示します。",
      "이 명령은 디렉터리의 파일 목록을 표시합니다. ", "该命令列出指定目录中的文件。",
      "    for (std::size_t i = 0; i < n; ++i) total += values[i];\n",
      "def parse(self, text: str) -> dict[str, int]:\n        return {k: len(v) for k, v in items}\n",
      "| 2024-05-17 | 1234567 | 98.6% |\n", "\n\n", "We'll see what they've done, isn't it? ", "   \t  ",
  };
  std::mt19937_64 rng(42);
  std::string s;
  while (s.size() < bytes) s += parts[rng() % std::size(parts)];
  return s;
}

void encode_text(benchmark::State& state, const std::string& text) {
  const auto encoder = tc::tokenizer::load_cl100k().encoder;
  std::vector<tc::tokenizer::Token> ids;
  for (auto _ : state) {
    ids.clear();
    encoder->encode_ordinary(text, ids);
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(ids.size());
}

void BM_EncodeMixedText(benchmark::State& state) { encode_text(state, mixed_text(1 << 20)); }
BENCHMARK(BM_EncodeMixedText)->Unit(benchmark::kMillisecond);

// English prose: common words, capitals, punctuation, paragraphs.
std::string english_text(std::size_t bytes) {
  static const char* const words[] = {
      "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by",
      "on", "not", "this", "are", "or", "from", "at", "which", "but", "have", "an", "they", "you",
      "were", "their", "has", "would", "when", "if", "will", "more", "can", "other", "into", "some",
      "could", "than", "then", "only", "also", "time", "new", "about", "these", "may", "first",
      "license", "software", "warranty", "permission", "distribution", "notwithstanding"};
  std::mt19937_64 rng(7);
  std::string s;
  while (s.size() < bytes) {
    std::string w = words[rng() % std::size(words)];
    if (rng() % 10 == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    s += w;
    const auto end = rng() % 40;
    s += end == 0 ? ".\n\n" : end < 3 ? ". " : end < 5 ? ", " : " ";
  }
  s.resize(bytes);
  return s;
}

// Words of random characters from Latin, Greek, Cyrillic, CJK, Hangul and Arabic letters and
// emoji: little repetition, many merges of multi-byte characters.
std::string multilingual_text(std::size_t bytes) {
  static const char32_t ranges[][2] = {{0x41, 0x5A},     {0x61, 0x7A},   {0x391, 0x3C9}, {0x410, 0x44F},
                                       {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0x627, 0x64A}, {0x1F600, 0x1F64F}};
  std::mt19937_64 rng(11);
  std::string s;
  while (s.size() < bytes) {
    const auto& r = ranges[rng() % std::size(ranges)];
    for (auto k = 1 + rng() % 8; k > 0; --k) {
      tc::unicode::append_utf8(s, r[0] + static_cast<char32_t>(rng() % (r[1] - r[0] + 1)));
    }
    s += ' ';
  }
  return s;
}

// One piece of a single repeated letter: the longest merge there is.
void BM_EncodeRepeatedChar(benchmark::State& state) {
  encode_text(state, std::string(static_cast<std::size_t>(state.range(0)), 'a'));
}
BENCHMARK(BM_EncodeRepeatedChar)->Arg(100 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

void BM_EncodeMultilingual(benchmark::State& state) {
  encode_text(state, multilingual_text(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_EncodeMultilingual)->Arg(100 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

// 1 MB of the kernel's large multilingual input (bench::multiscript_words), cold: each iteration encodes a text it has not seen for 15 iterations
// (16 texts of different seeds in turn; 16 MB of pieces pass through the 4 MB piece cache
// in between), so the cache, the vocabulary and the join table are as a fresh input meets them.
void BM_EncodeMultilingualWordsCold(benchmark::State& state) {
  const auto encoder = tc::tokenizer::load_cl100k().encoder;
  std::vector<std::string> texts;
  for (std::uint64_t seed = 1; seed <= 16; ++seed) texts.push_back(tc::bench::multiscript_words(1 << 20, seed, ".\n"));
  std::vector<tc::tokenizer::Token> ids;
  std::size_t bytes = 0, next = 0;
  for (auto _ : state) {
    const std::string& text = texts[next++ % texts.size()];
    ids.clear();
    encoder->encode_ordinary(text, ids);
    benchmark::DoNotOptimize(ids.data());
    bytes += text.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["tokens"] = static_cast<double>(ids.size());
}
BENCHMARK(BM_EncodeMultilingualWordsCold)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_EncodeEnglish(benchmark::State& state) {
  encode_text(state, english_text(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_EncodeEnglish)->Arg(100 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

// The kernel's use: many short messages counted one by one.
void BM_CountShortMessages(benchmark::State& state) {
  const auto counter = tc::context::load_cl100k_counter();
  const std::string text = mixed_text(1 << 16);
  std::vector<std::string_view> messages;
  for (std::size_t at = 0; at + 300 < text.size(); at += 300) {
    std::size_t end = at + 300;
    while ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    std::size_t begin = at;
    while ((static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) ++begin;
    messages.push_back(std::string_view(text).substr(begin, end - begin));
  }
  std::uint64_t total = 0;
  for (auto _ : state)
    for (std::string_view m : messages) total += counter->count(m);
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages.size()));
}
BENCHMARK(BM_CountShortMessages)->Unit(benchmark::kMicrosecond);

}  // namespace
