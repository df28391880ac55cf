// Checkpoints and restore of a large agent operation: about 200 stored messages of some
// 100k tokens in all and 50 child tasks of a delegated workflow, then 500 more records. Times the checkpoint candidate, a restore from
// its bytes alone, a restore from its bytes plus the 500 records (reported per record), and
// prepare + commit of the same 500 inputs on a restored handle, so that the replay's cost
// per record stands beside the live path's (each step renders the whole growing context).
#include <benchmark/benchmark.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "runtime/kernel/wire/checkpoint/reader.hpp"
#include "runtime/kernel/wire/checkpoint/restore.hpp"
#include "runtime/kernel/wire/transaction/commit.hpp"
#include "runtime/kernel/wire/transaction/prepare.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"
#include "types/effect_kind.hpp"

#include "operation.hpp"

namespace {

using namespace tc;
using namespace tc::transaction;
using namespace tc::checkpoint;

using bench::cat;
using bench::envelope;
using bench::Operation;

// The recovery tail bounds (a billion records, a trillion bytes) and max_turns sit far above what
// this run reaches, so those limits play no part in the 500 records built after the checkpoint.
// spawn_tasks is among the supported effects so that the delegated workflow can launch its
// children.
constexpr std::string_view kConfigure =
    R"({"kind":"configure_operation","config":{"host_effect_support":{"supported":["call_provider","execute_tools",)"
    R"("archive_page_out","load_payload","spawn_tasks","preempt_tasks"]},)"
    R"("tool_catalog":[{"name":"search","description":"find","parameters":{}},)"
    R"({"name":"start_workflow","description":"delegate","parameters":{}}],)"
    R"("feature_policy":{"stable_core_tool_ids":["search","start_workflow"]},)"
    R"("execution_policy":{"max_turns":100000,"max_total_tokens":"1000000000000"},)"
    R"("recovery_policy":{"tail_bounds":{"soft_records":"1000000000","hard_records":"1000000000",)"
    R"("soft_bytes":"1000000000000","hard_bytes":"1000000000000"}}}})";
constexpr std::string_view kAgentStart =
    R"({"kind":"start_operation","entry":{"kind":"agent","task":{"goal":"summarise the journal"}},"initial_context":{}})";

// The agent's first turn delegates a workflow of 50 nodes; every launch starts and every
// child completes, so the kernel keeps 50 child tasks beside its root.
bool delegate(Operation& op) {
  // Takes the first pending effect in the map's order and answers it as a provider turn. With
  // nothing pending it returns false, which leaves the fixture's ok false.
  if (op.runtime.view.pending_effects.empty()) return false;
  // Joins 50 node objects with commas: node 0 has no leading comma, nodes 1 to 49 each start with
  // one, giving {"node_id":"n0",...},{"node_id":"n1",...}.
  std::string nodes;
  for (int i = 0; i < 50; ++i)
    nodes += cat({i ? "," : "", R"({"node_id":"n)", std::to_string(i), R"(","task":{"goal":"part )", std::to_string(i),
                  R"("}})"});
  // Copied rather than referenced, since the run below resolves this effect and may change the map
  // holding it.
  const effect::KernelEffect call = op.runtime.view.pending_effects.begin()->second;
  // The clock moves 10 before every input, so each envelope carries a later time than the one
  // before.
  op.clock += 10;
  if (!op.run(envelope(cat({R"({"kind":"resolve_effect","effect_id":")", call.effect_id.text(),
                            R"(","outcome":{"status":"succeeded","result":{"kind":"provider","outcome":{"kind":"completed",)"
                            R"("message":{"role":"assistant","content":"delegating","tool_calls":[{"call_id":"w1",)"
                            R"("name":"start_workflow","arguments":{"nodes":[)", nodes,
                            R"(]}}]},"stop_reason":"tool_use"}}}})"}),
                       "delegate", op.clock)))
    return false;
  // The start_workflow call should leave a SpawnTasksEffect pending. No pending effect, or one of
  // any other kind, ends the delegation with false.
  if (op.runtime.view.pending_effects.empty()) return false;
  const effect::KernelEffect spawn = op.runtime.view.pending_effects.begin()->second;
  const auto* tasks = std::get_if<effect::SpawnTasksEffect>(&spawn.effect);
  if (!tasks) return false;
  // Every launch is reported as started, echoing the task and attempt ids the kernel chose.
  std::string attempts;
  for (const effect::TaskLaunch& t : tasks->tasks)
    attempts += cat({attempts.empty() ? "" : ",", R"({"task_id":")", t.task_id.text(), R"(","attempt_id":")",
                     t.attempt_id.text(), R"(","outcome":{"status":"started"}})"});
  op.clock += 10;
  if (!op.run(envelope(cat({R"({"kind":"resolve_effect","effect_id":")", spawn.effect_id.text(),
                            R"(","outcome":{"status":"succeeded","result":{"kind":"tasks_spawned","attempts":[)",
                            attempts, "]}}}"}),
                       "spawned", op.clock)))
    return false;
  // Each child's completion is its own external event, labelled done-<task id>. A single refusal
  // stops the set-up.
  for (const effect::TaskLaunch& t : tasks->tasks) {
    op.clock += 10;
    if (!op.run(envelope(cat({R"({"kind":"deliver_external_event","event":{"kind":"child_completed","task_id":")",
                              t.task_id.text(), R"(","attempt_id":")", t.attempt_id.text(),
                              R"(","result":{"status":"completed","output":"done"},"parent_requests":[]}})"}),
                         cat({"done-", t.task_id.text()}), op.clock)))
      return false;
  }
  return true;
}

