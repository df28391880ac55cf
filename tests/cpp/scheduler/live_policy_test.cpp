/*
 * Tests how a kernel's live policies come from a resolved config, both at genesis and when
 * build_governance_pipeline runs again on an existing kernel. Rebuilding always installs a fresh
 * pipeline, which clears its windows and clock, or removes the pipeline when the policy is
 * trivial. The resource quota is replaced as a whole, and only when the config sets one of its
 * members. The signal queue is rebuilt only when Rebuild is passed, so held signals and remembered
 * dedupe keys survive Keep.
 */
#include <gtest/gtest.h>

#include "context/token_counter.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"
#include "scheduler/kernel.hpp"
#include "scheduler/turn_fixture.hpp"

namespace tc::sched::live_policy_test {
namespace {

using testing::genesis;

// Queues a signal with the dedupe key "key-<id>", so remembers can tell whether the queue still
// knows it.
void hold_signal(SemanticKernel& k, std::string id) {
  RuntimeSignal s;
  s.id = id;
  s.plain.summary = "s";
  s.plain.dedupe_key = "key-" + id;
  push_signal(k.signals, std::move(s), kLifecycleRunning, 0);
}

TEST(LivePolicies, WhenAGovernancePolicyIsPresent) {
  struct Case {
    const char* name;
    void (*edit)(config::ResolvedGovernancePolicy&);
    bool present;
  };
  // Each of these policy members alone is enough to install a pipeline: a default action of
  // ask_user, hiding denied tools, one rule or one constraint.
  const Case cases[] = {
      {"trivial", [](config::ResolvedGovernancePolicy&) {}, false},
      {"ask_user alone", [](config::ResolvedGovernancePolicy& g) { g.default_action = config::PolicyAction::AskUser; }, true},
      {"hide alone", [](config::ResolvedGovernancePolicy& g) { g.hide_denied_tools = true; }, true},
      {"a rule", [](config::ResolvedGovernancePolicy& g) { g.rules = {{"x*", config::PolicyAction::Deny}}; }, true},
      {"a constraint", [](config::ResolvedGovernancePolicy& g) { g.constraints = {config::RequiredParam{"t", "p"}}; }, true},
  };
  for (const Case& c : cases) {
    config::ResolvedOperationConfig cfg = config::default_operation_config();
    c.edit(cfg.governance_policy);
    EXPECT_EQ(genesis(cfg).governance.has_value(), c.present) << c.name;
  }
}

TEST(LivePolicies, PipelineMembersFromThePolicy) {
  config::ResolvedOperationConfig cfg = config::default_operation_config();
  // The two limits for "search" collapse into one entry, and the later entry wins: 5 calls per
  // 2000 ms.
  cfg.governance_policy.rate_limits = {{"search", 10, 1000}, {"search", 5, 2000}};
  // The duplicate veto is stored once.
  cfg.governance_policy.vetoed_tools = {"rm", "rm"};
  // The minimum of 1000000 becomes 1.0, and no maximum is set.
  cfg.governance_policy.constraints = {config::RangeParam{"t", "n", 1000000, std::nullopt}};
  const SemanticKernel k = genesis(cfg);
  ASSERT_TRUE(k.governance);
  const gov::GovernancePipeline& p = *k.governance;
  ASSERT_EQ(p.rate_limits.size(), 1u);
  EXPECT_EQ(p.rate_limits.at("search"), (gov::ToolRateLimit{2000, 5}));
  EXPECT_EQ(p.default_rate_limit, (gov::ToolRateLimit{60000, 60}));
  EXPECT_EQ(p.vetoed_tools.size(), 1u);
  EXPECT_EQ(p.now_ms, 0u);
  EXPECT_TRUE(p.windows.empty());
  ASSERT_EQ(p.constraints.size(), 1u);
  EXPECT_EQ(std::get<gov::RangeConstraint>(p.constraints[0].kind), (gov::RangeConstraint{1.0, std::nullopt}));
}

TEST(LivePolicies, ReinstallingReplacesOrRemovesThePipelineAndItsWindows) {
  config::ResolvedOperationConfig cfg = config::default_operation_config();
  cfg.governance_policy.rate_limits = {{"search", 5, 2000}};
  SemanticKernel k = genesis(cfg);
  // One evaluated call at time 100 fills search's window, which the rebuild below must clear.
  gov::set_time(*k.governance, 100);
  gov::evaluate(*k.governance, "search", json::Json());
  ASSERT_FALSE(k.governance->windows.empty());

  // Rebuilding with the same policy installs a fresh pipeline, with empty windows and the clock
  // back at 0.
  build_governance_pipeline(k, cfg, SignalQueueInstall::Keep);
  ASSERT_TRUE(k.governance);
  EXPECT_TRUE(k.governance->windows.empty());
  EXPECT_EQ(k.governance->now_ms, 0u);

  // A governance policy that says nothing removes the installed pipeline.
  cfg.governance_policy = config::ResolvedGovernancePolicy{};
  build_governance_pipeline(k, cfg, SignalQueueInstall::Keep);
  EXPECT_FALSE(k.governance);
}

TEST(LivePolicies, QuotaIsReplacedWholeOnlyWhenTheConfigurationSetsAMember) {
  config::ResolvedOperationConfig cfg = config::default_operation_config();
  SemanticKernel k = genesis(cfg);
  k.resource_quota.max_total_subagents = 3;
  build_governance_pipeline(k, cfg);  // nothing set: the kernel's quota stays
  EXPECT_EQ(k.resource_quota.max_total_subagents, 3u);

  cfg.resource_quota.max_workflow_nodes = 9;
  // Setting only max_workflow_nodes replaces the whole quota, so the earlier max_total_subagents
  // of 3 is lost and every other member is empty.
  build_governance_pipeline(k, cfg);
  EXPECT_EQ(k.resource_quota, (config::ResourceQuota{std::nullopt, std::nullopt, std::nullopt, 9, std::nullopt}));
}

TEST(LivePolicies, TheSignalQueueIsRebuiltOnlyWhenAsked) {
  config::ResolvedOperationConfig cfg = config::default_operation_config();
  SemanticKernel k = genesis(cfg);
  hold_signal(k, "a");
  hold_signal(k, "b");
  // Asks for capacity 5 with a 1000 ms TTL; only Rebuild applies this.
  cfg.signal_policy = config::ResolvedSignalPolicy{5, 1000, true};

  // Keep leaves both held signals, their dedupe memory and the capacity of 64 unchanged, despite
  // the new policy.
  build_governance_pipeline(k, cfg, SignalQueueInstall::Keep);
  EXPECT_EQ(k.signals.depth(), 2u);
  EXPECT_TRUE(k.signals.remembers("key-a"));
  EXPECT_EQ(k.signals.capacity(), 64u);

  // Rebuild empties the queue, forgets its dedupe keys and takes capacity, TTL and escalation from
  // the new signal policy.
  build_governance_pipeline(k, cfg, SignalQueueInstall::Rebuild);
  EXPECT_EQ(k.signals.depth(), 0u);
  EXPECT_FALSE(k.signals.remembers("key-a"));
  EXPECT_EQ(k.signals.capacity(), 5u);
  EXPECT_EQ(k.signals.ttl_ms(), 1000u);
  EXPECT_TRUE(k.signals.deadline_escalation());
}

}  // namespace
}  // namespace tc::sched::live_policy_test
