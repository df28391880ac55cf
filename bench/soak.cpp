// The soak run: one agent operation driven through many inputs (100,000 by default; the
// first argument gives another count, the second another report interval) the way a host
// drives it: provider turns that call one to three tools, tool batches answered with inline
// and external results, page-outs archived, a signal now and then, and a checkpoint whenever
// a commit advises one (candidate, stored, acknowledged), so the journal tail stays bounded.
// Every 10,000 inputs it prints the resident memory, the tail, the newest checkpoint's size,
// the mean prepare + commit time (thread CPU and wall) and allocations of the inputs since
// the last report and the checkpoints' time spread over those inputs; at the end the first and last figures with their ratio,
// then a restore from the last checkpoint and the records after it, whose state digest must
// equal the live one (exit 1 otherwise, or when an input is refused). SOAK_VERIFY=1 compares
// every checkpoint with the one written from the whole logical state as a tree;
// SOAK_FOOTPRINT=1 prints what the journal view holds after every report line.
// SOAK_MEASURE_FROM=N (with SOAK_MEASURE_INPUTS=W, default 1,000) is for callgrind run with
// --instr-atstart=no: the inputs N to N+W are instrumented, then the run ends, so that the
// instructions of the same number of inputs early and late in a long run can be compared.
// SOAK_HEAP_SNAPSHOTS=PREFIX is for valgrind's massif: after the first acknowledgement past
// every report line (the tail just emptied), a detailed snapshot goes to PREFIX.<inputs>.
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/kernel/wire/checkpoint/ack.hpp"
#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "runtime/kernel/wire/checkpoint/replay.hpp"
#include "runtime/kernel/wire/checkpoint/restore.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#include <valgrind/valgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define VALGRIND_MONITOR_COMMAND(command) ((void)(command))
#endif

#include "allocation_count.hpp"
#include "operation.hpp"

namespace {

using namespace tc;
using namespace tc::transaction;
using namespace tc::checkpoint;
using bench::cat;

// Every effect kind this host carries out; the default tail bounds (512 records, 4 MiB
// soft) make a commit advise a checkpoint every few hundred inputs. An 8k-token window
// keeps the context small enough that compaction (and with it page-outs) runs often; a
// result of 2 KB or more travels as an external result.
constexpr std::string_view kConfigure =
    R"({"kind":"configure_operation","config":{"host_effect_support":{"supported":["call_provider","execute_tools",)"
    R"("archive_page_out","load_payload"]},)"
    R"("tool_catalog":[{"name":"search","description":"find","parameters":{}},)"
    R"({"name":"fetch","description":"read a page","parameters":{}}],)"
    R"("feature_policy":{"stable_core_tool_ids":["search","fetch"]},"payload_policy":{"inline_threshold_bytes":2048},)"
    R"("execution_policy":{"max_context_tokens":8000,"max_turns":4000000000,"max_total_tokens":"1000000000000000"}}})";
constexpr std::string_view kAgentStart =
    R"({"kind":"start_operation","entry":{"kind":"agent","task":{"goal":"keep reading the journal"}},"initial_context":{}})";

constexpr std::uint64_t kSignalEvery = 7;  // one input in seven is a signal

// The heap the process holds in use (glibc's count of allocated bytes, mapped blocks
// included): resident memory less what the allocator keeps free.
std::uint64_t heap_bytes() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

std::chrono::nanoseconds thread_cpu_time() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

struct Report {
  std::uint64_t inputs = 0;
  std::uint64_t resident = 0;
  std::uint64_t heap = 0;
  std::uint64_t tail_records = 0;
  std::uint64_t tail_bytes = 0;
  std::uint64_t checkpoint_bytes = 0;
  std::uint64_t messages = 0;  // the kernel's stored conversation
  double micros_per_input = 0;  // thread CPU time, so that other load on the machine counts less
  double wall_micros_per_input = 0;
  double checkpoint_micros_per_input = 0;  // thread CPU time of the checkpoints taken, spread over the inputs
  double allocations_per_input = 0;        // operator new calls of prepare + commit
};

struct Soak {
  bench::Operation op;
  std::uint64_t inputs = 0;  // committed, configure and start included
  std::uint64_t calls = 0;   // tool calls made
  std::uint64_t signals = 0, inline_results = 0, external_results = 0, page_outs = 0, checkpoints = 0;
  std::chrono::nanoseconds busy{0}, busy_wall{0};  // prepare + commit since the last report
  std::uint64_t busy_inputs = 0;
  std::uint64_t busy_allocations = 0;
  std::chrono::nanoseconds checkpoint_busy{0};  // candidate + acknowledgement since the last report
  std::string checkpoint;  // the host's stored checkpoint; op.records holds the records after it
  // SOAK_VERIFY set: every checkpoint is compared with the one written member by member
  // from the whole logical state (the writer a refusal takes).
  const bool verify = std::getenv("SOAK_VERIFY") != nullptr;

