// Canonical writing, SHA-256 digests and journal record reading.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "json/value.hpp"
#include "runtime/kernel/wire/journal/kernel_record.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace {

using tc::json::Json;

// A value shaped like a planned step or a normalized input: a few dozen members, nested
// objects, strings with escapes and non-ASCII text, integers and floats (about 2 KB).
Json record_sized_value() {
  // Built fresh on every call; the fixed loop of 12 observations keeps the value and its size the
  // same from run to run.
  Json root = Json::object();
  root.set("operation_id", Json("op-2f7c1a"));
  root.set("input_id", Json("input-000042"));
  root.set("observed_at_ms", Json("1765500000000"));
  Json obs = Json::array();
  for (int i = 0; i < 12; ++i) {
    Json o = Json::object();
    o.set("kind", Json("tool_result_recorded"));
    o.set("turn", Json::u64(static_cast<std::uint64_t>(i)));
    o.set("call_id", Json("call-" + std::to_string(i * 7919)));
    o.set("score", Json::f64(0.125 * i + 0.001));
    // Each summary carries an escaped quote, a newline, a tab and a non-ASCII letter, so every
    // observation goes through the writer's escaping.
    o.set("summary", Json("r\u00e9sultat \"ok\"\n\ttokens=" + std::to_string(i * 131)));
    obs.push(std::move(o));
  }
  root.set("observations", std::move(obs));
  Json disp = Json::object();
  disp.set("kind", Json("effects"));
  disp.set("effects", Json::array());
  root.set("disposition", std::move(disp));
  return root;
}

std::string random_bytes(std::size_t n) {
  // The fixed seed makes the bytes the same on every run; each byte is the low 8 bits of one
  // 64-bit draw.
  std::mt19937_64 rng(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

void BM_CanonicalWrite(benchmark::State& state) {
  const Json v = record_sized_value();
  std::string out;
  for (auto _ : state) {
    // Clearing keeps the capacity, so after the first iteration the write appends without growing
    // the buffer.
    out.clear();
    auto r = tc::wire::write_canonical_json(v, 1, out);
    benchmark::DoNotOptimize(r);
  }
  // `out` holds the last iteration's text, whose size equals every iteration's because the value
  // never changes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_CanonicalWrite);

void BM_CanonicalWriteAndDigest(benchmark::State& state) {
  const Json v = record_sized_value();
  // The size is taken once, outside the timed loop, and the result is dereferenced as a success.
  const std::size_t size = tc::wire::canonical_json_text(v)->size();
  for (auto _ : state) {
    auto d = tc::wire::digest_canonical_value(v);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_CanonicalWriteAndDigest);

void BM_ComputeDigest(benchmark::State& state) {
  const std::string bytes = random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto d = tc::wire::compute_digest(bytes);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
// Registers two sizes, 1024 bytes and 1048576 bytes (1 << 20).
BENCHMARK(BM_ComputeDigest)->Arg(1024)->Arg(1 << 20);

void BM_ReadKernelRecord(benchmark::State& state) {
  using namespace tc::wire;
  KernelRecord r;
  // Each literal is taken as a valid id and its parse result dereferenced directly.
  r.operation_id = *OperationId::parse("op-2f7c1a");
  r.input_id = *InputId::parse("input-000000");
  r.canonical_input = *canonical_json_text(record_sized_value());
  r.canonical_input.resize(1400, ' ');  // base64 grows it by a third: about 2 KB of record bytes
  // The record digest covers both of these digests, so it must be computed after they are set;
  // step_seq and previous_record_digest keep their defaults.
  r.input_digest = compute_digest(r.canonical_input);
  r.step_digest = compute_digest("step");
  r.record_digest = *compute_record_digest(r.operation_id, r.input_id, r.step_seq, r.previous_record_digest,
                                           r.canonical_input, r.input_digest, r.step_digest);
  // Serialized once, so the loop times only the reading.
  const std::string bytes = r.record_bytes();
  for (auto _ : state) {
    auto read = read_kernel_record(bytes);
    // A failed read marks the run as errored.
    if (!read) state.SkipWithError("record did not read");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ReadKernelRecord);

}  // namespace
