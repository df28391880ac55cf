/*
 * Resolves operation config documents that are built by the fixture's doc from a member list and a
 * host-support list. The cases check that a smallest document gives the defaults, and that each
 * refusal carries its exact message and category. They also cover values accepted exactly at their
 * bounds, how given members merge with defaults, and the memory binding together with the effect
 * kinds it needs. resolve_text goes from text to resolved config in one step.
 * resolve_operation_config takes explicit defaults and bounds, so merging can be checked against
 * defaults that are not the standard ones.
 */
#include <gtest/gtest.h>

#include "config/config_fixture.hpp"

namespace tc::config::resolve_test {
namespace {

using namespace testing;

TEST(ConfigResolution, SmallestDocumentResolvesToTheDefaults) {
  auto r = resolve_text(doc()).value();
  ResolvedOperationConfig expected = default_operation_config();
  // The smallest document declares call_provider as its only host support. That is the single
  // difference from default_operation_config.
  expected.host_effect_support.supported = {HostEffectKind::CallProvider};
  EXPECT_EQ(r, expected);
  // Null members and empty member objects mean the same as absent ones.
  auto nulls = resolve_text(doc(R"("execution_policy":null,"governance_policy":{},"context_policy":[],)"
                                R"("recovery_policy":{},"kernel_limits":[],"memory_policy":{},"feature_policy":{},)"
                                R"("memory_access":null,"budget_grant":null,"artifact_set_binding":null)"))
                   .value();
  // Empty arrays for context_policy and kernel_limits count as absent too, so the positional form
  // with no elements changes nothing.
  EXPECT_EQ(nulls, expected);
}

// Each case: the members added to a smallest document, the refusal message, its category.
struct RefusalCase {
  std::string members;
  std::string message;
  // Bound marks refusals for a collection that is longer than its resolved limit. Every other
  // refusal here is Configuration.
  RefusalCategory category = RefusalCategory::Configuration;
  // Declares only call_provider. Any case that needs more host support either overrides this or is
  // refused for the missing effect kind.
  std::string supported = R"("call_provider")";
};

// Where a document breaks more than one rule, the message shows which check runs first. max_turns
// is reported before max_context_tokens, queue_max before ttl_ms, and provider attempts before
// output attempts. Collection counts are checked before the entries: 4 governance items against a
// bound of 3, or 2 tools against 1, win over an empty name. The empty tool name is also reported
// before the memory binding check. Contracts are checked in order, so contract c with no phases is
// reported before the second contract's empty id.
TEST(ConfigResolution, RefusalsCarryTheirMessageAndCategory) {
  // Worked numbers from the table. Limits may equal their absolute maxima but not exceed them
  // (16777217 against 16777216, 65 against 64). Thresholds must strictly increase, so a repeated
  // 800000 is refused. A target of 650000 equal to snip is refused. 950001 plus 50000 ppm is more
  // than 1000000. 100000+28000+0 uses the whole 128000 window. hard_records 511 is below the 512
  // watermark. Skill effort 0 and 6 both fall outside 1..=5. Duplicate names are case-sensitive:
  // "A" is distinct, and the second "a" is the duplicate. A host-support entry of 5 selects
  // persist_memory by index, which duplicates the name given before it.
  const RefusalCase cases[] = {
      {R"("kernel_limits":{"max_input_bytes":16777217})",
       "kernel_limits.max_input_bytes 16777217 is wider than absolute_max_input_bytes 16777216; operation "
       "configuration may only tighten it"},
      {R"("kernel_limits":{"max_input_bytes":0})", "kernel_limits.max_input_bytes must be positive"},
      {R"("kernel_limits":{"max_json_depth":65})",
       "kernel_limits.max_json_depth 65 is wider than absolute_max_json_depth 64; operation configuration may only "
       "tighten it"},
      {R"("kernel_limits":{"max_collection_entries":0})", "kernel_limits.max_collection_entries must be positive"},
      {R"("kernel_limits":{"max_collection_entries":100,"collection_limits":{"tool_catalog":101}})",
       "kernel_limits.collection_limits.tool_catalog 101 is wider than the resolved max_collection_entries 100; "
       "operation configuration may only tighten it"},
      {R"("execution_policy":{"max_turns":0,"max_context_tokens":0})", "execution_policy.max_turns must be positive"},
      {R"("execution_policy":{"max_total_tokens":"0"})", "execution_policy.max_total_tokens must be positive"},
      {R"("execution_policy":{"max_wall_ms":"0"})",
       "execution_policy.max_wall_ms must be positive; omit it for no wall-clock limit"},
      {R"("execution_policy":{"repeat_fuse":{"deny_after":0}})",
       "execution_policy.repeat_fuse.deny_after must be positive while the fuse is enabled"},
      {R"("execution_policy":{"repeat_fuse":{"deny_after":5,"terminate_after":5}})",
       "execution_policy.repeat_fuse.terminate_after (5) must exceed deny_after (5); otherwise the run terminates "
       "before the deny ever takes effect"},
      {R"("execution_policy":{"entropy_watch":{"enabled":true,"hysteresis_ppm":650001}})",
       "execution_policy.entropy_watch.hysteresis_ppm (650001) must not exceed threshold_ppm (650000); a wider "
       "hysteresis than threshold can never re-arm"},
      {R"("scheduler_policy":{"age_weight":1000000001})", "scheduler_policy.age_weight is 1000000001; the bound is 1000000000"},
      {R"("resource_quota":{"max_concurrent_subagents":5,"max_total_subagents":4})",
       "resource_quota.max_concurrent_subagents (5) exceeds max_total_subagents (4); the concurrent cap can never be "
       "reached"},
      {R"("resource_quota":{"max_spawn_depth":0})",
       "resource_quota.max_spawn_depth must be positive; omit it for no depth cap"},
      {R"("resource_quota":{"memory_writes_per_window":{"max_events":0,"window_ms":"0"}})",
       "resource_quota.memory_writes_per_window.window_ms must be positive"},
      {R"("budget_grant":{"reservation_id":"","tokens":"0"})", "budget_grant.reservation_id must not be empty"},
      {R"("budget_grant":{"reservation_id":"r","tokens":"0"})",
       "budget_grant.tokens must be positive; a zero grant is a refused admission, not a configuration"},
      {R"("signal_policy":{"queue_max":0,"ttl_ms":"0"})", "signal_policy.queue_max must be positive"},
      {R"("signal_policy":{"queue_max":1,"ttl_ms":"0"})", "signal_policy.ttl_ms must be positive; omit it for no expiry"},
      {R"("context_policy":{"pressure_thresholds_ppm":{"snip":700000,"micro":800000,"collapse":800000,"auto":950000,"renewal":980000}})",
       "context_policy pressure thresholds must strictly increase (snip 700000 < micro 800000 < collapse 800000 < "
       "auto 950000 < renewal 980000)"},
      {R"("context_policy":{"pressure_thresholds_ppm":[650000,800000,900000,950000,980000]})",
       "context_policy.target_after_compress_ppm (650000) must be below the snip threshold (650000); otherwise a "
       "compression pass can never reach its own target"},
      {R"("context_policy":{"preserve_recent_turns":0})", "context_policy.preserve_recent_turns must be positive"},
      {R"("context_policy":{"knowledge_budget_ppm":950001})",
       "context_policy.knowledge_budget_ppm (950001) plus renewal_carryover_ppm (50000) exceeds the whole context "
       "budget"},
      {R"("context_policy":{"prompt_budget":{"prompt_overhead_tokens":4294967295,"output_reserve_tokens":1,"safety_margin_tokens":0}})",
       "context_policy.prompt_budget reserves 4294967295 tokens of a 128000-token context window, leaving nothing to "
       "render"},
      {R"("context_policy":{"prompt_budget":[100000,28000,0]})",
       "context_policy.prompt_budget reserves 128000 tokens of a 128000-token context window, leaving nothing to "
       "render"},
      {R"("recovery_policy":{"provider_recovery_attempts":17,"output_recovery_attempts":17})",
       "recovery_policy.provider_recovery_attempts is 17; the bound is 16"},
      {R"("recovery_policy":{"output_recovery_attempts":17})",
       "recovery_policy.output_recovery_attempts is 17; the bound is 16"},
      {R"("recovery_policy":{"tail_bounds":{"hard_records":"511"}})",
       "recovery_policy.tail_bounds watermark (512 records / 4194304 bytes) exceeds its hard limit (511 records / "
       "16777216 bytes)"},
      {R"("recovery_policy":{"tail_bounds":{"soft_bytes":"0","hard_bytes":"0"}})",
       "recovery_policy.tail_bounds hard limit of zero admits no transaction at all"},
      {R"("payload_policy":{"inline_threshold_bytes":0,"preview_bytes":0})",
       "payload_policy.inline_threshold_bytes must be positive"},
      {R"("payload_policy":{"inline_threshold_bytes":10,"preview_bytes":11})",
       "payload_policy.preview_bytes (11) must be positive and no larger than inline_threshold_bytes (10)"},
      {R"("memory_policy":{"retrieval_top_k":0,"max_content_bytes":0})", "memory_policy.retrieval_top_k must be positive"},
      {R"("memory_policy":{"max_name_length":0})",
       "memory_policy validation is enabled but max_content_bytes / max_name_length is zero, which rejects every write"},
      {R"("memory_policy":{"promotion_recall_threshold":"0"})",
       "memory_policy.promotion_recall_threshold must be positive; omit it to disable promotion suggestions"},
      {R"("feature_policy":{"stable_core_tool_ids":["a",""]})",
       "feature_policy.stable_core_tool_ids entries must not be empty"},
      {R"("governance_policy":{"rules":[{"tool_pattern":"","action":"allow"},{"tool_pattern":"b","action":"deny"}],"rate_limits":[{"tool":"t","max_calls":1,"window_ms":"5"}],"constraints":[{"kind":"required","tool":"t","param_path":"p"}]},"kernel_limits":{"collection_limits":{"governance_rules":3}})",
       "governance policy declares 4 rules/limits/constraints; the resolved governance_rules bound is 3",
       RefusalCategory::Bound},
      {R"("governance_policy":{"rules":[{"tool_pattern":"","action":"allow"}]})",
       "governance rule tool_pattern must not be empty"},
      {R"("governance_policy":{"vetoed_tools":[""]})", "governance vetoed_tools entries must not be empty"},
      {R"("governance_policy":{"rate_limits":[{"tool":"","max_calls":0,"window_ms":"0"}]})",
       "governance rate limit tool must not be empty"},
      {R"("governance_policy":{"rate_limits":[{"tool":"t","max_calls":0,"window_ms":"0"}]})",
       "governance rate limit for t has a zero window"},
      {R"("governance_policy":{"constraints":[{"kind":"enum","tool":"","param_path":"","values":[]}]})",
       "governance constraint tool must not be empty"},
      {R"("governance_policy":{"constraints":[{"kind":"enum","tool":"t","param_path":"","values":[]}]})",
       "governance constraint param_path must not be empty"},
      {R"("governance_policy":{"constraints":[{"kind":"enum","tool":"t","param_path":"p","values":[]}]})",
       "enum constraint on t.p lists no permitted value, so every call is denied"},
      {R"("governance_policy":{"constraints":[{"kind":"range","tool":"t","param_path":"p","min_micros":5,"max_micros":4}]})",
       "range constraint on t.p has min_micros 5 above max_micros 4"},
      {R"("governance_policy":{"constraints":[{"kind":2,"tool":"t","param_path":"p"}]})",
       "range constraint on t.p bounds nothing"},
      {R"("tool_catalog":[{"name":"a"},{"name":""}],"kernel_limits":{"collection_limits":{"tool_catalog":1}})",
       "tool_catalog declares 2 tools; the resolved bound is 1", RefusalCategory::Bound},
      {R"("tool_catalog":[{"name":""}])", "tool_catalog entry has an empty name"},
      {R"("tool_catalog":[{"name":"a"},{"name":"A"},{"name":"a"}])",
       "tool_catalog declares a twice; a catalog is a set, and a duplicate makes dispatch order-dependent"},
      {R"("skill_catalog":[{"name":"a"},{"name":"b"}],"kernel_limits":{"collection_limits":{"skill_catalog":1}})",
       "skill_catalog declares 2 skills; the resolved bound is 1", RefusalCategory::Bound},
      {R"("skill_catalog":[{"name":""}])", "skill_catalog entry has an empty name"},
      {R"("skill_catalog":[{"name":"s"},{"name":"s","effort":9}])", "skill_catalog declares s twice"},
      {R"("skill_catalog":[{"name":"s","effort":6}])", "skill s declares effort 6; the range is 1..=5"},
      {R"("skill_catalog":[{"name":"s","effort":0}])", "skill s declares effort 0; the range is 1..=5"},
      {R"("skill_catalog":[{"name":"s","capability_grants":[["c","tool","r",[],[],null,false,"i"],["c","tool","r",[],[],null,false,"i"]]}],"kernel_limits":{"collection_limits":{"capability_grants":1}})",
       "skill s declares 2 capability grants; the resolved bound is 1", RefusalCategory::Bound},
      {R"("skill_catalog":[{"name":"s","allowed_tools":["x"]}])",
       "skill s allows x, which the tool catalog does not declare; a skill can only ever narrow the catalog"},
      {"", "host_effect_support declares PersistMemory twice", RefusalCategory::Configuration,
       R"("call_provider","persist_memory",5)"},
      {"", "host_effect_support does not declare call_provider, but every operation reaches a provider call; a "
           "capability the host cannot execute must not be configured on",
       RefusalCategory::Configuration, ""},
      {R"("tool_catalog":[{"name":"t"}])",
       "host_effect_support does not declare load_payload, but a tool result above the inline threshold becomes an "
       "external payload the kernel must be able to page back in; a capability the host cannot execute must not be "
       "configured on",
       RefusalCategory::Configuration, R"("call_provider","execute_tools")"},
      {R"("governance_policy":{"rules":[{"tool_pattern":"t","action":"ask_user"}]})",
       "host_effect_support does not declare request_approval, but governance_policy can return ask_user; a "
       "capability the host cannot execute must not be configured on"},
      {R"("budget_grant":{"reservation_id":"r","subagents":1})",
       "host_effect_support does not declare spawn_tasks, but resource_quota or budget_grant declares spawn/workflow "
       "capacity; a capability the host cannot execute must not be configured on"},
      {R"("resource_quota":{"max_workflow_nodes":2})",
       "host_effect_support does not declare preempt_tasks, but an operation that may start child tasks must be able "
       "to stop them on cancellation or budget exhaustion; a capability the host cannot execute must not be "
       "configured on",
       RefusalCategory::Configuration, R"("call_provider","spawn_tasks")"},
      {R"("memory_access":{"binding_id":"m","capabilities":{"read":true}})",
       "host_effect_support does not declare query_memory, but the memory plane is readable; a capability the host "
       "cannot execute must not be configured on"},
      {R"("feature_policy":{"memory_enabled":true},"memory_access":{"binding_id":"m","capabilities":{}})",
       "host_effect_support does not declare persist_memory, but the memory plane is writable; a capability the host "
       "cannot execute must not be configured on"},
      {R"("feature_policy":{"memory_enabled":true},"tool_catalog":[{"name":""}])", "tool_catalog entry has an empty name"},
      {R"("feature_policy":{"memory_enabled":true})",
       "feature_policy.memory_enabled is true but no memory_access binding was configured"},
      {R"("feature_policy":{"knowledge_enabled":true})",
       "host_effect_support does not declare archive_page_out, but feature_policy.knowledge_enabled exposes a "
       "partition that is paged out under budget pressure; a capability the host cannot execute must not be "
       "configured on"},
      {R"("verification_contracts":[{"contract_id":"c","phases":[{"phase_id":"p"}]}])",
       "host_effect_support does not declare evaluate_milestone, but verification_contracts declares contracts that "
       "must be evaluated; a capability the host cannot execute must not be configured on"},
      {R"("verification_contracts":[{"contract_id":"","phases":[]}])",
       "a verification contract must carry a non-empty contract_id"},
      {R"("verification_contracts":[{"contract_id":"c","phases":[{"phase_id":"p"}]},{"contract_id":"c","phases":[]}])",
       "verification_contracts declares c twice; a contract id is the reference `verification_contract_id` resolves "
       "against and must be unique"},
      {R"("verification_contracts":[{"contract_id":"c","phases":[]},{"contract_id":"","phases":[]}])",
       "verification contract c declares no phases; a contract with no phase can never be evaluated"},
      {R"("verification_contracts":[{"contract_id":"c","phases":[{"phase_id":"a"},{"phase_id":"b"}]}],"kernel_limits":{"max_collection_entries":1})",
       "verification contract c carries 2 phases; the bound is 1", RefusalCategory::Bound},
      {R"("verification_contracts":[{"contract_id":"c","phases":[{"phase_id":"a"}]},{"contract_id":"d","phases":[{"phase_id":"a"}]}],"kernel_limits":{"max_collection_entries":1})",
       "verification_contracts carries 2 entries; the bound is 1", RefusalCategory::Bound},
      {R"("verification_contracts":[{"contract_id":"c","phases":[{"phase_id":""}]}])",
       "verification contract c carries a phase with an empty phase_id"},
      {R"("verification_contracts":[{"contract_id":"c","phases":[{"phase_id":"a"},{"phase_id":"a"}]}])",
       "verification contract c declares phase a twice; a milestone verdict names its phase by id and could not say "
       "which one it advanced"},
      {R"("verification_contracts":[{"contract_id":"c","phases":[{"phase_id":"a","unlocks":["s","x"]}]}],"skill_catalog":[{"name":"s"}])",
       "verification contract c phase a unlocks x, which is in neither the tool catalog nor the skill catalog; a "
       "phase cannot mount a capability the operation never declared"},
      {R"("feature_policy":{"stable_core_tool_ids":["sh\"ell"]})",
       "feature_policy.stable_core_tool_ids names \"sh\\\"ell\", which the tool catalog does not declare"},
  };
  // Each case gets its own host-support list, and an empty list removes call_provider itself.
  for (const RefusalCase& c : cases) {
    auto r = resolve_text(doc(c.members, c.supported));
    // Stops the case at once if the document is accepted, since error() would then have no value
    // to read.
    ASSERT_FALSE(r.ok()) << c.members;
    // Streaming the members names the failing case in the output, because the message alone may
    // not identify it.
    EXPECT_EQ(r.error().message, c.message) << c.members;
    EXPECT_EQ(r.error().category, c.category) << c.members;
  }
}