  static std::string whole_tree_checkpoint(const CanonicalRuntime& runtime) {
    const JournalView& v = runtime.view;
    auto state = capture_logical_state(v, runtime.driver);
    if (!state) return "refused: " + state.error().message;
    auto sealed = seal_checkpoint_candidate(CheckpointCandidate{*v.operation, *v.genesis_digest, v.head->step_seq,
                                                                v.head->record_digest, v.head->step_seq,
                                                                v.head->record_digest, std::move(state).value(), {}});
    if (!sealed) return "refused: " + sealed.error().message;
    auto written = write_checkpoint(std::move(sealed).value());
    return written ? std::move(written->checkpoint_bytes) : "refused: " + written.error().message;
  }

  bool submit(std::string_view input_json) {
    const auto start = std::chrono::steady_clock::now();
    const auto start_cpu = thread_cpu_time();
    const std::uint64_t start_allocations = bench::allocations();
    const bool ok = op.submit(input_json);
    busy_allocations += bench::allocations() - start_allocations;
    busy += thread_cpu_time() - start_cpu;
    busy_wall += std::chrono::steady_clock::now() - start;
    ++busy_inputs;
    if (!ok) return false;
    ++inputs;
    return !op.advice || take_checkpoint();
  }

  // What an advised host does: take the candidate, store it in place of the records it
  // covers, acknowledge it.
  bool take_checkpoint() {
    const auto start_cpu = thread_cpu_time();
    const bool ok = store_checkpoint();
    checkpoint_busy += thread_cpu_time() - start_cpu;
    return ok;
  }

  bool store_checkpoint() {
    auto written = checkpoint_candidate(op.runtime);
    if (!written) {
      op.refusal = "checkpoint candidate refused: " + written.error().message;
      return false;
    }
    if (verify && written->checkpoint_bytes != whole_tree_checkpoint(op.runtime)) {
      op.refusal = "the checkpoint differs from the one written from the whole tree";
      return false;
    }
    checkpoint = std::move(written->checkpoint_bytes);
    op.records.clear();
    op.inputs.clear();
    if (!ack_checkpoint(op.runtime, written->through_step_seq, written->covered_head.text())) {
      op.refusal = "checkpoint acknowledgement refused";
      return false;
    }
    ++checkpoints;
    if (const char* prefix = std::getenv("SOAK_HEAP_SNAPSHOTS"); prefix && inputs >= next_snapshot) {
      next_snapshot = (inputs / report_every + 1) * report_every;
      VALGRIND_MONITOR_COMMAND(cat({"detailed_snapshot ", prefix, ".", std::to_string(inputs)}).c_str());
    }
    return true;
  }
  std::uint64_t report_every = 10000;
  std::uint64_t next_snapshot = 0;

  std::string provider_answer() {
    const std::uint64_t n = calls;
    const std::uint64_t count = 1 + n % 3;
    std::string list = "[";
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::string id = std::to_string(calls++);
      list += cat({k ? "," : "", bench::tool_call(cat({"c", id}), (n + k) % 2 ? "fetch" : "search", cat({"q", id}))});
    }
    list += "]";
    return bench::provider_turn(bench::prose(200 + n % 7 * 100, n), list);
  }

  std::string tool_answer(const effect::ExecuteToolsEffect& tools) {
    std::string results;
    for (const ToolCall& call : tools.calls) {
      const std::string& id = call.call_id.text();
      if (!results.empty()) results += ",";
      // One call in three hands back a large result the host keeps and previews.
      if (id.size() > 1 && std::stoull(id.substr(1)) % 3 == 0) {
        results += bench::external_result(id, bench::prose(4000, id.size() + calls), cat({"store://", id}));
        ++external_results;
      } else {
        results += bench::inline_result(id, bench::prose(300, id.size() + calls));
        ++inline_results;
      }
    }
    return bench::tool_results(results);
  }

