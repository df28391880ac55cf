// Generated operations restored after every commit (generator/restore_checks.hpp): the
// restored handle's candidate and views equal the live ones, restores from sampled
// checkpoints and from genesis write the live run's records, and the journal verifies
// strictly. Also: the generator reaches what it is meant to reach.
//
// Environment:
//   TALONCREST_GENERATED_SEEDS=N    run N seeds (default 48, 8 in a sanitized build)
//   TALONCREST_GENERATED_START=S    from seed S (default 1)
//   TALONCREST_GENERATED_ALL=1      every feature on (the survey's setting)
//   TALONCREST_GENERATED_SURVEY=1   run GeneratedRestore.Survey: failures grouped by check
//   TALONCREST_GENERATED_OFF=a,b    the survey with these switches off (generator/operation_generator.hpp)
//   TALONCREST_GENERATED_REPLAYS=K  replay the rest of the run from K checkpoints per seed (default 3)
//   TALONCREST_GENERATED_INPUTS=N   at most N inputs a run, in the restore checks and the survey (default 60)
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "generator/restore_checks.hpp"
#include "runtime/kernel/wire/checkpoint/rebase.hpp"

namespace tc::gen::generated_restore_test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kDefaultSeeds = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::uint64_t kDefaultSeeds = 8;
#else
constexpr std::uint64_t kDefaultSeeds = 48;
#endif
#else
constexpr std::uint64_t kDefaultSeeds = 48;
#endif
constexpr std::uint64_t kMaxInputs = 60;

std::uint64_t env_u64(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string(v) != "0";
}

// The features the ctest run exercises (restore_gated_features), or every one.
Features gated_features() { return env_set("TALONCREST_GENERATED_ALL") ? Features{} : restore_gated_features(); }

SeedReport run_seed(std::uint64_t seed, const Features& features) {
  SeededChoices choices(seed);
  return RestoreChecker(seed, features, env_u64("TALONCREST_GENERATED_INPUTS", kMaxInputs),
                        env_u64("TALONCREST_GENERATED_REPLAYS", 3))
      .run(choices);
}

std::string failure_line(std::uint64_t seed, const CheckFailure& f) {
  return "seed " + std::to_string(seed) + " step " + std::to_string(f.step) + " [" + f.check + "] " + f.reason;
}

TEST(GeneratedRestore, EveryCommitRestoresExactly) {
  const std::uint64_t start = env_u64("TALONCREST_GENERATED_START", 1);
  const std::uint64_t seeds = env_u64("TALONCREST_GENERATED_SEEDS", kDefaultSeeds);
  const Features features = gated_features();
  std::string failures;
  std::uint64_t failed = 0, commits = 0, replays = 0;
  for (std::uint64_t seed = start; seed < start + seeds; ++seed) {
    const SeedReport r = run_seed(seed, features);
    commits += r.commits;
    replays += r.replays;
    if (r.failures.empty()) continue;
    ++failed;
    failures += failure_line(seed, r.failures.front()) + "\n";
  }
  EXPECT_EQ(failed, 0u) << failed << " of " << seeds << " seeds differ (first failure of each):\n" << failures;
  // The runs are long enough to mean something (the few seeds of a sanitized run include
  // short ones, so the bound is an average of 10 commits a seed).
  EXPECT_GE(commits, seeds * 10);
  EXPECT_GE(replays, seeds);
}

// Seeds the survey once failed on, every feature on but crowded_waits (added later: with it
// off, a seed draws the run it drew then): a launch failed as a whole after a child of its
// batch had already ended rewrote that child's entry (1638, 2051).
TEST(GeneratedRestore, SeedsTheSurveyFailedOnRestoreExactly) {
  Features before_crowded_waits;
  before_crowded_waits.crowded_waits = false;
  for (const std::uint64_t seed : {1638u, 2051u}) {
    const SeedReport r = run_seed(seed, before_crowded_waits);
    EXPECT_TRUE(r.failures.empty()) << failure_line(seed, r.failures.front());
  }
}

