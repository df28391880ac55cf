// The task graph and the signal queue under load: building, scheduling and draining
// workflow graphs (chains and fan-outs) node by node, and pushing and popping signals
// through a bounded queue.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "scheduler/graph/task_graph.hpp"
#include "scheduler/signals/queue.hpp"

namespace {

using namespace tc::sched;

enum Shape : int { kChain = 0, kFanOut = 1 };

std::vector<NodeSpec> graph_specs(std::size_t n, Shape shape) {
  std::vector<NodeSpec> specs(n);
  for (std::size_t i = 0; i < n; ++i) {
    specs[i].task.goal = "node " + std::to_string(i);
    specs[i].token_budget = 100 + i % 17;
    if (i == 0) continue;
    // A chain: each node after the one before. A fan-out: one root, 32 branches under it,
    // every other node under one of the branches.
    if (shape == kChain) {
      specs[i].depends_on = {i - 1};
    } else {
      specs[i].depends_on = {i <= 32 ? 0 : 1 + i % 32};
    }
  }
  return specs;
}

// Builds the run, then offers ready nodes in priority order, runs them and completes them
// until every node has ended.
void BM_ScheduleAndDrain(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto shape = static_cast<Shape>(state.range(1));
  const std::vector<NodeSpec> specs = graph_specs(n, shape);
  tc::sched::LoopResult done;
  for (auto _ : state) {
    auto run = build_task_graph(specs);
    if (!run) state.SkipWithError("the graph did not build");
    std::size_t completed = 0;
    while (completed < n) {
      std::vector<std::size_t> ready = ready_in_priority_order(run->graph);
      if (ready.empty()) break;
      for (std::size_t node : ready) run->graph.nodes[node].state = NodeState::Running;
      for (std::size_t node : ready) {
        apply_node_result(*run, node, done);
        ++completed;
      }
    }
    if (completed != n) state.SkipWithError("the graph did not drain");
    benchmark::DoNotOptimize(run->graph.tick);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.SetLabel(shape == kChain ? "chain" : "fan-out");
}
BENCHMARK(BM_ScheduleAndDrain)
    ->Args({1000, kChain})
    ->Args({1000, kFanOut})
    ->Args({5000, kChain})
    ->Args({5000, kFanOut})
    ->Unit(benchmark::kMillisecond);

// 100,000 signals of mixed urgency for a done target through a queue of capacity 1,000,
// with a pop after every other push; a tenth carry a dedupe key, a tenth a coalescing key.
void BM_SignalPushPop(benchmark::State& state) {
  constexpr std::size_t kSignals = 100000;
  std::mt19937_64 rng(42);
  std::vector<tc::RuntimeSignal> signals(kSignals);
  for (std::size_t i = 0; i < kSignals; ++i) {
    tc::RuntimeSignal& s = signals[i];
    s.id = "sig-" + std::to_string(i);
    s.urgency = static_cast<tc::SignalUrgency>(rng() % 4);
    s.plain.timestamp_ms = 1 + rng() % 100000;
    s.plain.summary = "tick";
    if (i % 10 == 3) s.plain.dedupe_key = std::string("d").append(std::to_string(rng() % 5000));
    if (i % 10 == 7) s.plain.coalesce_key = std::string("c").append(std::to_string(rng() % 64));
  }
  for (auto _ : state) {
    SignalQueue q = new_signal_queue(1000, std::nullopt, false);
    std::size_t popped = 0;
    for (std::size_t i = 0; i < kSignals; ++i) {
      q.push(signals[i], 0, signals[i].plain.timestamp_ms);
      if (i % 2 == 1 && q.pop()) ++popped;
    }
    while (q.pop()) ++popped;
    benchmark::DoNotOptimize(popped);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSignals));
}
BENCHMARK(BM_SignalPushPop)->Unit(benchmark::kMillisecond);

// The same stream through a queue that stays full: every arrival either displaces a less
// urgent signal or is dropped.
void BM_SignalFullQueue(benchmark::State& state) {
  constexpr std::size_t kSignals = 100000;
  std::mt19937_64 rng(7);
  std::vector<tc::RuntimeSignal> signals(kSignals);
  for (std::size_t i = 0; i < kSignals; ++i) {
    signals[i].id = "sig-" + std::to_string(i);
    signals[i].urgency = static_cast<tc::SignalUrgency>(rng() % 4);
    signals[i].plain.timestamp_ms = 1 + rng() % 100000;
  }
  for (auto _ : state) {
    SignalQueue q = new_signal_queue(1000, std::nullopt, false);
    for (const tc::RuntimeSignal& s : signals) q.push(s, 0, s.plain.timestamp_ms);
    std::size_t popped = 0;
    while (q.pop()) ++popped;
    benchmark::DoNotOptimize(popped);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSignals));
}
BENCHMARK(BM_SignalFullQueue)->Unit(benchmark::kMillisecond);

}  // namespace
