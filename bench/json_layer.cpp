// Parse + compact write of a 1 MB document.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

std::string make_document(std::size_t target_bytes) {
  std::mt19937_64 rng(42);
  std::string doc = "[";
  std::size_t i = 0;
  while (doc.size() < target_bytes) {
    if (i++) doc += ',';
    doc += R"({"id":")" + std::to_string(rng()) + R"(","role":"assistant","tokens":)" + std::to_string(rng() % 100000) +
           R"(,"score":)" + std::to_string(static_cast<double>(rng() % 1000000) / 997.0) +
           R"(,"content":"The quick brown fox jumps over the lazy dog \u00e9\n\"quoted\"","tags":["a","b",null,true,false],)"
           R"("nested":{"depth":{"more":[1,2,3,{"x":-12}]}}})";
  }
  doc += "]";
  return doc;
}

void BM_ParseAndCompactWrite(benchmark::State& state) {
  const std::string doc = make_document(1 << 20);
  for (auto _ : state) {
    auto v = tc::json::parse_value_text(doc);
    std::string out = tc::json::to_compact_json(*v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseAndCompactWrite)->Unit(benchmark::kMillisecond);

void BM_ParseContent(benchmark::State& state) {
  const std::string doc = make_document(1 << 20);
  for (auto _ : state) {
    auto v = tc::json::parse_content_text(doc);
    benchmark::DoNotOptimize(&v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseContent)->Unit(benchmark::kMillisecond);

}  // namespace
