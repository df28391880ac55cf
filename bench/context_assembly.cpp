// Assembly and rendering of the context of a 200-message history (mixed text turns, tool
// calls and tool results, about 100k tokens). Two histories: one whose ledger holds a
// current measurement for every message (counts are found by fingerprint), and the same
// history without measurements (every message is counted with the tokenizer). Each is
// assembled first with an empty message cache ("first": every message is serialised,
// hashed and, without measurements, counted) and then again unchanged ("repeated": the
// manager's message cache answers).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "context/assembly.hpp"
#include "context/measurement.hpp"

namespace {

using namespace tc;
using namespace tc::context;

std::string filler(std::mt19937_64& rng, std::size_t bytes) {
  static const char* const words[] = {"the ", "build ", "failed ", "because ", "config.yaml ", "was ", "missing ",
                                      "src/main.cpp:42 ", "error: ", "expected ", "token ", "retry ", "later ",
                                      "{\"ok\": true} ", "12345 ", "\n"};
  std::string s;
  while (s.size() < bytes) s += words[rng() % std::size(words)];
  return s;
}

ContextManager history_of_200(bool measured) {
  ContextManagerSettings settings;
  settings.max_context_tokens = 400000;
  ContextManager m = make_context_manager(settings, load_cl100k_counter());
  // A named message: moving a braced temporary in trips g++ 12's -Wmaybe-uninitialized.
  ContextMessage system{MessageRole::System, Content(std::string("You are a careful agent.")), {}};
  m.system.messages.push_back(system);
  m.plain.task_state.goal = "fix the build";
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200; i += 4) {
    const std::string id = "call-" + std::to_string(i);
    ContextMessage ask{MessageRole::User, Content(filler(rng, 1200)), {}};
    ContextMessage call{MessageRole::Assistant, Content(filler(rng, 400)), {}};
    json::Json args = json::Json::object();
    args.set("path", json::Json("src/main.cpp"));
    call.tool_calls.push_back(CoreToolCall{id, "read_file", args});
    ContextMessage result{MessageRole::Tool,
                          Content(std::vector<ContentPart>{ToolResultPart{id, filler(rng, 4000), false, std::nullopt}}),
                          {}};
    ContextMessage answer{MessageRole::Assistant, Content(filler(rng, 800)), {}};
    for (ContextMessage* msg : {&ask, &call, &result, &answer}) {
      const std::uint32_t tokens = estimate_content_tokens(m.counter(), *msg);
      append_history_message(m, std::move(*msg), tokens);
    }
  }
  if (!measured) m.history.measurements.clear();
  return m;
}

void run(benchmark::State& state, bool measured, bool repeated) {
  const ContextManager m = history_of_200(measured);
  const auto policy = wire::parse_content_digest("sha256:" + std::string(64, '0')).value();
  std::uint32_t projected = 0;
  if (repeated) (void)assemble_context_candidate(m, "op", "op:step:1", 1, policy);
  for (auto _ : state) {
    if (!repeated) {
      state.PauseTiming();
      m.message_cache.clear();
      state.ResumeTiming();
    }
    auto a = assemble_context_candidate(m, "op", "op:step:1", 1, policy);
    projected = a->candidate.projected_tokens;
    benchmark::DoNotOptimize(a);
  }
  state.counters["history_tokens"] = m.history.total_tokens;
  state.counters["projected_tokens"] = projected;
}

void BM_AssembleMeasuredHistoryFirst(benchmark::State& state) { run(state, true, false); }
void BM_AssembleMeasuredHistoryRepeated(benchmark::State& state) { run(state, true, true); }
void BM_AssembleUnmeasuredHistoryFirst(benchmark::State& state) { run(state, false, false); }
void BM_AssembleUnmeasuredHistoryRepeated(benchmark::State& state) { run(state, false, true); }

BENCHMARK(BM_AssembleMeasuredHistoryFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssembleMeasuredHistoryRepeated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssembleUnmeasuredHistoryFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssembleUnmeasuredHistoryRepeated)->Unit(benchmark::kMillisecond);

}  // namespace