  bool step() {
    if (inputs % kSignalEvery == 0) {
      ++signals;
      return submit(bench::signal_input(signals));
    }
    const effect::KernelEffect* pending = op.first_pending();
    if (!pending) return false;
    const effect::KernelEffect effect = *pending;
    std::string outcome;
    if (std::holds_alternative<context::CallProviderEffect>(effect.effect)) {
      outcome = provider_answer();
    } else if (const auto* tools = std::get_if<effect::ExecuteToolsEffect>(&effect.effect)) {
      outcome = tool_answer(*tools);
    } else if (const auto* archive = std::get_if<effect::ArchivePageOutEffect>(&effect.effect)) {
      outcome = bench::page_out_archived(*archive, cat({"store://page-", std::to_string(page_outs++)}));
    } else {
      op.refusal = cat({"an effect this host does not carry out: ", effect.effect_id.text()});
      return false;
    }
    return submit(bench::resolve_input(effect.effect_id.text(), outcome));
  }

  Report report() {
    const auto per_input = [&](std::chrono::nanoseconds t) {
      return busy_inputs ? std::chrono::duration<double, std::micro>(t).count() / static_cast<double>(busy_inputs) : 0;
    };
    Report r{inputs,
             resident_bytes(),
             heap_bytes(),
             op.runtime.view.tail.size(),
             op.runtime.view.tail.bytes(),
             checkpoint.size(),
             op.runtime.driver.kernel->context.history.messages.size(),
             per_input(busy),
             per_input(busy_wall),
             per_input(checkpoint_busy),
             busy_inputs ? static_cast<double>(busy_allocations) / static_cast<double>(busy_inputs) : 0};
    busy = busy_wall = checkpoint_busy = {};
    busy_inputs = busy_allocations = 0;
    return r;
  }
};

// The heap a copy of `value` takes: what it holds, without the free space of its blocks.
template <class T>
double footprint_mb(const T& value) {
  const std::uint64_t before = heap_bytes();
  auto copy = std::make_unique<T>(value);
  return static_cast<double>(heap_bytes() - before) / 1e6;
}

// SOAK_FOOTPRINT set: after every report line, what the journal view holds, part by part
// (the driver shares parts with its copies, so its figure counts only what a copy does not
// share).
void print_footprint(const CanonicalRuntime& runtime) {
  if (!std::getenv("SOAK_FOOTPRINT")) return;
  const JournalView& v = runtime.view;
  if (runtime.driver.kernel) std::printf("           driver's kernel, unshared: %.1f MB\n", footprint_mb(*runtime.driver.kernel));
  std::printf("           journal view %.1f MB: committed plans %.1f, records %.1f, tail %.1f, accepted inputs %.1f, "
              "resolved effects %.1f\n",
              footprint_mb(v), footprint_mb(v.committed_plans), footprint_mb(v.committed_records), footprint_mb(v.tail),
              footprint_mb(v.accepted_inputs), footprint_mb(v.resolved_effects));
}

void print(const Report& r) {
  std::printf("%9llu  %8.1f MB  %8.1f MB  %6llu  %8.1f KB  %8.1f KB  %8llu  %8.1f  %8.1f  %8.1f  %8.1f\n",
              static_cast<unsigned long long>(r.inputs), static_cast<double>(r.resident) / 1e6,
              static_cast<double>(r.heap) / 1e6, static_cast<unsigned long long>(r.tail_records),
              static_cast<double>(r.tail_bytes) / 1e3, static_cast<double>(r.checkpoint_bytes) / 1e3,
              static_cast<unsigned long long>(r.messages), r.micros_per_input, r.wall_micros_per_input,
              r.checkpoint_micros_per_input, r.allocations_per_input);
  std::fflush(stdout);
}

Result<wire::Digest, KernelFault> state_digest(const CanonicalRuntime& runtime) {
  TC_TRY_ASSIGN(auto state, capture_logical_state(runtime.view, runtime.driver));
  return digest_logical_state(state);
}