// Documents that sit exactly at an edge must resolve. Every effect kind is declared, so no
// host-support check can refuse them.
TEST(ConfigResolution, AcceptedEdgesAndMerges) {
  // Edges shown: absolute maxima are allowed when equal, a collection limit of 0, and a disabled
  // fuse ignoring the order of its counts. Hysteresis is free while the watch is off and may equal
  // the threshold when it is on. max_concurrent may equal max_total. 950000+50000 ppm fills
  // exactly the whole budget, and 100000+27999 leaves one token of the 128000 window. Effort may
  // be 1 or 5, and zero sizes pass with validation off. The governance count is 2 rules, 1 rate
  // limit and 3 constraints, so 6 meets the bound of 6. vetoed_tools is not counted, or this would
  // be 7.
  const std::string_view accepted[] = {
      R"("kernel_limits":{"max_input_bytes":16777216,"max_json_depth":64,"max_collection_entries":65536})",
      R"("kernel_limits":{"max_collection_entries":100,"collection_limits":{"tool_catalog":0}})",
      R"("execution_policy":{"repeat_fuse":{"enabled":false,"deny_after":5,"terminate_after":5}})",
      R"("execution_policy":{"entropy_watch":{"hysteresis_ppm":900000}})",
      R"("execution_policy":{"entropy_watch":{"enabled":true,"hysteresis_ppm":650000}})",
      R"("scheduler_policy":{"fanout_weight":1000000000})",
      R"("resource_quota":{"max_concurrent_subagents":4,"max_total_subagents":4,"max_workflow_nodes":0,"memory_writes_per_window":{"max_events":0,"window_ms":"1000"}})",
      R"("context_policy":{"knowledge_budget_ppm":950000,"renewal_carryover_ppm":50000,"prompt_budget":[100000,27999,0]})",
      R"("recovery_policy":{"provider_recovery_attempts":16,"tail_bounds":{"soft_records":"2048"}})",
      R"("payload_policy":{"preview_bytes":51200})",
      R"("memory_policy":{"validation_enabled":false,"max_content_bytes":0,"max_name_length":0})",
      R"("skill_catalog":[{"name":"s","effort":1},{"name":"t","effort":5,"allowed_tools":[]}])",
      R"("governance_policy":{"rules":[{"tool_pattern":"a","action":"deny"},{"tool_pattern":"a","action":{"deny":null}}],"vetoed_tools":["x"],"rate_limits":[{"tool":"x","max_calls":0,"window_ms":"60000"}],"constraints":[{"kind":"enum","tool":"t","param_path":"p","values":[""]},{"kind":"range","tool":"t","param_path":"p","max_micros":-4},{"kind":"range","tool":"t","param_path":"q","min_micros":3,"max_micros":3}]},"kernel_limits":{"collection_limits":{"governance_rules":6}})",
  };
  // Declares all ten kinds, so none of the host-support requirements can cause a refusal here.
  const std::string all_kinds =
      R"("call_provider","execute_tools","request_approval","spawn_tasks","preempt_tasks","persist_memory",)"
      R"("query_memory","archive_page_out","load_payload","evaluate_milestone")";
  // refusal returns "ok" for an accepted document, and otherwise the refusal message.
  for (std::string_view members : accepted) EXPECT_EQ(refusal(doc(members, all_kinds)), "ok") << members;

  auto limits = resolve_text(doc(R"("kernel_limits":{"max_collection_entries":100})")).value().kernel_limits;
  // Setting max_collection_entries to 100 carries 100 into all six per-collection limits that are
  // left unset.
  EXPECT_EQ(limits.collection_limits, (ResolvedCollectionLimits{100, 100, 100, 100, 100, 100}));

  // Each given member replaces only the fields it names. knowledge_enabled needs archive_page_out,
  // which is why it is declared here.
  auto r = resolve_text(doc(R"("execution_policy":[64000,10],"scheduler_policy":{"age_weight":7},)"
                            R"("signal_policy":{"queue_max":10},"resource_quota":{"max_spawn_depth":3},)"
                            R"("recovery_policy":{"output_recovery_attempts":3},"feature_policy":{"knowledge_enabled":true})",
                            R"("call_provider","archive_page_out","spawn_tasks","preempt_tasks")"))
               .value();
  ResolvedOperationConfig d = default_operation_config();
  ResolvedExecutionPolicy exec = d.execution_policy;
  // The positional execution_policy [64000,10] sets max_context_tokens and then max_turns. Every
  // other field keeps its default.
  exec.max_context_tokens = 64000;
  exec.max_turns = 10;
  EXPECT_EQ(r.execution_policy, exec);
  EXPECT_EQ(r.scheduler_policy.age_weight, 7u);
  // fanout_weight was not given and stays at 10000 while age_weight becomes 7.
  EXPECT_EQ(r.scheduler_policy.fanout_weight, 10000u);
  // With only queue_max given, ttl_ms is none and the last field is false.
  EXPECT_EQ(r.signal_policy, (ResolvedSignalPolicy{10, std::nullopt, false}));
  // Only max_spawn_depth is set; every other quota field stays unset.
  EXPECT_EQ(r.resource_quota, (ResourceQuota{std::nullopt, std::nullopt, 3, std::nullopt, std::nullopt}));
  // Output attempts were given as 3, and provider attempts stay at the default of 1.
  EXPECT_EQ(r.recovery_policy.provider_recovery_attempts, 1);
  EXPECT_EQ(r.recovery_policy.output_recovery_attempts, 3);
  // The knowledge flag set in the document is the only true entry, and the id list is empty.
  EXPECT_EQ(r.feature_policy, (ResolvedFeaturePolicy{false, true, false, {}}));
}

// Uses explicit defaults that differ from the standard ones, to show what a given governance
// member replaces and what it inherits.
TEST(ConfigResolution, GivenGovernanceReplacesListsAndMergesTheAction) {
  ResolvedOperationConfig defaults = default_operation_config();
  defaults.governance_policy.hide_denied_tools = true;
  defaults.governance_policy.default_action = PolicyAction::Deny;
  defaults.governance_policy.vetoed_tools = {"old"};
  // An absent member keeps the defaults' policy whole.
  auto kept = resolve_operation_config(read_config(doc()), defaults, absolute_input_bounds()).value();
  EXPECT_EQ(kept.governance_policy, defaults.governance_policy);
  // A given member replaces the lists; a missing hide flag is false when configuring.
  auto given = resolve_operation_config(read_config(doc(R"("governance_policy":{"rules":[["a","allow"]]})")), defaults,
                                        absolute_input_bounds())
                   .value();
  // A missing default_action inherits Deny from the defaults instead of resetting it.
  EXPECT_EQ(given.governance_policy.default_action, PolicyAction::Deny);
  // The lists are replaced whole: vetoed_tools was not given, so "old" is gone rather than merged
  // in.
  EXPECT_TRUE(given.governance_policy.vetoed_tools.empty());
  // A missing hide flag is false here. A live patch that leaves it out keeps the current value
  // instead.
  EXPECT_FALSE(given.governance_policy.hide_denied_tools);
  // ASSERT so that a wrong size stops the test before anything reads the rule.
  ASSERT_EQ(given.governance_policy.rules.size(), 1u);
}

TEST(ConfigResolution, AMemoryBindingAndItsEffects) {
  // Read only: query_memory suffices; the written form keeps read alone.
  auto r = resolve_text(doc(R"("memory_access":{"binding_id":"mem","capabilities":{"read":true}})",
                            R"("call_provider","query_memory")"));
  // Prints the refusal message if the read-only binding is unexpectedly refused.
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_TRUE(r->memory_access);
  EXPECT_EQ(r->memory_access->binding_id.text(), "mem");
  // The written binding carries only the read capability, with nothing added for the capabilities
  // left unset.
  EXPECT_EQ(canonical(config::write_memory_access_binding(*r->memory_access)),
            R"({"binding_id":"mem","capabilities":{"read":true}})");
  // memory_enabled needs both memory kinds whatever the binding grants.
  EXPECT_EQ(refusal(doc(R"("feature_policy":{"memory_enabled":true},"memory_access":{"binding_id":"m","capabilities":{}})",
                        R"("call_provider","persist_memory","query_memory")")),
            "ok");
}

}  // namespace
}  // namespace tc::config::resolve_test