// Checkpoints taken along generated runs are rebased onto the live handle at later commits.
// Each rebase of a checkpoint of this journal either is refused because the tail no longer
// reaches back to it or restores, alone, to a handle whose checkpoint is the live one; a few
// kept rebased checkpoints restore with the rest of the run's records to the final state.
// Checkpoints of other branches (a copy of the live handle that committed another input)
// are always refused, checkpoint_incompatible or (one ending at the head) checkpoint_corrupted.
TEST(GeneratedRestore, EveryRebasedCheckpointRestoresToTheLiveState) {
  const std::uint64_t seeds = env_u64("TALONCREST_GENERATED_SEEDS", kDefaultSeeds) / 2 + 1;
  std::uint64_t rebased = 0, reclaimed = 0, branches = 0, finals = 0;
  const auto fault_of = [](const wire::KernelFault& f) { return std::string(wire::fault_code_name(f.code)) + ": " + f.message; };
  const auto restored_candidate = [&](std::string_view bytes, std::span<const std::string_view> records) {
    transaction::CanonicalRuntime restored;
    auto cost = checkpoint::restore_operation(restored, bytes, records);
    if (!cost) return "restore refused: " + fault_of(cost.error());
    auto again = checkpoint::checkpoint_candidate(restored);
    return again ? again->checkpoint_bytes : "no candidate: " + fault_of(again.error());
  };
  for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SeededChoices choices(seed);
    OperationGenerator gen(choices, gated_features(), kMaxInputs);
    struct Stored {
      std::uint64_t through = 0;
      std::string bytes;
    };
    std::vector<Stored> stored, branch;
    std::vector<Stored> kept;  // rebased checkpoints restored at the end with the later records
    std::uint64_t commits = 0;
    gen.on_commit = [&](const transaction::CanonicalRuntime& live, std::size_t) {
      ++commits;
      const std::string live_bytes = checkpoint::checkpoint_candidate(live).value().checkpoint_bytes;
      const std::uint64_t head = live.view.head->step_seq;
      // Whether the tail reaches back to a step: it holds every step after it.
      const auto reaches = [&](std::uint64_t step) {
        return live.view.tail.empty() ? step == head : step + 1 >= live.view.tail.front().step_seq;
      };
      // The oldest checkpoint the tail still reaches, the newest before the head, and one it
      // no longer reaches.
      std::vector<const Stored*> tried;
      auto first = std::find_if(stored.begin(), stored.end(), [&](const Stored& s) { return reaches(s.through); });
      if (first != stored.end()) tried.push_back(&*first);
      if (!stored.empty() && &stored.back() != (tried.empty() ? nullptr : tried.front())) tried.push_back(&stored.back());
      if (first != stored.begin()) tried.push_back(&*(first - 1));
      for (const Stored* s : tried) {
        auto r = checkpoint::checkpoint_rebase(live, s->bytes);
        if (!reaches(s->through)) {
          ASSERT_FALSE(r.ok()) << "step " << head << ": a rebase from step " << s->through << " past the tail's reach";
          EXPECT_NE(r.error().message.find("already reclaimed"), std::string::npos) << fault_of(r.error());
          ++reclaimed;
          continue;
        }
        ASSERT_TRUE(r.ok()) << "step " << head << ", from step " << s->through << ": " << fault_of(r.error());
        ++rebased;
        EXPECT_EQ(r->through_step_seq, head);
        EXPECT_EQ(restored_candidate(r->checkpoint_bytes, {}), live_bytes)
            << "step " << head << ", rebased from step " << s->through;
        if (commits % 9 == 0) kept.push_back(Stored{head, std::move(r->checkpoint_bytes)});
      }
      // The two newest branch checkpoints (one of them may end at the head).
      for (std::size_t i = branch.size() > 2 ? branch.size() - 2 : 0; i < branch.size(); ++i) {
        const Stored& b = branch[i];
        auto r = checkpoint::checkpoint_rebase(live, b.bytes);
        ASSERT_FALSE(r.ok()) << "step " << head << ": another branch's checkpoint at step " << b.through << " rebased";
        const bool at_head = b.through == head;
        EXPECT_EQ(r.error().code, at_head ? wire::FaultCode::CheckpointCorrupted : wire::FaultCode::CheckpointIncompatible)
            << fault_of(r.error());
        ++branches;
      }
      // Now and then a copy of the live handle goes on with an input of its own.
      if (commits % 5 == 0) {
        transaction::CanonicalRuntime other = live;
        const std::string envelope = R"({"operation_id":"op","input_id":"branch-)" + std::to_string(head) +
                                     R"(","observed_at_ms":")" + std::to_string(live.view.last_observed_at_ms + 1) + R"(","input":{"kind":"host_control","command":{"kind":"force_compact"}}})";
        transaction::PrepareOutcome o = transaction::prepare_input(other, envelope);
        if (const auto* p = o.prepared();
            p && transaction::commit_transaction(other, p->prepare_token.text(), p->record->record_digest.text()))
          branch.push_back(Stored{head + 1, checkpoint::checkpoint_candidate(other).value().checkpoint_bytes});
      }
      stored.push_back(Stored{head, live_bytes});
    };
    while (gen.advance()) {
    }
    ASSERT_TRUE(gen.faults().empty()) << gen.faults().front();
    // The kept rebased checkpoints with the records after them restore to the final state.
    std::vector<std::string> records = gen.record_bytes();
    const std::string final_bytes = checkpoint::checkpoint_candidate(gen.runtime()).value().checkpoint_bytes;
    for (const Stored& k : kept) {
      std::vector<std::string_view> later(records.begin() + static_cast<std::ptrdiff_t>(k.through + 1), records.end());
      EXPECT_EQ(restored_candidate(k.bytes, later), final_bytes) << "rebased at step " << k.through;
      ++finals;
    }
  }
  // Enough of each kind to mean something.
  EXPECT_GE(rebased, seeds * 10);
  EXPECT_GE(reclaimed, seeds);
  EXPECT_GE(branches, seeds);
  EXPECT_GE(finals, seeds / 2);
  std::printf("rebased %llu, refused as reclaimed %llu, branch checkpoints refused %llu, restored at the end %llu\n",
              static_cast<unsigned long long>(rebased), static_cast<unsigned long long>(reclaimed),
              static_cast<unsigned long long>(branches), static_cast<unsigned long long>(finals));
}

