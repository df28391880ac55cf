// Restore from a checkpoint taken at any step of a seeded random operation: a checkpoint is
// taken and acknowledged after every input, and each one, with the records committed after
// it, must replay them and end in the live runtime's logical state byte for byte, also
// while a compaction's page-out is in flight or queued. Each checkpoint alone must also
// restore a driver equal to the live one, with the same views.
#include <gtest/gtest.h>

#include <random>

#include "restore/exact_restore.hpp"
#include "runtime/kernel/wire/checkpoint/restore.hpp"
#include "verifiable/random_operation.hpp"

namespace tc::verifiable::testing::random_restore_test {
namespace {

struct Step {
  std::string checkpoint;     // the candidate after the input
  std::uint64_t through = 0;  // the step it covers
};

std::string candidate_or_refusal(std::string_view checkpoint, const std::vector<std::string_view>& later) {
  transaction::CanonicalRuntime restored;
  auto cost = checkpoint::restore_operation(restored, checkpoint, later);
  if (!cost) return "refused " + transaction::testing::fault_text(cost.error());
  auto candidate = checkpoint::checkpoint_candidate(restored);
  return candidate ? candidate->checkpoint_bytes : "no candidate " + transaction::testing::fault_text(candidate.error());
}

// Runs the operation of `seed`, checkpointing after every input, and returns the failures;
// counts the checkpoints taken while a page-out is in flight and while others queue behind it.
std::vector<std::string> restore_failures(std::uint64_t seed, std::uint64_t max_inputs, std::size_t& in_flight,
                                          std::size_t& queued) {
  std::mt19937_64 rng(seed);
  RandomOperation op;
  std::vector<Step> steps;
  std::vector<std::string> failures;
  auto take = [&] {
    auto written = checkpoint::checkpoint_candidate(op.journal.runtime);
    if (!written) return;
    steps.push_back({written->checkpoint_bytes, written->through_step_seq});
    if (std::string inexact = exact_restore::restore_difference_text(op.journal.runtime); !inexact.empty()) {
      failures.push_back("seed " + std::to_string(seed) + " at step " + std::to_string(written->through_step_seq) +
                         ", restored alone: " + inexact.substr(0, 400));
    }
    if (const auto& kernel = op.journal.runtime.driver.kernel; kernel && kernel->active_host_effect) {
      ++in_flight;
      if (!kernel->deferred_host_effects.empty()) ++queued;
    }
    EXPECT_TRUE(checkpoint::ack_checkpoint(op.journal.runtime, written->through_step_seq, written->covered_head.text()).ok());
  };
  op.journal.run(rng() % 3 == 0 ? workflow_start() : agent_start());
  take();
  while (op.journal.inputs < max_inputs && !::testing::Test::HasFatalFailure()) {
    const auto roll = rng() % 10;
    const bool running = !op.journal.runtime.view.pending_effects.empty();
    if (roll == 1 && running) {
      op.journal.run(kForceCompact);
      take();
    }
    if (roll == 2 && running) {
      op.journal.run(signal(op.journal.inputs));
      take();
    }
    if (!op.answer_something(rng)) break;
    take();
  }
  const std::vector<std::string> bytes = op.journal.record_bytes();
  const std::string final_state = steps.back().checkpoint;
  for (std::size_t j = 0; j + 1 < steps.size(); ++j) {
    std::vector<std::string_view> later;
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (op.journal.records[i].step_seq > steps[j].through) later.push_back(bytes[i]);
    const std::string got = candidate_or_refusal(steps[j].checkpoint, later);
    if (got != final_state) {
      failures.push_back("seed " + std::to_string(seed) + " from step " + std::to_string(steps[j].through) + ": " +
                         (got.starts_with("refused") || got.starts_with("no candidate") ? got.substr(0, 200)
                                                                                         : "state differs"));
    }
  }
  return failures;
}

TEST(RandomRestore, EveryCheckpointRestoresToTheLiveState) {
  std::vector<std::string> failures;
  std::size_t in_flight = 0, queued = 0;
  for (std::uint64_t seed = 1; seed <= 40 && !HasFatalFailure(); ++seed) {
    auto f = restore_failures(seed, 30, in_flight, queued);
    failures.insert(failures.end(), f.begin(), f.end());
  }
  // The generator must reach what the property is about.
  EXPECT_GT(in_flight, 40u);
  EXPECT_GT(queued, 5u);
  std::string all;
  for (const std::string& f : failures) all += f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " restores differ:\n" << all;
}

}  // namespace
}  // namespace tc::verifiable::testing::random_restore_test
