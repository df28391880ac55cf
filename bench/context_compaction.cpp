// Compaction of a history under pressure down to the compaction target: 200 messages of
// about 150k tokens under a 128k window (pressure about 1.17), run at context_collapse so
// that snip, tool-result compaction and utility eviction all take their turn. The same
// history shape at 100 and 400 messages, with the window scaled alike, shows how the cost
// grows with the history.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "context/compaction.hpp"
#include "context/measurement.hpp"

namespace {

using namespace tc;
using namespace tc::context;

std::string filler(std::mt19937_64& rng, std::uint32_t tokens, const TokenCounting& counter) {
  static const char* const words[] = {"the ", "build ", "failed ", "because ", "config.yaml ", "was ", "missing ",
                                      "src/main.cpp:42 ", "expected ", "token ", "later ", "12345 ", "\n",
                                      "docs/setup.md ", "value ", "cache "};
  std::string s;
  while (counter.count(s) < tokens) {
    for (int i = 0; i < 16; ++i) s += words[rng() % std::size(words)];
  }
  return s;
}

// Units of four messages (user 900, call 150, tool result 800, answer 1150 tokens): 750
// tokens per message on average.
ContextManager history_of(int messages) {
  ContextManagerSettings settings;
  settings.max_context_tokens = static_cast<std::uint32_t>(128000LL * messages / 200);
  ContextManager m = make_context_manager(settings, load_cl100k_counter());
  m.plain.task_state.goal = "fix the failing build of src/main.cpp";
  std::mt19937_64 rng(11);
  const TokenCounting& counter = m.counter();
  for (int i = 0; i < messages; i += 4) {
    const std::string id = "call-" + std::to_string(i);
    ContextMessage ask{MessageRole::User, Content(filler(rng, 900, counter)), {}};
    ContextMessage call{MessageRole::Assistant, Content(filler(rng, 150, counter)), {}};
    json::Json args = json::Json::object();
    args.set("path", json::Json("src/main.cpp"));
    call.tool_calls.push_back(CoreToolCall{id, "read_file", args});
    ContextMessage result{
        MessageRole::Tool,
        Content(std::vector<ContentPart>{ToolResultPart{id, filler(rng, 800, counter), false, std::nullopt}}),
        {}};
    ContextMessage answer{MessageRole::Assistant, Content(filler(rng, 1150, counter)), {}};
    for (ContextMessage* msg : {&ask, &call, &result, &answer}) {
      const std::uint32_t tokens = estimate_content_tokens(counter, *msg);
      append_history_message(m, std::move(*msg), tokens);
    }
  }
  return m;
}

void BM_CompactToTarget(benchmark::State& state) {
  const ContextManager original = history_of(static_cast<int>(state.range(0)));
  const std::uint32_t target = compaction_target_tokens(original);
  std::uint32_t freed = 0;
  std::size_t archived = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ContextManager m = original;
    state.ResumeTiming();
    CompactionOutcome out = compact_context(m, CompactionAction::ContextCollapse, target, 1);
    freed = out.freed_tokens;
    archived = out.archived.size();
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    m = ContextManager{};  // release outside the timing
    state.ResumeTiming();
  }
  state.counters["history_tokens"] = original.history.total_tokens;
  state.counters["window"] = original.max_context_tokens;
  state.counters["freed_tokens"] = freed;
  state.counters["archived_messages"] = static_cast<double>(archived);
}

BENCHMARK(BM_CompactToTarget)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace
