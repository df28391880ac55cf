// Prepare + commit of one input per kind, on a journal of 1k and of 100k records, beside the
// floor of the canonical write and SHA-256 of the record the input produces; and the
// restore-point copy of the driver on its own.
#include <benchmark/benchmark.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/transaction/commit.hpp"
#include "runtime/kernel/wire/transaction/normalize.hpp"
#include "runtime/kernel/wire/transaction/prepare.hpp"
#include "runtime/kernel/wire/transaction/record_link.hpp"

namespace {

using namespace tc;
using namespace tc::runtime;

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
    return commit_transaction(runtime, p->prepare_token.text(), p->record.record_digest.text()).ok();
  }

  // Configure, start an agent root, then fill the journal view up to `records` with idle
  // records that leave the kernel as it is.
  bool build(std::uint64_t records) {
    if (!run(envelope(configure_json(), "cfg", clock)) || !run(envelope(kAgentStart, "start", clock))) return false;
    PlannedStep idle = driver::idle_planned_step(runtime.driver);
    while (runtime.view.tail.size() < records) {
      NormalizedInput filler = *normalize_input(
          *read_wire_envelope(envelope(kForceCompact, numbered("fill-", next_id++), clock)),
          config::default_operation_config(), runtime.bounds);
      auto record = link_kernel_record(runtime.view.head, filler, idle);
      if (!record) return false;
      if (!apply_committed_step(runtime.view, *record, idle, filler, record->record_bytes().size())) return false;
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
  std::uint64_t record_bytes = 0;
  for (auto _ : state) {
    const std::string text = make(j.next_id, j.clock);
    ++j.next_id;
    PrepareOutcome o = prepare_input(j.runtime, text);
    const auto* p = o.prepared();
    if (!p) {
      state.SkipWithError("not prepared");
      return;
    }
    record_bytes = p->record.record_bytes().size();
    auto c = commit_transaction(j.runtime, p->prepare_token.text(), p->record.record_digest.text());
    if (!c) {
      state.SkipWithError("not committed");
      return;
    }
    benchmark::DoNotOptimize(c);
  }
  state.counters["record_bytes"] = static_cast<double>(record_bytes);
}

void BM_PrepareCommitForceCompact(benchmark::State& state) {
  prepare_commit(state, [](std::uint64_t n, std::uint64_t at) { return envelope(kForceCompact, numbered("i", n), at); });
}
BENCHMARK(BM_PrepareCommitForceCompact)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_PrepareCommitSignal(benchmark::State& state) {
  prepare_commit(state, [](std::uint64_t n, std::uint64_t at) { return envelope(signal_json(n), numbered("i", n), at); });
}
BENCHMARK(BM_PrepareCommitSignal)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The floor: the canonical bytes and digest of a record of each kind (the start's record
// carries the first provider call, the largest planned step of an agent operation).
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
  const KernelRecord record = o.prepared()->record;
  for (auto _ : state) {
    std::string bytes = record.record_bytes();
    auto d = wire::compute_digest(bytes);
    benchmark::DoNotOptimize(d);
  }
  state.counters["record_bytes"] = static_cast<double>(record.record_bytes().size());
}
void BM_RecordFloorStart(benchmark::State& state) { record_floor(state, kAgentStart); }
BENCHMARK(BM_RecordFloorStart)->Unit(benchmark::kMicrosecond);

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
  const PlannedStep step = o.prepared()->planned_step;
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = encode_planned_step(step);
    size = bytes->size();
    auto d = wire::compute_digest(*bytes);
    benchmark::DoNotOptimize(d);
  }
  state.counters["step_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_PlannedStepFloorStart)->Unit(benchmark::kMicrosecond);

// The restore point: one copy of the driver of a started agent operation.
void BM_RestorePointCopy(benchmark::State& state) {
  Journal j;
  if (!j.build(2)) {
    state.SkipWithError("the journal could not be built");
    return;
  }
  for (auto _ : state) {
    RestorePoint point = capture_restore_point(j.runtime.driver);
    benchmark::DoNotOptimize(point);
  }
}
BENCHMARK(BM_RestorePointCopy)->Unit(benchmark::kMicrosecond);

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