// With every feature on, the seeds together commit every kind of input the generator has,
// and refuse few.
TEST(GeneratedRestore, GeneratorReachesTheInputSpace) {
  Coverage all;
  for (std::uint64_t seed = 1; seed <= 80; ++seed) {
    SeededChoices choices(seed);
    OperationGenerator gen(choices, Features{}, kMaxInputs);
    gen.keep_plans = true;
    while (gen.advance()) {
    }
    EXPECT_TRUE(gen.faults().empty()) << "seed " << seed << ": " << gen.faults().front();
    for (const auto& [label, counts] : gen.coverage().by_label) {
      all.by_label[label].first += counts.first;
      all.by_label[label].second += counts.second;
    }
    for (const auto& [label, text] : gen.coverage().first_refusal) all.first_refusal.emplace(label, text);
  }
  const char* expected[] = {
      "configure", "start_agent", "start_workflow", "start_dynamic_workflow", "ack",
      "provider.completed.tools", "provider.completed.final", "provider.context_overflow", "call_provider.failed",
      "execute_tools", "execute_tools.failed", "request_approval", "spawn_tasks", "persist_memory", "query_memory",
      "archive_page_out", "load_payload", "evaluate_milestone", "signal", "child_completed", "child_failed",
      "host.cancel", "host.force_compact", "host.update_task", "host.append_workflow_nodes",
      "host.record_dynamic_workflow_replay", "host.complete_dynamic_workflow", "host.apply_capability_patch",
      "host.apply_knowledge_mutation", "host.seed_knowledge", "host.apply_skill_activation",
      "host.apply_policy_patch.replace_signal_policy", "host.apply_policy_patch.replace_governance_policy",
      "host.apply_policy_patch.tighten_resource_quota", "host.apply_policy_patch.replace_recovery_policy",
      "host.update_deadline", "host.admit_memory_write",
      // What the kernel made of them.
      "plan.compressed", "plan.renewed", "plan.archive_page_out", "plan.page_out_archived", "plan.page_out_archive_failed",
      "plan.load_payload", "plan.tool_gated", "plan.request_approval", "plan.milestone_advanced", "plan.milestone_blocked",
      "plan.skill_admitted", "plan.workflow_batch_spawned", "plan.workflow_completed", "plan.live_policy_changed",
      "plan.memory_written", "plan.memory_recalled", "plan.signal_delivery_disposed", "plan.preempt_tasks",
      "plan.child_supervised", "plan.capability_changed", "plan.dynamic_workflow_plan_committed", "plan.cancelled",
      "state.queued_page_out",
      // Tool calls of every kind the model has: catalog tools, kernel tools, an unknown name.
      "call.search", "call.danger", "call.ghost", "call.skill", "call.memory", "call.update_plan", "call.read_result",
      "call.read_object", "call.send_message", "call.start_workflow", "call.publish_channel", "call.receive_mailbox",
      "call.receive_channel", "call.submit_workflow_nodes",
      // Several waits at once: model turns crowded beside a workflow, and the states they reach.
      "turn.crowded.two_workflow_calls", "turn.crowded.gated", "turn.crowded.memory", "child_early",
      "state.launch_deferred.agent", "state.launch_deferred.workflow", "state.launch_deferred.dynamic_workflow",
      "state.preempt_while_deferred", "state.join_waiting.agent", "state.join_waiting.workflow",
      "state.workflow_beside_approval", "state.workflow_beside_memory", "state.append_while_batch",
      "state.signal_in_flight.low", "state.signal_in_flight.normal", "state.signal_in_flight.high",
      "state.signal_in_flight.critical", "state.contract_signal_waiting"};
  std::string missing, table;
  for (const char* label : expected)
    if (all.committed(label) == 0) missing += std::string(" ") + label;
  std::uint64_t committed = 0, refused = 0;
  for (const auto& [label, counts] : all.by_label) {
    committed += counts.first;
    refused += counts.second;
    table += "  " + label + " " + std::to_string(counts.first) + "/" + std::to_string(counts.second);
    if (auto it = all.first_refusal.find(label); it != all.first_refusal.end()) table += "  (" + it->second + ")";
    table += "\n";
  }
  EXPECT_TRUE(missing.empty()) << "never committed:" << missing << "\ncommitted/refused by kind:\n" << table;
  // Mostly valid inputs.
  EXPECT_LT(refused * 4, committed) << table;
}