// The operation at its checkpoint (about 200 messages of 2000 characters) and the 500
// records after it, built once.
struct Fixture {
  Operation op;
  std::string checkpoint;
  // The index in op.records, and in op.inputs, of the first input after the checkpoint.
  std::size_t first_later = 0;
  std::size_t messages = 0;
  std::size_t tasks = 0;
  // Set only once every step has succeeded. Every benchmark skips with op.refusal when it is
  // false.
  bool ok = false;

  Fixture() {
    if (!op.run(envelope(kConfigure, "cfg", op.clock)) || !op.run(envelope(kAgentStart, "start", op.clock)) ||
        !delegate(op))
      return;
    // Answers of 2000 characters are added until the history holds at least 200 messages. Any
    // refused answer leaves ok false.
    while (op.runtime.driver.kernel->context.history.messages.size() < 200)
      if (!op.answer(2000)) return;
    messages = op.runtime.driver.kernel->context.history.messages.size();
    auto written = checkpoint_candidate(op.runtime);
    if (!written) return;
    checkpoint = written->checkpoint_bytes;
    // Counted from the checkpoint's own projection. value() assumes the bytes just written read
    // back.
    tasks = read_checkpoint_projection(checkpoint).value().body.logical_state.scheduler.tasks.size();
    // Recorded before the 500 further answers, so later_records spans exactly those answers.
    first_later = op.records.size();
    for (int i = 0; i < 500; ++i)
      if (!op.answer(200)) return;
    ok = true;
  }
  // The views point into op.records, which lives as long as the static fixture.
  std::vector<std::string_view> later_records() const {
    return {op.records.begin() + static_cast<std::ptrdiff_t>(first_later), op.records.end()};
  }
};

const Fixture& fixture() {
  // A function-local static: the fixture is built on the first call only and shared by all four
  // benchmarks.
  static const Fixture f;
  return f;
}

void BM_CheckpointCandidate(benchmark::State& state) {
  const Fixture& f = fixture();
  if (!f.ok) return state.SkipWithError(("the operation could not be built: " + f.op.refusal).c_str());
  // Restored once outside the loop, so each iteration times only the candidate, written from the
  // same restored state.
  CanonicalRuntime runtime;
  if (!restore_operation(runtime, f.checkpoint, {}).ok()) return state.SkipWithError("no restore");
  for (auto _ : state) {
    auto written = checkpoint_candidate(runtime);
    benchmark::DoNotOptimize(written);
  }
  state.counters["checkpoint_bytes"] = static_cast<double>(f.checkpoint.size());
  state.counters["messages"] = static_cast<double>(f.messages);
  state.counters["tasks"] = static_cast<double>(f.tasks);
}
BENCHMARK(BM_CheckpointCandidate)->Unit(benchmark::kMillisecond);

void BM_RestoreCheckpointOnly(benchmark::State& state) {
  const Fixture& f = fixture();
  if (!f.ok) return state.SkipWithError(("the operation could not be built: " + f.op.refusal).c_str());
  for (auto _ : state) {
    // A new runtime every iteration, so each restore starts from an empty handle. Its construction
    // is timed as well.
    CanonicalRuntime runtime;
    if (!restore_operation(runtime, f.checkpoint, {}).ok()) return state.SkipWithError("restore refused");
    benchmark::DoNotOptimize(runtime);
  }
}
BENCHMARK(BM_RestoreCheckpointOnly)->Unit(benchmark::kMillisecond);

// The checkpoint and the 500 later records (less BM_RestoreCheckpointOnly, per record: the
// replay's cost of one record).
void BM_RestoreWithLaterRecords(benchmark::State& state) {
  const Fixture& f = fixture();
  if (!f.ok) return state.SkipWithError(("the operation could not be built: " + f.op.refusal).c_str());
  const std::vector<std::string_view> later = f.later_records();
  for (auto _ : state) {
    CanonicalRuntime runtime;
    // Replays the views of the later records on top of the checkpoint. The time taken, less that
    // of BM_RestoreCheckpointOnly and divided by the records counter, gives the cost of one
    // record.
    if (!restore_operation(runtime, f.checkpoint, later).ok()) return state.SkipWithError("restore refused");
    benchmark::DoNotOptimize(runtime);
  }
  state.counters["records"] = static_cast<double>(later.size());
}
BENCHMARK(BM_RestoreWithLaterRecords)->Unit(benchmark::kMillisecond);

// The same 500 inputs prepared and committed on a handle restored from the checkpoint.
void BM_PrepareCommitSameInputs(benchmark::State& state) {
  const Fixture& f = fixture();
  if (!f.ok) return state.SkipWithError(("the operation could not be built: " + f.op.refusal).c_str());
  for (auto _ : state) {
    // The restore is left out of the timing, so only the prepare and commit of the later inputs
    // count.
    state.PauseTiming();
    CanonicalRuntime runtime;
    if (!restore_operation(runtime, f.checkpoint, {}).ok()) return state.SkipWithError("restore refused");
    state.ResumeTiming();
    for (std::size_t i = f.first_later; i < f.op.inputs.size(); ++i) {
      PrepareOutcome o = prepare_input(runtime, f.op.inputs[i]);
      const auto* p = o.prepared();
      // The commit needs the token and record digest that the prepare returned. A refused prepare
      // (no prepared outcome) or a refused commit ends the benchmark with an error.
      if (!p || !commit_transaction(runtime, p->prepare_token.text(), p->record->record_digest.text()).ok())
        return state.SkipWithError("an input was refused");
    }
  }
  // The number of inputs replayed per iteration: 500 when the fixture built all of them.
  state.counters["records"] = static_cast<double>(f.op.inputs.size() - f.first_later);
}
BENCHMARK(BM_PrepareCommitSameInputs)->Unit(benchmark::kMillisecond);

}  // namespace
