/*
 * Tests two things on kernels built fresh by genesis: the capability table and the admission
 * checks. The table tests cover seeding at genesis, mount, unmount and lease expiry, and how
 * milestone phases resolve their grants; every change is reported as a CapabilityChanged entry in
 * the kernel's outbox. The admission tests send each request kind through check_admission and then
 * read the kernel state it changed. That state includes the child budget pool, the pending budget
 * grant, the memory write times and the outbox. Each test edits kernel fields directly before the
 * call, so turn, clock and quota values come only from the test.
 */
#include <gtest/gtest.h>

#include "context/token_counter.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/capability_mount.hpp"
#include "scheduler/admission.hpp"
#include "scheduler/kernel.hpp"
#include "scheduler/turn_fixture.hpp"

namespace tc::sched::capability_admission_test {
namespace {

using testing::genesis;

// Builds a held or requested capability issued by "host". By default it has no actions, no
// constraints and no lease, and it is delegatable, so each case states only what it narrows.
Capability capability_of(std::string id, CapabilityKind kind, std::string resource, std::set<std::string> actions = {},
               std::set<std::string> constraints = {}, std::optional<Lease> lease = std::nullopt, bool delegatable = true) {
  Capability c;
  c.id = std::move(id);
  c.kind = kind;
  c.resource = std::move(resource);
  c.actions = std::move(actions);
  c.constraints = std::move(constraints);
  c.lease = lease;
  c.delegatable = delegatable;
  c.issuer = "host";
  return c;
}

// Reads the i-th outbox entry as a capability change; std::get throws if that entry is some other
// observation.
const obs::CapabilityChanged& changed_at(const SemanticKernel& k, std::size_t i) {
  return std::get<obs::CapabilityChanged>(k.outbox.at(i));
}

// With memory on, knowledge off and the plan tool on, genesis seeds exactly three entries in this
// order: the memory entry, update_plan, then one entry per skill. The skill's metadata leaves its
// last field empty, which yields an estimated_tokens of 0.
TEST(CapabilityTable, GenesisSeedsFollowTheFeaturePolicyThenSkills) {
  config::ResolvedOperationConfig cfg = config::default_operation_config();
  cfg.feature_policy.memory_enabled = true;
  cfg.feature_policy.knowledge_enabled = false;
  cfg.feature_policy.plan_tool_enabled = true;
  cfg.skill_catalog = {config::SkillMetadata{"review", "Reviews code", std::nullopt, {"read"}, {}, std::nullopt, std::nullopt}};
  SemanticKernel k = genesis(cfg);
  ASSERT_EQ(k.capabilities.size(), 3u);
  EXPECT_EQ(k.capabilities[0].kind, CapabilityKind::Memory);
  EXPECT_EQ(k.capabilities[0].description, "Search long-term memory through the memory meta-tool.");
  EXPECT_EQ(k.capabilities[1].id, "update_plan");
  EXPECT_EQ(k.capabilities[1].description, "Update task plan and progress through the planning meta-tool.");
  EXPECT_EQ(k.capabilities[2].kind, CapabilityKind::Skill);
  ASSERT_TRUE(k.capabilities[2].skill);
  EXPECT_EQ(k.capabilities[2].skill->estimated_tokens, 0u);
}

TEST(CapabilityTable, MountReplacesInPlaceAndReportsOnlyGivenArguments) {
  SemanticKernel k = genesis();
  k.capabilities.clear();
  // Set before mounting so that each reported change is stamped with turn 4.
  k.plain.turn = 4;
  // Each mount appends one change to the outbox, keyed as "Kind:id", so the second mount is
  // reported at index 1 as "McpServer:files".
  mount_capability(k, new_capability(CapabilityKind::Tool, "a", "first"), "host", "patch");
  mount_capability(k, new_capability(CapabilityKind::McpServer, "files", ""), std::nullopt, std::nullopt);
  MountedCapability again = new_capability(CapabilityKind::Tool, "a", "second");
  again.mounted_by = "earlier";
  again.version = "2";
  // Mounting an existing kind and id replaces the entry where it stands, so the size stays 2 and
  // "a" stays first. The report echoes only the arguments passed: version "2" comes from the
  // capability, but mounted_by is absent because none was passed, even though the entry has one.
  mount_capability(k, again, std::nullopt, "why");

  ASSERT_EQ(k.capabilities.size(), 2u);
  EXPECT_EQ(k.capabilities[0].description, "second");
  EXPECT_EQ(k.capabilities[0].mounted_by, "earlier");  // kept: no mounted_by given
  EXPECT_EQ(changed_at(k, 1).added, std::vector<std::string>{"McpServer:files"});
  const obs::CapabilityChanged& third = changed_at(k, 2);
  EXPECT_EQ(third.turn, 4u);
  EXPECT_EQ(third.added, std::vector<std::string>{"Tool:a"});
  EXPECT_EQ(third.change_kind, "mount");
  EXPECT_EQ(third.version, "2");
  EXPECT_FALSE(third.mounted_by);
  EXPECT_EQ(third.mount_reason, "why");
}

TEST(CapabilityTable, UnmountOfAnAbsentPairIsStillReportedAndLeasesExpireAtTheirTurn) {
  SemanticKernel k = genesis();
  k.capabilities.clear();
  // Unmounting a pair that was never mounted still appends an "unmount" change naming it, with no
  // version.
  unmount_capability(k, CapabilityKind::Skill, "ghost");
  const obs::CapabilityChanged& first = changed_at(k, 0);
  EXPECT_EQ(first.removed, std::vector<std::string>{"Skill:ghost"});
  EXPECT_EQ(first.change_kind, "unmount");
  EXPECT_FALSE(first.version);

  MountedCapability leased = new_capability(CapabilityKind::Tool, "t", "");
  leased.lease = 3;
  upsert_capability(k.capabilities, leased);
  upsert_capability(k.capabilities, new_capability(CapabilityKind::Tool, "forever", ""));
  k.outbox.clear();
  k.plain.turn = 2;
  // A lease of 3 survives turn 2 and is removed once the turn reaches 3, which reports "Tool:t" as
  // removed. The unleased entry stays.
  expire_capability_leases(k);
  EXPECT_EQ(k.capabilities.size(), 2u);
  k.plain.turn = 3;
  expire_capability_leases(k);
  ASSERT_EQ(k.capabilities.size(), 1u);
  EXPECT_EQ(k.capabilities[0].id, "forever");
  EXPECT_EQ(changed_at(k, 0).removed, std::vector<std::string>{"Tool:t"});
}

TEST(CapabilityTable, PhaseGrantsPreferToolsThenSkillsThenBareEntries) {
  std::vector<ToolSchema> tools = {ToolSchema{"both", "the tool", json::Json()}};
  std::vector<config::SkillMetadata> skills = {
      config::SkillMetadata{"both", "the skill", std::nullopt, {}, {}, std::nullopt, 7},
      config::SkillMetadata{"sk", "a skill", std::nullopt, {}, {}, std::nullopt, 9}};
  // Grant names resolve in order of preference. "both" is a tool and a skill, and resolves as the
  // tool with its schema. "sk" is only a skill, so it becomes a Skill entry carrying its 9
  // estimated tokens. "bare" matches neither, so it becomes a Tool entry with an empty
  // description.
  std::vector<RuntimePhase> phases =
      resolve_capability_grants({config::MilestonePhase{"p1", {"both", "sk", "bare"}}}, tools, skills);
  ASSERT_EQ(phases.size(), 1u);
  const std::vector<MountedCapability>& u = phases[0].unlocks;
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(u[0].kind, CapabilityKind::Tool);
  EXPECT_EQ(u[0].description, "the tool");
  EXPECT_TRUE(u[0].tool);
  EXPECT_EQ(u[1].kind, CapabilityKind::Skill);
  EXPECT_EQ(u[1].skill->estimated_tokens, 9u);
  EXPECT_EQ(u[2], new_capability(CapabilityKind::Tool, "bare", ""));
}

// ---- admission ----

ToolCall named_call(std::string name) { return ToolCall{wire::CallId::parse("c1").value(), std::move(name), json::Json()}; }

TEST(Admission, ExpiredLeaseGatesMatchingToolsFromItsTurnOn) {
  SemanticKernel k = genesis();
  // The root task holds "search*" with a lease of 5. The pattern matches "search_web", so the call
  // is admitted at turn 4 and denied from turn 5 with kind capability_lease.
  k.tasks.tasks[0].plain.capabilities = {capability_of("search*", CapabilityKind::Tool, "search*", {}, {}, Lease{5})};
  const ToolCall web = named_call("search_web");
  k.plain.turn = 4;
  EXPECT_TRUE(sched::check_admission(k, gov::ToolUseAdmission{&web}).admitted());
  k.plain.turn = 5;
  EXPECT_EQ(sched::check_admission(k, gov::ToolUseAdmission{&web}),
            gov::AdmissionResult(gov::AdmissionDenial{"tool search_web is gated by capability CapabilityId(\"search*\") whose lease "
                                            "expired at turn Some(5)",
                                            "capability_lease"}));
  // Once the resource no longer matches the call's name, the expired lease no longer gates it.
  k.tasks.tasks[0].plain.capabilities[0].resource = "search";
  EXPECT_TRUE(sched::check_admission(k, gov::ToolUseAdmission{&web}).admitted());
}

TEST(Admission, GovernanceVerdictsBecomeAdmissionResults) {
  config::ResolvedOperationConfig cfg = config::default_operation_config();
  cfg.governance_policy.vetoed_tools = {"rm"};
  SemanticKernel k = genesis(cfg);
  const ToolCall rm = named_call("rm");
  const ToolCall ls = named_call("ls");
  // A vetoed tool is denied with kind "veto"; any tool not on the list is admitted.
  gov::AdmissionResult r = sched::check_admission(k, gov::ToolUseAdmission{&rm});
  ASSERT_TRUE(std::holds_alternative<gov::AdmissionDenial>(r));
  EXPECT_EQ(std::get<gov::AdmissionDenial>(r).kind, "veto");
  EXPECT_TRUE(sched::check_admission(k, gov::ToolUseAdmission{&ls}).admitted());
}

// Builds a child of "root" that runs as a ChildProcess, with the lifecycle given and a default
// loop policy.
TaskControlBlock child_block(std::string id, TaskLifecycle lifecycle) {
  TaskControlBlock t = new_task_control_block(std::move(id), LoopPolicy{});
  t.parent_task_id = "root";
  t.process = ChildProcess{};
  t.lifecycle = lifecycle;
  return t;
}

TEST(Admission, SpawnQuotasCountTheRightChildren) {
  SemanticKernel k = genesis();
  // Only children counted as running count against max_concurrent_subagents. With a running and b
  // ready the count is 1, so c is admitted; after a starting c is added the count reaches 2 and d
  // is denied.
  insert_task_control_block(k.tasks, child_block("a", kLifecycleRunning));
  insert_task_control_block(k.tasks, child_block("b", kLifecycleReady));
  k.resource_quota.max_concurrent_subagents = 2;
  EXPECT_TRUE(sched::check_admission(k, gov::SpawnAdmission{{"c", {}, {}}}).admitted());
  insert_task_control_block(k.tasks, child_block("c", kLifecycleStarting));
  EXPECT_EQ(sched::check_admission(k, gov::SpawnAdmission{{"d", {}, {}}}),
            gov::AdmissionResult(gov::AdmissionDenial{"max_concurrent_subagents=2 reached (2 running)", "quota"}));
  // Passing true as its second argument turns the same over-quota case into AdmissionAtCapacity
  // carrying the limit 2, instead of a denial.
  EXPECT_EQ(sched::check_spawn_admission(k, true, std::nullopt, {"d", {}, {}}), gov::AdmissionResult(gov::AdmissionAtCapacity{2}));
  k.resource_quota.max_concurrent_subagents = 0;
  EXPECT_EQ(std::get<gov::AdmissionDenial>(sched::check_admission(k, gov::SpawnAdmission{{"d", {}, {}}})).message,
            "max_concurrent_subagents=0 permits no spawn (misconfigured quota)");

  SemanticKernel done = genesis();
  // Three children with lifecycle 0 still count as spawned locally, so a total of 3 is already
  // reached.
  for (const char* id : {"x", "y", "z"}) insert_task_control_block(done.tasks, child_block(id, 0));
  done.resource_quota.max_total_subagents = 3;
  EXPECT_EQ(sched::check_admission(done, gov::SpawnAdmission{{"w", {}, {}}}),
            gov::AdmissionResult(gov::AdmissionDenial{"subagent grant 3 reached (3 spawned locally)", "budget_grant"}));
  EXPECT_TRUE(done.outbox.empty());  // only the operation's budget grant reports budget_exceeded
  // Once a budget grant from the operation allows 2 subagents, the message quotes the grant's
  // limit instead of the quota's. The denial also appends one BudgetExceeded for "subagents"
  // carrying the grant's id.
  done.budget_grant = config::BudgetGrant{"res-1", std::nullopt, 2, std::nullopt};
  EXPECT_EQ(std::get<gov::AdmissionDenial>(sched::check_admission(done, gov::SpawnAdmission{{"w", {}, {}}})).message,
            "subagent grant 2 reached (3 spawned locally)");
  ASSERT_EQ(done.outbox.size(), 1u);
  EXPECT_EQ(std::get<obs::BudgetExceeded>(done.outbox[0]), (obs::BudgetExceeded{0, "subagents", "", "res-1"}));

  SemanticKernel shallow = genesis();
  // A spawn from the root counts as depth 1, so a maximum depth of 0 refuses every spawn.
  shallow.resource_quota.max_spawn_depth = 0;
  EXPECT_EQ(std::get<gov::AdmissionDenial>(sched::check_admission(shallow, gov::SpawnAdmission{{"w", {}, {}}})).message,
            "max_spawn_depth=0 exceeded (depth 1)");
}

TEST(Admission, CoverageOfResourcesActionsConstraintsAndLeases) {
  struct Case {
    Capability requested, held;
    bool covered;
  };
  const auto tool = CapabilityKind::Tool;
  const Case cases[] = {
      {capability_of("r", tool, "data/**"), capability_of("h", tool, "data/*"), true},
      {capability_of("r", tool, "data/*"), capability_of("h", tool, "data/x"), false},
      {capability_of("r", tool, "data/x"), capability_of("h", tool, "*"), true},
      {capability_of("r", tool, "dat"), capability_of("h", tool, "data/*"), false},
      {capability_of("r", tool, "x", {"read", "write"}), capability_of("h", tool, "x", {"read"}), false},
      {capability_of("r", tool, "x", {"read"}, {}), capability_of("h", tool, "x", {"read"}, {"no-net"}), false},
      {capability_of("r", tool, "x", {}, {"no-net", "ro"}), capability_of("h", tool, "x", {}, {"no-net"}), true},
      {capability_of("r", CapabilityKind::Skill, "x"), capability_of("h", tool, "x"), false},
      {capability_of("r", tool, "x"), capability_of("h", tool, "x", {}, {}, Lease{5}), false},
      {capability_of("r", tool, "x", {}, {}, Lease{std::nullopt}), capability_of("h", tool, "x", {}, {}, Lease{5}), false},
      {capability_of("r", tool, "x", {}, {}, Lease{5}), capability_of("h", tool, "x", {}, {}, Lease{5}), true},
      {capability_of("r", tool, "x", {}, {}, Lease{6}), capability_of("h", tool, "x", {}, {}, Lease{5}), false},
      {capability_of("r", tool, "x", {}, {}, Lease{6}), capability_of("h", tool, "x", {}, {}, Lease{std::nullopt}), true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The index is streamed so a failing row of the table can be found.
    EXPECT_EQ(gov::capability_covers(cases[i].requested, cases[i].held), cases[i].covered) << "case " << i;
  }
}

TEST(Admission, DelegationOffersOnlyDelegatableLiveCapabilities) {
  SemanticKernel k = genesis();
  k.plain.turn = 5;
  // At turn 5, "kept" covers x. y is matched only by a non-delegatable capability, and z only by
  // one whose lease expired at turn 5, so the denial lists y and z.
  k.tasks.tasks[0].plain.capabilities = {capability_of("kept", CapabilityKind::Tool, "a*"),
                                   capability_of("private", CapabilityKind::Tool, "b*", {}, {}, std::nullopt, false),
                                   capability_of("expired", CapabilityKind::Tool, "c*", {}, {}, Lease{5})};
  gov::SpawnRequest req{"w", {capability_of("x", CapabilityKind::Tool, "a1"), capability_of("y", CapabilityKind::Tool, "b1"),
                         capability_of("z", CapabilityKind::Tool, "c1", {}, {}, Lease{5})},
                   std::nullopt};
  EXPECT_EQ(sched::check_admission(k, gov::SpawnAdmission{req}),
            gov::AdmissionResult(gov::AdmissionDenial{"capability delegation would widen authority beyond caller root: y, z",
                                            "capability_delegation"}));
  // For caller "nobody" the denial lists all three requests, x included.
  EXPECT_EQ(std::get<gov::AdmissionDenial>(sched::check_spawn_admission(k, false, std::string("nobody"), req)).message,
            "capability delegation would widen authority beyond caller nobody: x, y, z");
}

TEST(Admission, MemoryWriteWindowAndWorkflowGrowth) {
  SemanticKernel k = genesis();
  // With no window configured, writes are admitted and no write time is recorded.
  EXPECT_TRUE(sched::check_admission(k, gov::MemoryWriteAdmission{}).admitted());  // no window configured
  EXPECT_TRUE(k.memory_write_times.empty());
  k.resource_quota.memory_writes_per_window = config::RateWindow{2, 1000};
  // With a limit of 2 writes per 1000 ms, writes at 0 and 100 fill the window. At 500 the wait is
  // 500, until the write at 0 leaves the window at 1000. At 1000 a write is admitted again.
  const std::pair<std::uint64_t, gov::AdmissionResult> writes[] = {
      {0, gov::AdmissionAdmitted{}}, {100, gov::AdmissionAdmitted{}}, {500, gov::AdmissionRateLimited{500}}, {1000, gov::AdmissionAdmitted{}}};
  for (const auto& [at, expected] : writes) {
    k.observed_at_ms = at;
    EXPECT_EQ(sched::check_admission(k, gov::MemoryWriteAdmission{}), expected) << "at " << at;
  }
  // A window allowing 0 writes refuses even with no history, and the wait reported is the whole
  // 1000 ms window.
  k.resource_quota.memory_writes_per_window = config::RateWindow{0, 1000};
  k.memory_write_times.clear();
  EXPECT_EQ(sched::check_memory_write_window(k), gov::AdmissionResult(gov::AdmissionRateLimited{1000}));

  SemanticKernel g = genesis();
  // With no max_workflow_nodes set, even 1000 new nodes are admitted.
  EXPECT_TRUE(sched::check_admission(g, gov::SubmitNodesAdmission{1000}).admitted());
  g.resource_quota.max_workflow_nodes = 10;
  g.workflow = WorkflowRun{};
  g.workflow->graph.nodes.resize(8);
  // The 8 existing nodes plus 3 submitted make 11, which exceeds the maximum of 10.
  EXPECT_EQ(sched::check_admission(g, gov::SubmitNodesAdmission{3}),
            gov::AdmissionResult(gov::AdmissionDenial{"submit_nodes would grow workflow to 11 nodes (max 10)", "workflow_growth"}));
  EXPECT_TRUE(sched::check_admission(g, gov::StartWorkflowAdmission{2}).admitted());
  EXPECT_FALSE(sched::check_admission(g, gov::StartWorkflowAdmission{~std::uint64_t{0}}).admitted());  // saturates, never wraps
}

TEST(Admission, BudgetReservationAndItsReturnWhenNoLaunchTakesIt) {
  SemanticKernel k = genesis();
  ResourceBudget pool;
  pool.tokens = 100;
  pool.turns = 4;
  // The pool lists only tokens and turns; members of a request that are absent from the pool are
  // not checked against it.
  k.tasks.tasks[0].plain.child_budget_remaining = pool;
  ResourceBudget ask;
  ask.tokens = 40;
  ask.tool_calls = 999;  // not in the pool: neither compared nor subtracted
  // Admission takes 40 tokens out of the pool, leaving 60, and records a pending grant from root
  // to c1 that holds the whole request.
  EXPECT_TRUE(sched::check_admission(k, gov::SpawnAdmission{{"c1", {}, ask}}).admitted());
  EXPECT_EQ(k.tasks.tasks[0].plain.child_budget_remaining->tokens, 60u);
  ASSERT_TRUE(k.pending_budget_grant);
  EXPECT_EQ(k.pending_budget_grant->parent, "root");
  EXPECT_EQ(k.pending_budget_grant->child, "c1");
  EXPECT_EQ(k.pending_budget_grant->reserved, ask);

  // The next spawn asks for no budget, so the pending grant is dropped and its 40 tokens return to
  // the pool, giving 100 again; turns stay at 4.
  EXPECT_TRUE(sched::check_admission(k, gov::SpawnAdmission{{"c2", {}, std::nullopt}}).admitted());
  EXPECT_FALSE(k.pending_budget_grant);
  EXPECT_EQ(k.tasks.tasks[0].plain.child_budget_remaining->tokens, 100u);
  EXPECT_EQ(k.tasks.tasks[0].plain.child_budget_remaining->turns, 4u);

  ask.tokens = 101;
  // A request for 101 tokens against 100 remaining is denied, and the pool is left as it was.
  EXPECT_EQ(sched::check_admission(k, gov::SpawnAdmission{{"c3", {}, ask}}),
            gov::AdmissionResult(gov::AdmissionDenial{"requested budget exceeds parent root's remaining pool", "budget_grant"}));
  EXPECT_EQ(k.tasks.tasks[0].plain.child_budget_remaining->tokens, 100u);
}

}  // namespace
}  // namespace tc::sched::capability_admission_test
