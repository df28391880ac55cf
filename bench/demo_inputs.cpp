// Prepare + commit of a recorded operation's inputs, in journal order, on a fresh runtime per
// pass: the C++ side of the binding benchmark (bench/binding.py records the demo's envelopes,
// one per line, and names the file in TC_DEMO_INPUTS); without it the benchmark says so and
// skips. Reports the mean time per input, the record bytes a host appends included.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/kernel/wire/transaction/commit.hpp"
#include "runtime/kernel/wire/transaction/prepare.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"

namespace {

using namespace tc::transaction;

std::vector<std::string> read_inputs(const char* path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

void prepare_commit_all(benchmark::State& state, const std::vector<std::string>& inputs) {
  for (auto _ : state) {
    state.PauseTiming();
    auto runtime = std::make_unique<CanonicalRuntime>();
    state.ResumeTiming();
    for (const std::string& text : inputs) {
      PrepareOutcome o = prepare_input(*runtime, text);
      const auto* p = o.prepared();
      if (!p) {
        state.SkipWithError("an input was not prepared");
        return;
      }
      // The bytes a host appends to its journal, as the Python handle hands them out.
      std::string bytes = p->record_bytes;
      benchmark::DoNotOptimize(bytes);
      auto c = commit_transaction(*runtime, p->prepare_token.text(), p->record->record_digest.text());
      if (!c) {
        state.SkipWithError("an input was not committed");
        return;
      }
      benchmark::DoNotOptimize(c);
    }
    state.PauseTiming();
    runtime.reset();
    state.ResumeTiming();
  }
  state.counters["per_input"] = benchmark::Counter(static_cast<double>(inputs.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
  state.counters["inputs"] = static_cast<double>(inputs.size());
}

const bool registered = [] {
  const char* path = std::getenv("TC_DEMO_INPUTS");
  if (path == nullptr) {
    benchmark::RegisterBenchmark("BM_DemoInputsPrepareCommit", [](benchmark::State& s) {
      s.SkipWithError("no inputs: bench/binding.py records them and names the file in TC_DEMO_INPUTS");
    });
    return false;
  }
  static const std::vector<std::string> inputs = read_inputs(path);
  benchmark::RegisterBenchmark("BM_DemoInputsPrepareCommit", [](benchmark::State& s) { prepare_commit_all(s, inputs); })
      ->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
