// Offline verification of a recorded journal of 1k and 10k records, with the strict replay
// of a checkpoint at the middle off and on, beside the restore from genesis of the same
// records: verification must stay linear and within a small factor of that replay. Each
// case warms up first: the first pass over a fresh journal pays for growing the heap.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/kernel/wire/transaction/runtime.hpp"
#include "texts.hpp"
#include "runtime/kernel/wire/checkpoint/ack.hpp"
#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "runtime/kernel/wire/checkpoint/restore.hpp"
#include "runtime/kernel/wire/transaction/commit.hpp"
#include "runtime/kernel/wire/transaction/prepare.hpp"
#include "verifiable/evidence.hpp"

namespace {

using namespace tc;
using namespace tc::transaction;
using namespace tc::checkpoint;

using bench::cat;
using bench::envelope;

constexpr std::string_view kConfigure =
    R"({"kind":"configure_operation","config":{"host_effect_support":{"supported":["call_provider"]},)"
    R"("recovery_policy":{"tail_bounds":{"soft_records":"1000000000","hard_records":"1000000000",)"
    R"("soft_bytes":"1000000000000","hard_bytes":"1000000000000"}}}})";
constexpr std::string_view kAgentStart =
    R"({"kind":"start_operation","entry":{"kind":"agent","task":{"goal":"summarise the journal"}},"initial_context":{}})";

std::string signal_json(std::uint64_t n) {
  const std::string id = std::to_string(n);
  return cat({R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal","delivery_id":"d)", id,
              R"(","attempt":1,"signal":{"signal_id":"s)", id, R"(","payload":{"n":)", id, "}}}}"});
}

struct Recorded {
  std::vector<std::string> journal;
  std::vector<std::string> checkpoints;  // one, taken at the middle
  bool ok = true;
};

// Configure, start an agent, then signals up to `records` records, every one prepared and
// committed; a checkpoint is taken and acknowledged halfway.
Recorded record(std::uint64_t records) {
  Recorded out;
  CanonicalRuntime runtime;
  std::uint64_t clock = 1000;
  auto run = [&](const std::string& text) {
    PrepareOutcome o = prepare_input(runtime, text);
    const auto* p = o.prepared();
    if (!p) return false;
    out.journal.push_back(p->record_bytes);
    return commit_transaction(runtime, p->prepare_token.text(), p->record->record_digest.text()).ok();
  };
  out.ok = run(envelope(kConfigure, "cfg", clock)) && run(envelope(kAgentStart, "start", ++clock));
  for (std::uint64_t n = 0; out.ok && out.journal.size() < records; ++n) {
    if (out.journal.size() == records / 2) {
      auto written = checkpoint_candidate(runtime);
      out.ok = written && ack_checkpoint(runtime, written->through_step_seq, written->covered_head.text()).ok();
      if (out.ok) out.checkpoints.push_back(written->checkpoint_bytes);
    }
    out.ok = out.ok && run(envelope(signal_json(n), cat({"i", std::to_string(n)}), ++clock));
  }
  return out;
}

// The time per record of the journal (seconds; "u" marks microseconds).
void per_record(benchmark::State& state) {
  state.counters["per_record"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void verify(benchmark::State& state, bool strict) {
  const Recorded r = record(static_cast<std::uint64_t>(state.range(0)));
  if (!r.ok) return state.SkipWithError("the journal could not be recorded");
  for (auto _ : state) {
    verifiable::VerificationResult result = verifiable::verify_checkpoint_evidence(r.journal, {}, r.checkpoints, strict);
    if (result.segments.size() != 1 || result.segments[0].rules[2].verdict != verifiable::RuleVerdict::Pass) {
      state.SkipWithError("the journal does not verify");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  per_record(state);
}

void BM_Verify(benchmark::State& state) { verify(state, false); }
BENCHMARK(BM_Verify)->Arg(1000)->Arg(10000)->MinWarmUpTime(1.0)->Unit(benchmark::kMillisecond);

void BM_VerifyStrict(benchmark::State& state) { verify(state, true); }
BENCHMARK(BM_VerifyStrict)->Arg(1000)->Arg(10000)->MinWarmUpTime(1.0)->Unit(benchmark::kMillisecond);

void BM_RestoreFromGenesis(benchmark::State& state) {
  const Recorded r = record(static_cast<std::uint64_t>(state.range(0)));
  if (!r.ok) return state.SkipWithError("the journal could not be recorded");
  const std::vector<std::string_view> bytes(r.journal.begin(), r.journal.end());
  for (auto _ : state) {
    CanonicalRuntime runtime;
    auto cost = restore_operation(runtime, std::nullopt, bytes);
    if (!cost) {
      state.SkipWithError("the journal does not restore");
      return;
    }
    benchmark::DoNotOptimize(cost);
  }
  per_record(state);
}
BENCHMARK(BM_RestoreFromGenesis)->Arg(1000)->Arg(10000)->MinWarmUpTime(1.0)->Unit(benchmark::kMillisecond);

}  // namespace
