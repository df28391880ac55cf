// Parse + compact write of a 1 MB document; building an object of many members given in
// descending key order, whose time per member must not grow with the object.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/value.hpp"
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

// n members, keys descending (each one sorts first): with Json::set each insertion would
// shift every member after it. Reports the time per member.
void BM_BuildObjectDescending(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> keys;
  keys.reserve(n);
  for (std::size_t i = n; i-- > 0;) keys.push_back("key-" + std::to_string(1000000 + i));
  for (auto _ : state) {
    tc::json::ObjectBuilder b(n);
    for (const std::string& key : keys) b.add(key, tc::json::Json::u64(n));
    tc::json::Json o = std::move(b).finish();
    benchmark::DoNotOptimize(o.as_object().data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_BuildObjectDescending)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
