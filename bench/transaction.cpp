// Prepare + commit of one input per kind, on a journal of 1k and of 100k records, beside the
// floor of the canonical write and SHA-256 of the record the input produces; and the
// restore-point copy of the driver on its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/kernel/wire/transaction/restore_point.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/transaction/commit.hpp"
#include "runtime/kernel/wire/transaction/normalize.hpp"
#include "runtime/kernel/wire/transaction/prepare.hpp"
#include "runtime/kernel/wire/transaction/record_link.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"

#include "allocation_count.hpp"

namespace {

using namespace tc;
using namespace tc::transaction;

using bench::allocations;

// Times vary with the machine's load; the least of a few repetitions is the figure to read.
double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Each iteration adds a record, so the iteration count is fixed: a journal built to n
// records holds between n and n + kIterations while it is measured.
constexpr benchmark::IterationCount kIterations = 2000;

constexpr std::string_view kSupport =
    R"("call_provider","execute_tools","request_approval","spawn_tasks","preempt_tasks","persist_memory",)"
    R"("query_memory","archive_page_out","load_payload","evaluate_milestone")";

// Texts are built by appending (g++ 12 at -O3 misreports chains of operator+ on strings).
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

std::string envelope(std::string_view input_json, std::string_view input_id, std::uint64_t at) {
  const std::string time = std::to_string(at);
  return cat({R"({"operation_id":"op","input_id":")", input_id, R"(","observed_at_ms":")", time, R"(","input":)",
              input_json, "}"});
}

std::string configure_json() {
  return cat({R"({"kind":"configure_operation","config":{"host_effect_support":{"supported":[)", kSupport,
              R"(]},"recovery_policy":{"tail_bounds":{"soft_records":"1000000000","hard_records":"1000000000",)"
              R"("soft_bytes":"1000000000000","hard_bytes":"1000000000000"}}}})"});
}

constexpr std::string_view kAgentStart =
    R"({"kind":"start_operation","entry":{"kind":"agent","task":{"goal":"summarise the journal"}},"initial_context":{}})";
constexpr std::string_view kForceCompact = R"({"kind":"host_control","command":{"kind":"force_compact"}})";

std::string signal_json(std::uint64_t n) {
  const std::string id = std::to_string(n);
  return cat({R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal","delivery_id":"d)", id,
              R"(","attempt":1,"signal":{"signal_id":"s)", id, R"(","payload":{"n":)", id, "}}}}"});
}
std::string numbered(std::string_view prefix, std::uint64_t n) { return cat({prefix, std::to_string(n)}); }

struct Journal {
  CanonicalRuntime runtime;
  std::uint64_t clock = 1000;
  std::uint64_t next_id = 0;

  bool run(const std::string& text) {
    PrepareOutcome o = prepare_input(runtime, text);
    const auto* p = o.prepared();
    if (!p) return false;
    return commit_transaction(runtime, p->prepare_token.text(), p->record->record_digest.text()).ok();
  }

  // Configure, start an agent root, then fill the journal view up to `records` with idle
  // records that leave the kernel as it is.
  bool build(std::uint64_t records) {
    if (!run(envelope(configure_json(), "cfg", clock)) || !run(envelope(kAgentStart, "start", clock))) return false;
    obs::PlannedStep idle = driver::idle_planned_step(runtime.driver);
    while (runtime.view.tail.size() < records) {
      input::NormalizedInput filler = *normalize_input(
          *input::read_wire_envelope(envelope(kForceCompact, numbered("fill-", next_id++), clock)),
          config::default_operation_config(), runtime.bounds);
      auto record = link_kernel_record(runtime.view.head, filler, idle);
      if (!record) return false;
      if (!apply_committed_step(runtime.view, *record, idle, filler, record->record_bytes().size())) return false;
    }
    return true;
  }

  // A started operation that was then delivered `signals` signals.
  bool build_with_signals(std::uint64_t signals) {
    if (!build(2)) return false;
    for (std::uint64_t i = 0; i < signals; ++i, ++next_id) {
      if (!run(envelope(signal_json(next_id), numbered("i", next_id), clock))) return false;
    }
    return true;
  }
};

// One input kind: a fresh envelope per iteration.
template <class Make>
void prepare_commit(benchmark::State& state, Make make) {
  Journal j;
  if (!j.build(static_cast<std::uint64_t>(state.range(0)))) {
    state.SkipWithError("the journal could not be built");
    return;
  }
  const std::uint64_t allocations_before = allocations();
  for (auto _ : state) {
    const std::string text = make(j.next_id, j.clock);
    ++j.next_id;
    PrepareOutcome o = prepare_input(j.runtime, text);
    const auto* p = o.prepared();
    if (!p) {
      state.SkipWithError("not prepared");
      return;
    }
    auto c = commit_transaction(j.runtime, p->prepare_token.text(), p->record->record_digest.text());
    if (!c) {
      state.SkipWithError("not committed");
      return;
    }
    benchmark::DoNotOptimize(c);
  }
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations() - allocations_before),
                                                benchmark::Counter::kAvgIterations);
}

void BM_PrepareCommitForceCompact(benchmark::State& state) {
  prepare_commit(state, [](std::uint64_t n, std::uint64_t at) { return envelope(kForceCompact, numbered("i", n), at); });
}
BENCHMARK(BM_PrepareCommitForceCompact)->Arg(1000)->Arg(100000)->Iterations(kIterations)->Repetitions(3)->ComputeStatistics("min", least)->Unit(benchmark::kMicrosecond);

