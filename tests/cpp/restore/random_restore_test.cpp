// Restore from a checkpoint taken at any step of a seeded random operation: a checkpoint is
// taken and acknowledged after every input, and each one, with the records committed after
// it, must replay them and end in the live runtime's logical state byte for byte, also
// while a compaction's page-out is in flight or queued.
#include <gtest/gtest.h>

#include <random>

#include "runtime/kernel/wire/checkpoint/restore.hpp"
#include "verifiable/random_operation.hpp"

namespace tc::verifiable::testing {
namespace {

struct Step {
  std::string checkpoint;     // the candidate after the input
  std::uint64_t through = 0;  // the step it covers
};

std::string candidate_or_refusal(std::string_view checkpoint, const std::vector<std::string_view>& later) {
  runtime::CanonicalRuntime restored;
  auto cost = runtime::restore_operation(restored, checkpoint, later);
  if (!cost) return "refused " + runtime::testing::fault_text(cost.error());
  auto candidate = runtime::checkpoint_candidate(restored);
  return candidate ? candidate->checkpoint_bytes : "no candidate " + runtime::testing::fault_text(candidate.error());
}

// Runs the operation of `seed`, checkpointing after every input, and returns the failures.
std::vector<std::string> restore_failures(std::uint64_t seed, std::uint64_t max_inputs) {
  std::mt19937_64 rng(seed);
  RandomOperation op;
  std::vector<Step> steps;
  auto take = [&] {
    auto written = runtime::checkpoint_candidate(op.journal.runtime);
    if (!written) return;
    steps.push_back({written->checkpoint_bytes, written->through_step_seq});
    EXPECT_TRUE(runtime::ack_checkpoint(op.journal.runtime, written->through_step_seq, written->covered_head.text()).ok());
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
  std::vector<std::string> failures;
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
  for (std::uint64_t seed = 1; seed <= 40 && !HasFatalFailure(); ++seed) {
    auto f = restore_failures(seed, 30);
    failures.insert(failures.end(), f.begin(), f.end());
  }
  std::string all;
  for (const std::string& f : failures) all += f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " restores differ:\n" << all;
}

}  // namespace
}  // namespace tc::verifiable::testing