int fail(const Soak& s, std::string_view what) {
  std::printf("FAILED after %llu inputs: %.*s: %s\n", static_cast<unsigned long long>(s.inputs),
              static_cast<int>(what.size()), what.data(), s.op.refusal.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const std::uint64_t report_every = argc > 2 ? std::max<std::uint64_t>(1, std::strtoull(argv[2], nullptr, 10)) : 10000;
  Soak s;
  s.report_every = report_every;
  if (!s.op.run(bench::envelope(kConfigure, "cfg", s.op.clock)) || !s.op.run(bench::envelope(kAgentStart, "start", s.op.clock)))
    return fail(s, "set-up");
  s.inputs = 2;

  std::printf("soak: one agent operation, %llu inputs\n", static_cast<unsigned long long>(total));
  std::printf("%9s  %11s  %11s  %6s  %11s  %11s  %8s  %8s  %8s  %8s  %8s\n", "inputs", "resident", "heap", "tail",
              "tail bytes", "checkpoint", "messages", "cpu us", "wall us", "ckpt us", "allocs");
  std::vector<Report> reports;
  const char* measure_from_text = std::getenv("SOAK_MEASURE_FROM");
  const char* measure_inputs_text = std::getenv("SOAK_MEASURE_INPUTS");
  const std::uint64_t measure_from = measure_from_text ? std::strtoull(measure_from_text, nullptr, 10) : 0;
  const std::uint64_t measure_inputs = measure_inputs_text ? std::strtoull(measure_inputs_text, nullptr, 10) : 1000;
  while (s.inputs < total) {
    if (measure_from && s.inputs == measure_from) CALLGRIND_START_INSTRUMENTATION;
    if (measure_from && s.inputs == measure_from + measure_inputs) {
      CALLGRIND_STOP_INSTRUMENTATION;
      std::printf("measured the inputs %llu to %llu\n", static_cast<unsigned long long>(measure_from),
                  static_cast<unsigned long long>(s.inputs));
      return 0;
    }
    if (!s.step()) return fail(s, "the operation stopped");
    if (s.inputs % report_every == 0) {
      reports.push_back(s.report());
      print(reports.back());
      print_footprint(s.op.runtime);
    }
  }
  if (reports.size() >= 2) {
    const Report& a = reports.front();
    const Report& b = reports.back();
    const auto ratio = [](double first, double last) { return first > 0 ? last / first : 0; };
    std::printf("first -> last: resident %.1f -> %.1f MB (x%.2f), heap %.1f -> %.1f MB (x%.2f), "
                "prepare+commit CPU %.1f -> %.1f us (x%.2f), checkpoint CPU per input %.1f -> %.1f us, "
                "allocations per input %.0f -> %.0f\n",
                static_cast<double>(a.resident) / 1e6, static_cast<double>(b.resident) / 1e6,
                ratio(static_cast<double>(a.resident), static_cast<double>(b.resident)), static_cast<double>(a.heap) / 1e6,
                static_cast<double>(b.heap) / 1e6, ratio(static_cast<double>(a.heap), static_cast<double>(b.heap)),
                a.micros_per_input, b.micros_per_input, ratio(a.micros_per_input, b.micros_per_input),
                a.checkpoint_micros_per_input, b.checkpoint_micros_per_input, a.allocations_per_input,
                b.allocations_per_input);
  }
  std::printf("signals %llu, tool results %llu inline / %llu external, page-outs %llu, checkpoints %llu\n",
              static_cast<unsigned long long>(s.signals), static_cast<unsigned long long>(s.inline_results),
              static_cast<unsigned long long>(s.external_results), static_cast<unsigned long long>(s.page_outs),
              static_cast<unsigned long long>(s.checkpoints));

  // The candidate at the end, taken three more times (not stored): its cost for the whole
  // state, apart from the acknowledgement.
  for (int k = 0; k < 3; ++k) {
    const auto start_cpu = thread_cpu_time();
    auto written = checkpoint_candidate(s.op.runtime);
    const double millis = std::chrono::duration<double, std::milli>(thread_cpu_time() - start_cpu).count();
    if (!written) {
      s.op.refusal = written.error().message;
      return fail(s, "checkpoint candidate refused");
    }
    std::printf("checkpoint candidate of %zu bytes: %.1f ms CPU\n", written->checkpoint_bytes.size(), millis);
  }

  // A new handle restored from what the host kept: the last checkpoint and the records after it.
  const std::vector<std::string_view> later(s.op.records.begin(), s.op.records.end());
  CanonicalRuntime restored;
  const auto start = std::chrono::steady_clock::now();
  auto cost = restore_operation(restored, s.checkpoint.empty() ? std::nullopt : std::optional<std::string_view>(s.checkpoint),
                                later);
  const double millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!cost) {
    s.op.refusal = cost.error().message;
    return fail(s, "restore refused");
  }
  auto live = state_digest(s.op.runtime);
  auto back = state_digest(restored);
  if (!live || !back) {
    s.op.refusal = (!live ? live.error() : back.error()).message;
    return fail(s, "state digest");
  }
  const bool same = *live == *back && restored.view.head == s.op.runtime.view.head;
  std::printf("restore from the last checkpoint (%zu bytes, %s) + %zu records: %.1f ms; state digest %s %s\n",
              s.checkpoint.size(), wire::compute_digest(s.checkpoint).text().c_str(), later.size(), millis,
              back->text().c_str(),
              same ? "equals the live one" : ("DIFFERS from the live " + live->text()).c_str());
  return same ? 0 : 1;
}
