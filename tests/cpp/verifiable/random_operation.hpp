// Seeded random operations for the verification tests, recorded through the runtime: an
// agent or a workflow, answered with provider turns, tool batches, failures, spawns and
// child completions, with signals, forced compactions and acknowledged checkpoints on the way.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "runtime/kernel/wire/checkpoint/ack.hpp"
#include "verifiable/journal_fixture.hpp"

namespace tc::verifiable::testing {

inline std::string search_call(std::string_view id) {
  return R"({"call_id":")" + std::string(id) + R"(","name":"search","arguments":{"q":")" + std::string(id) + R"("}})";
}
inline std::string child_completed(std::string_view task, std::string_view attempt) {
  return R"({"kind":"deliver_external_event","event":{"kind":"child_completed","task_id":")" + std::string(task) +
         R"(","attempt_id":")" + std::string(attempt) +
         R"(","result":{"status":"completed","output":"out"},"parent_requests":[]}})";
}
inline std::string signal(std::uint64_t n) {
  const std::string id = std::to_string(n);
  return R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal","delivery_id":"d)" + id +
         R"(","attempt":1,"signal":{"signal_id":"s)" + id + R"(","payload":{"n":)" + id + "}}}}";
}
inline constexpr std::string_view kForceCompact = R"({"kind":"host_control","command":{"kind":"force_compact"}})";

struct RandomOperation {
  RecordedJournal journal;
  std::vector<std::string> checkpoints;  // every one acknowledged when taken
  std::vector<std::pair<std::string, std::string>> running_tasks;  // (task_id, attempt_id) launched, not completed

  std::optional<std::uint64_t> last_covered;

  // Takes a checkpoint at the head, keeps its bytes and acknowledges it; nothing when the
  // head is covered already.
  void checkpoint() {
    auto written = checkpoint::checkpoint_candidate(journal.runtime);
    ASSERT_TRUE(written.ok()) << transaction::testing::fault_text(written.error());
    if (last_covered == written->through_step_seq) return;
    last_covered = written->through_step_seq;
    checkpoints.push_back(written->checkpoint_bytes);
    ASSERT_TRUE(checkpoint::ack_checkpoint(journal.runtime, written->through_step_seq, written->covered_head.text()).ok());
  }

  // Answers the first pending effect with a random outcome of its kind (a page-out archived
  // seven times in ten, else failed) or, with nothing pending, completes a running child
  // task. False when nothing is left to answer.
  bool answer_something(std::mt19937_64& rng) {
    const auto& pending = journal.runtime.view.pending_effects;
    if (pending.empty()) {
      if (running_tasks.empty()) return false;
      const auto [task, attempt] = running_tasks.front();
      running_tasks.erase(running_tasks.begin());
      journal.run(child_completed(task, attempt));
      return true;
    }
    const effect::KernelEffect e = pending.begin()->second;
    const std::string kind(effect_kind_name(effect::effect_kind_of(e.effect)));
    const auto roll = rng() % 10;
    if (kind == "call_provider") {
      // The first turns always call a tool, so that operations run for a while.
      const auto turn = journal.inputs < 10 ? 0 : rng() % 20;
      if (turn < 14) journal.resolve(e, provider_turn("look", "[" + search_call("c" + std::to_string(journal.inputs)) + "]"));
      else if (turn < 17) journal.resolve(e, provider_turn("done"));
      else if (turn < 19) journal.resolve(e, context_overflow());
      else journal.resolve(e, failed("transport_exhausted", "provider down"));
    } else if (kind == "execute_tools") {
      if (roll < 2) {
        journal.resolve(e, failed("protocol_error", ""));
      } else {
        std::string results;
        for (const auto& call : std::get<effect::ExecuteToolsEffect>(e.effect).calls) {
          if (!results.empty()) results += ",";
          results += R"({"kind":"inline","call_id":")" + call.call_id.text() +
                     R"(","result":{"output":"found","disposition":"recoverable"}})";
        }
        journal.resolve(e, succeeded(R"({"kind":"tools","results":[)" + results + "]}"));
      }
    } else if (kind == "archive_page_out") {
      const auto& archive = std::get<effect::ArchivePageOutEffect>(e.effect);
      if (roll < 7) {
        journal.resolve(e, succeeded(R"({"kind":"page_out_archived","receipt":{"handle_id":")" + archive.handle_id.text() +
                                     R"(","payload_ref":"store://)" + archive.handle_id.text() + R"(","digest":")" +
                                     archive.payload.digest.text() + R"(","original_size":")" +
                                     std::to_string(archive.payload.original_size.value) + R"("}})"));
      } else {
        journal.resolve(e, failed("unknown", "archive down"));
      }
    } else if (kind == "spawn_tasks") {
      for (const effect::TaskLaunch& t : std::get<effect::SpawnTasksEffect>(e.effect).tasks)
        running_tasks.emplace_back(t.task_id.text(), t.attempt_id.text());
      journal.launch_all();
    } else {
      journal.resolve(e, failed("unknown", "not scripted"));
    }
    return true;
  }
};

// An agent (two in three) or a workflow, answered until it ends or `max_inputs` inputs were
// committed; the last checkpoint is taken at the end.
inline RandomOperation random_operation(std::uint64_t seed, std::uint64_t max_inputs = 24) {
  std::mt19937_64 rng(seed);
  RandomOperation op;
  op.journal.run(rng() % 3 == 0 ? workflow_start() : agent_start());
  while (op.journal.inputs < max_inputs && !::testing::Test::HasFatalFailure()) {
    const auto roll = rng() % 10;
    if (roll == 0) op.checkpoint();
    // A compaction is admissible only while the operation runs.
    const bool running = !op.journal.runtime.view.pending_effects.empty();
    if (roll == 1 && running) op.journal.run(kForceCompact);
    if (roll == 2 && running) op.journal.run(signal(op.journal.inputs));
    if (!op.answer_something(rng)) break;
  }
  op.checkpoint();
  return op;
}

}  // namespace tc::verifiable::testing