void BM_PrepareCommitSignal(benchmark::State& state) {
  prepare_commit(state, [](std::uint64_t n, std::uint64_t at) { return envelope(signal_json(n), numbered("i", n), at); });
}
BENCHMARK(BM_PrepareCommitSignal)->Arg(1000)->Arg(100000)->Iterations(kIterations)->Repetitions(3)->ComputeStatistics("min", least)->Unit(benchmark::kMicrosecond);

// The floor: the canonical bytes and digest of the record an input produces. The start's
// record is taken right after genesis; the others on a started operation. (The start's
// record carries the first provider call, the largest planned step of an agent operation.)
void time_record_floor(benchmark::State& state, const KernelRecord& record) {
  for (auto _ : state) {
    std::string bytes = record.record_bytes();
    auto d = wire::compute_digest(bytes);
    benchmark::DoNotOptimize(d);
  }
  state.counters["record_bytes"] = static_cast<double>(record.record_bytes().size());
}

void record_floor(benchmark::State& state, std::string_view input_json) {
  Journal j;
  if (!j.run(envelope(configure_json(), "cfg", 1000))) {
    state.SkipWithError("no genesis");
    return;
  }
  PrepareOutcome o = prepare_input(j.runtime, envelope(input_json, "x", 1000));
  if (!o.prepared()) {
    state.SkipWithError("not prepared");
    return;
  }
  time_record_floor(state, *o.prepared()->record);
}
void BM_RecordFloorStart(benchmark::State& state) { record_floor(state, kAgentStart); }
BENCHMARK(BM_RecordFloorStart)->Unit(benchmark::kMicrosecond);

template <class Make>
void started_record_floor(benchmark::State& state, Make make) {
  Journal j;
  if (!j.build(1000)) {
    state.SkipWithError("the journal could not be built");
    return;
  }
  PrepareOutcome o = prepare_input(j.runtime, make(j.next_id, j.clock));
  if (!o.prepared()) {
    state.SkipWithError("not prepared");
    return;
  }
  time_record_floor(state, *o.prepared()->record);
}
void BM_RecordFloorForceCompact(benchmark::State& state) {
  started_record_floor(state, [](std::uint64_t n, std::uint64_t at) { return envelope(kForceCompact, numbered("i", n), at); });
}
BENCHMARK(BM_RecordFloorForceCompact)->Unit(benchmark::kMicrosecond);
void BM_RecordFloorSignal(benchmark::State& state) {
  started_record_floor(state, [](std::uint64_t n, std::uint64_t at) { return envelope(signal_json(n), numbered("i", n), at); });
}
BENCHMARK(BM_RecordFloorSignal)->Unit(benchmark::kMicrosecond);

// The floor of the planned step the start publishes (its first provider call): its
// canonical text and digest, which linking the record computes once.
void BM_PlannedStepFloorStart(benchmark::State& state) {
  Journal j;
  if (!j.run(envelope(configure_json(), "cfg", 1000))) {
    state.SkipWithError("no genesis");
    return;
  }
  PrepareOutcome o = prepare_input(j.runtime, envelope(kAgentStart, "x", 1000));
  if (!o.prepared()) {
    state.SkipWithError("not prepared");
    return;
  }
  const obs::PlannedStep step = *o.prepared()->planned_step;
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = effect::encode_planned_step(step);
    size = bytes->size();
    auto d = wire::compute_digest(*bytes);
    benchmark::DoNotOptimize(d);
  }
  state.counters["step_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_PlannedStepFloorStart)->Unit(benchmark::kMicrosecond);

// The restore point: one copy of the driver of a started agent operation; with the
// argument, after that many signals were delivered (the signal benchmark's kernel, whose
// queue holds as many as its capacity allows).
void BM_RestorePointCopy(benchmark::State& state) {
  Journal j;
  if (!j.build_with_signals(static_cast<std::uint64_t>(state.range(0)))) {
    state.SkipWithError("the journal could not be built");
    return;
  }
  const std::uint64_t allocations_before = allocations();
  for (auto _ : state) {
    RestorePoint point = capture_restore_point(j.runtime.driver);
    benchmark::DoNotOptimize(point);
  }
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations() - allocations_before),
                                                benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RestorePointCopy)->Arg(0)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The same copy assigned into the storage of an earlier one, as a prepare after a commit
// does it.
void BM_RestorePointReuse(benchmark::State& state) {
  Journal j;
  if (!j.build_with_signals(static_cast<std::uint64_t>(state.range(0)))) {
    state.SkipWithError("the journal could not be built");
    return;
  }
  RestorePoint point = capture_restore_point(j.runtime.driver);
  const std::uint64_t allocations_before = allocations();
  for (auto _ : state) {
    point.driver = j.runtime.driver;
    benchmark::DoNotOptimize(point);
  }
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations() - allocations_before),
                                                benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RestorePointReuse)->Arg(0)->Arg(2000)->Unit(benchmark::kMicrosecond);

// Prepare and commit of the agent start itself (the step that publishes the first call).
void BM_PrepareCommitStart(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Journal j;
    if (!j.run(envelope(configure_json(), "cfg", 1000))) {
      state.SkipWithError("no genesis");
      return;
    }
    state.ResumeTiming();
    if (!j.run(envelope(kAgentStart, "start", 1000))) {
      state.SkipWithError("start refused");
      return;
    }
  }
}
BENCHMARK(BM_PrepareCommitStart)->Unit(benchmark::kMicrosecond);

}  // namespace
