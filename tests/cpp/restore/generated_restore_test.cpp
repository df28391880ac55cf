// Generated operations restored after every commit (generator/restore_checks.hpp): the
// restored handle's candidate and views equal the live ones, restores from sampled
// checkpoints and from genesis write the live run's records, and the journal verifies
// strictly. Also: the generator reaches what it is meant to reach.
//
// Environment:
//   TALONCREST_GENERATED_SEEDS=N    run N seeds (default 48, 4 in a sanitized build)
//   TALONCREST_GENERATED_START=S    from seed S (default 1)
//   TALONCREST_GENERATED_ALL=1      every feature on (the survey's setting)
//   TALONCREST_GENERATED_SURVEY=1   run GeneratedRestore.Survey: failures grouped by check
//   TALONCREST_GENERATED_OFF=a,b    the survey with these switches off (generator/operation_generator.hpp)
//   TALONCREST_GENERATED_REPLAYS=K  replay the rest of the run from K checkpoints per seed (default 3)
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "generator/restore_checks.hpp"

namespace tc::gen::generated_restore_test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kDefaultSeeds = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::uint64_t kDefaultSeeds = 4;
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
  return RestoreChecker(seed, features, kMaxInputs, env_u64("TALONCREST_GENERATED_REPLAYS", 3)).run(choices);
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
      "call.receive_channel", "call.submit_workflow_nodes"};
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

// The measuring run: every feature on, failures grouped by check.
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
  std::printf("%s", out.c_str());
}

}  // namespace
}  // namespace tc::gen::generated_restore_test