// A fuzz input's bytes drive a run as far as they go, and the same bytes replay the same run.
TEST(GeneratedRestore, InputBytesDriveARunReproducibly) {
  // Bytes that last a run of some length: it ends when they run out, not at a drawn cancel.
  std::mt19937_64 rng(7);
  std::vector<std::uint8_t> bytes(600);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
  auto records_of = [&](std::size_t n) {
    ByteChoices choices(std::span<const std::uint8_t>(bytes.data(), n));
    OperationGenerator gen(choices, Features{}, 200);
    while (gen.advance()) {
    }
    return gen.record_bytes();
  };
  const std::vector<std::string> full = records_of(bytes.size());
  EXPECT_GE(full.size(), 15u);
  EXPECT_EQ(records_of(bytes.size()), full);
  // Fewer bytes: a shorter run, the same up to where it stopped.
  const std::vector<std::string> part = records_of(60);
  ASSERT_LT(part.size(), full.size());
  ASSERT_GE(part.size(), 2u);
  EXPECT_TRUE(std::equal(part.begin(), part.end() - 1, full.begin()));
}

// The measuring run: every feature on; it fails when a seed fails, with the failures grouped by check.
TEST(GeneratedRestore, Survey) {
  if (!env_set("TALONCREST_GENERATED_SURVEY")) GTEST_SKIP() << "set TALONCREST_GENERATED_SURVEY=1 to run";
  const std::uint64_t start = env_u64("TALONCREST_GENERATED_START", 1);
  const std::uint64_t seeds = env_u64("TALONCREST_GENERATED_SEEDS", 100);
  Features features;
  if (const char* off = std::getenv("TALONCREST_GENERATED_OFF")) {
    ASSERT_TRUE(turn_off(features, off)) << "unknown switch in " << off;
  }
  std::map<std::string, std::vector<std::string>> by_check;
  std::map<std::string, std::vector<std::uint64_t>> first_by_check;
  std::uint64_t failed = 0;
  for (std::uint64_t seed = start; seed < start + seeds; ++seed) {
    const SeedReport r = run_seed(seed, features);
    if (r.failures.empty()) continue;
    ++failed;
    first_by_check[r.failures.front().check].push_back(seed);
    for (const CheckFailure& f : r.failures) by_check[f.check].push_back(failure_line(seed, f));
  }
  std::string out = std::to_string(failed) + " of " + std::to_string(seeds) + " seeds failed\n";
  for (const auto& [check, seeds_failing] : first_by_check) {
    out += "first failing check " + check + ": " + std::to_string(seeds_failing.size()) + " seeds:";
    for (std::size_t i = 0; i < seeds_failing.size() && i < 20; ++i) out += " " + std::to_string(seeds_failing[i]);
    out += "\n";
  }
  for (const auto& [check, lines] : by_check) {
    out += "== " + check + " (" + std::to_string(lines.size()) + " seeds)\n";
    for (std::size_t i = 0; i < lines.size() && i < 3; ++i) out += "  " + lines[i].substr(0, 700) + "\n";
  }
  EXPECT_EQ(failed, 0u) << out;
  if (failed == 0) std::printf("%s", out.c_str());
}

}  // namespace
}  // namespace tc::gen::generated_restore_test
