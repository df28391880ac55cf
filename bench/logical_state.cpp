// The logical kernel state of a large operation (200 stored messages of about 100k tokens
// in all, 100 task control blocks, 256 queued signals): written to a value, encoded as
// canonical JSON, parsed and read back, each reported in MB/s of the encoded document,
// beside the canonical writer's own rate over the prebuilt value.
#include <benchmark/benchmark.h>

#include <string>

#include "json/reader.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/state/logical_state.hpp"

namespace {

using namespace tc;
using namespace tc::state;

// Cycles the eight words with stride 7 from an offset of `seed`; as 7 and 8 share no factor, each
// run of eight picks uses every word once. The accented, quoted, newline and tab words make the
// encoder escape, and the text can run up to one word past `n`.
std::string prose(std::size_t n, std::size_t seed) {
  static const char* words[] = {"the ", "kernel ", "r\u00e9sultat ", "\"quoted\" ", "line\n", "tab\t", "token ", "42 "};
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += words[(i * 7 + seed) % 8];
  return s;
}

LogicalKernelState large_state() {
  LogicalKernelState st;
  st.transition.resolved_config = config::default_operation_config();
  st.transition.lifecycle = effect::OperationLifecycle::Running;
  ContextVmState& c = st.context_vm;
  for (std::size_t i = 0; i < 200; ++i) {
    StoredMessageState m;
    // Four system messages of 500 tokens and 196 history messages give the 2000 and 98000 set in
    // `partition_tokens` and the `history_len` of 196 below; changing the split means changing
    // those figures too.
    m.partition = i < 4 ? StoredMessagePartition::System : StoredMessagePartition::History;
    m.role = i % 2 ? "assistant" : "user";
    m.body = InlineMessageBody{prose(2000, i), i % 3 ? std::optional<std::string>("call-" + std::to_string(i)) : std::nullopt,
                               false};
    // Every fifth message (i = 0, 5, 10, …) carries one tool call: 40 of the 200.
    if (i % 5 == 0) m.tool_calls.push_back(LogicalToolCall{"call-" + std::to_string(i), "read_file", R"({"path":"/a/b"})"});
    m.tokens = 500;
    c.messages.push_back(m);
    c.history_measurements.push_back(TokenMeasurement{"fp-" + std::to_string(i), 500, context::HostProvidedMeasurement{},
                                                      context::MeasurementConfidence::HighConfidence});
  }
  c.partition_tokens = PartitionTokenState{2000, 0, 98000};
  c.history_len = 196;
  SchedulerState& s = st.scheduler;
  for (std::size_t i = 0; i < 100; ++i) {
    TaskControlState t;
    t.task_id = wire::TaskId::parse("task-" + std::to_string(i)).value();
    // Task 0 has no parent; each of the other 99 names "root".
    if (i) t.parent_task_id = wire::TaskId::parse("root").value();
    t.lifecycle = "running";
    t.capability_ids = {"cap-a", "cap-b"};
    t.plain.tokens_used = 1000 * i;
    t.plain.turns_used = static_cast<std::uint32_t>(i);
    // Each task waits on a timer of its own value (90000 + i) and on the child "task-1".
    t.wait_set = sched::TaskWaitSetState{"any", {{sched::WaitOnTimer{90000 + i}, sched::WaitOnChild{"task-1"}}}, {}};
    s.tasks.push_back(t);
  }
  for (std::size_t i = 0; i < 256; ++i) {
    sched::QueuedSignalState q;
    q.signal_id = wire::SignalId::parse("sig-" + std::to_string(i)).value();
    q.source = "gateway";
    q.signal_type = "event";
    q.urgency = "normal";
    q.signal_plain.summary = prose(120, i);
    json::Json payload = json::Json::object();
    payload.set("n", json::Json::u64(i));
    payload.set("text", json::Json(prose(60, i)));
    q.signal_plain.payload = payload;
    // Timestamps rise by one millisecond per signal, in queue order.
    q.signal_plain.timestamp_ms = 1765500000000 + i;
    s.queued_signals.push_back(q);
  }
  return st;
}

// Function-local statics: the state and its encoding are built once, on first call, and shared by
// every benchmark below.
const LogicalKernelState& state() {
  static const LogicalKernelState s = large_state();
  return s;
}
const std::string& bytes() {
  static const std::string b = encode_logical_state(state()).value();
  return b;
}

// Every benchmark reports the size of the encoded document per iteration, even those that produce
// a value rather than bytes, so their MB/s figures compare directly.
void report(benchmark::State& st) {
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes().size()));
  st.counters["document_bytes"] = static_cast<double>(bytes().size());
}

void BM_LogicalStateWrite(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(write_logical_kernel_state(state()));
  report(st);
}
BENCHMARK(BM_LogicalStateWrite);

void BM_LogicalStateEncode(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(encode_logical_state(state()));
  report(st);
}
BENCHMARK(BM_LogicalStateEncode);

// The canonical writer alone over the prebuilt value: the rate the writers above meet.
void BM_LogicalStateCanonicalWriterOnly(benchmark::State& st) {
  // The value is built before the loop, so only the canonical writer is timed; `out` is cleared
  // and reused in each iteration.
  const json::Json v = write_logical_kernel_state(state());
  std::string out;
  for (auto _ : st) {
    out.clear();
    benchmark::DoNotOptimize(wire::write_canonical_json(v, 1, out));
  }
  report(st);
}
BENCHMARK(BM_LogicalStateCanonicalWriterOnly);

void BM_LogicalStateParse(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(json::parse_value_text(bytes()));
  report(st);
}
BENCHMARK(BM_LogicalStateParse);

void BM_LogicalStateRead(benchmark::State& st) {
  // Parsed once before the loop, so the timing covers only `read_logical_kernel_state`.
  const json::Json v = json::parse_value_text(bytes()).value();
  for (auto _ : st) benchmark::DoNotOptimize(read_logical_kernel_state(v));
  report(st);
}
BENCHMARK(BM_LogicalStateRead);

}  // namespace
