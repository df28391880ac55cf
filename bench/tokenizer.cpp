// Encoding throughput of the cl100k_base encoder and the token counter on generated mixed
// text (prose in several scripts, code, numbers). For a file of your own, and for the
// comparison with the npm encoders, see bench/tokenizer/compare.sh.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "context/token_counter.hpp"
#include "tokenizer/cl100k.hpp"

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

void BM_EncodeMixedText(benchmark::State& state) {
  const auto encoder = tc::tokenizer::load_cl100k().encoder;
  const std::string text = mixed_text(1 << 20);
  std::vector<tc::tokenizer::Token> ids;
  for (auto _ : state) {
    ids.clear();
    encoder->encode_ordinary(text, ids);
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(ids.size());
}
BENCHMARK(BM_EncodeMixedText)->Unit(benchmark::kMillisecond);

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
