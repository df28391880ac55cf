/*
 * Turns a resolved operation configuration into a JSON value tree, with one writer per member, and
 * write_operation_config calls each of them once to build the document. A writer either returns a
 * value or inserts one under a fixed key into an object the caller passes in. Resolved members are
 * written with every field, even when a list is empty. The two input writers, used for journaled
 * governance and recovery patches, leave out fields that were not given. No writer can fail, and
 * none keeps any state between calls.
 */
#include "runtime/kernel/wire/config/writer.hpp"

#include "runtime/kernel/wire/config/codecs.hpp"
#include "runtime/kernel/wire/config/fields.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"

namespace tc::config {

namespace {

// Widens to the u64 constructor because that is the unsigned form used here; any uint32 value fits
// exactly, so 4294967295 is written as 4294967295.
json::Json u32(std::uint32_t v) { return json::Json::u64(v); }

}  // namespace

void write_optional_string_field(json::Json& obj, std::string key, const std::optional<std::string>& value) {
  // An absent value still writes the key, with null, so readers of this field always find the key.
  obj.set(std::move(key), value ? json::Json(*value) : json::Json());
}
void write_u8_field(json::Json& obj, std::string key, std::uint8_t value) {
  // Goes through u64 so an attempt count of 3 is written as the number 3 and not taken as a
  // character.
  obj.set(std::move(key), json::Json::u64(value));
}
void write_i64_field(json::Json& obj, std::string key, std::int64_t value) {
  obj.set(std::move(key), json::Json::i64(value));
}
void write_ppm_field(json::Json& obj, std::string key, std::uint32_t value) {
  // Parts per million are written as the raw integer with no scaling, so 250000 stays 250000
  // rather than becoming 0.25.
  obj.set(std::move(key), json::Json::u64(value));
}
void write_string_list_field(json::Json& obj, std::string key, const std::vector<std::string>& list) {
  // Reserving up front lets the loop push without regrowing; an empty list still writes the key
  // with [].
  json::Json a = json::Json::array();
  a.as_array().reserve(list.size());
  for (const std::string& s : list) a.push(json::Json(s));
  obj.set(std::move(key), std::move(a));
}

// ---- governance ----

json::Json write_policy_action(PolicyAction action) { return json::Json(json::enum_name(action)); }
void write_policy_action_field(json::Json& obj, std::string key, PolicyAction action) {
  obj.set(std::move(key), write_policy_action(action));
}

void write_policy_rules_field(json::Json& obj, const std::vector<PolicyRule>& rules) {
  json::Json a = json::Json::array();
  // Rules are pushed in vector order, so the array keeps the order of the rules as given; each
  // entry holds only tool_pattern and action.
  for (const PolicyRule& r : rules) {
    json::Json o = json::Json::object();
    o.set("tool_pattern", json::Json(r.tool_pattern));
    write_policy_action_field(o, "action", r.action);
    a.push(std::move(o));
  }
  obj.set("rules", std::move(a));
}

void write_rate_limits_field(json::Json& obj, const std::vector<RateLimitSpec>& limits) {
  json::Json a = json::Json::array();
  for (const RateLimitSpec& l : limits) {
    json::Json o = json::Json::object();
    o.set("tool", json::Json(l.tool));
    // max_calls is inserted as a JSON number, while window_ms goes through the wire's u64 decimal
    // writer.
    o.set("max_calls", u32(l.max_calls));
    wire::write_u64_decimal_field(o, "window_ms", l.window_ms);
    a.push(std::move(o));
  }
  obj.set("rate_limits", std::move(a));
}

void write_param_constraints_field(json::Json& obj, const std::vector<ParamConstraint>& constraints) {
  json::Json a = json::Json::array();
  for (const ParamConstraint& c : constraints) {
    // The kind tag is looked up by the variant's index, so UnionSpec's names must list the
    // alternatives in the same order as the variant; for example, index 1 takes names[1].
    json::Json o = wire::write_enum_tag_entry("kind", json::UnionSpec<ParamConstraint>::names[c.index()]);
    o.set("tool", json::Json(c.tool()));
    o.set("param_path", json::Json(c.param_path()));
    // Only the enum alternative carries values; the range alternative writes each bound only when
    // set, so a one-sided range has just min_micros or just max_micros.
    if (const auto* e = std::get_if<EnumParam>(&c)) write_string_list_field(o, "values", e->values);
    if (const auto* r = std::get_if<RangeParam>(&c)) {
      if (r->min_micros) write_i64_field(o, "min_micros", *r->min_micros);
      if (r->max_micros) write_i64_field(o, "max_micros", *r->max_micros);
    }
    a.push(std::move(o));
  }
  obj.set("constraints", std::move(a));
}

json::Json write_governance_policy(const ResolvedGovernancePolicy& p) {
  // The resolved form always writes all four lists, even as []; hide_denied_tools appears only
  // when true, so a false flag and a missing key read the same.
  json::Json o = json::Json::object();
  write_policy_action_field(o, "default_action", p.default_action);
  write_policy_rules_field(o, p.rules);
  write_string_list_field(o, "vetoed_tools", p.vetoed_tools);
  write_rate_limits_field(o, p.rate_limits);
  write_param_constraints_field(o, p.constraints);
  if (p.hide_denied_tools) o.set("hide_denied_tools", json::Json(true));
  return o;
}

json::Json write_governance_policy_input(const GovernancePolicy& p) {
  json::Json o = json::Json::object();
  // The input form mirrors what the patch gave, so a reader can tell "not given" from a value:
  // each field is written only when present.
  if (p.default_action) write_policy_action_field(o, "default_action", *p.default_action);
  // An empty list is left out, so an empty list given in the patch and no list at all are written
  // the same way.
  if (!p.rules.empty()) write_policy_rules_field(o, p.rules);
  if (!p.vetoed_tools.empty()) write_string_list_field(o, "vetoed_tools", p.vetoed_tools);
  if (!p.rate_limits.empty()) write_rate_limits_field(o, p.rate_limits);
  if (!p.constraints.empty()) write_param_constraints_field(o, p.constraints);
  // Unlike the resolved form, an explicit false is written here, because in a live patch a given
  // false replaces the flag, while an absent flag keeps the base's.
  if (p.hide_denied_tools) o.set("hide_denied_tools", json::Json(*p.hide_denied_tools));
  return o;
}

json::Json write_recovery_policy_input(const RecoveryPolicy& p) {
  json::Json o = json::Json::object();
  if (p.provider_recovery_attempts) write_u8_field(o, "provider_recovery_attempts", *p.provider_recovery_attempts);
  if (p.output_recovery_attempts) write_u8_field(o, "output_recovery_attempts", *p.output_recovery_attempts);
  // The tail_bounds object is written whenever it is given, so a tail bounds with no inner fields
  // set appears as {}; each bound inside is written only when set.
  if (p.tail_bounds) {
    json::Json tb = json::Json::object();
    const TailBoundsPolicy& t = *p.tail_bounds;
    if (t.soft_records) wire::write_u64_decimal_field(tb, "soft_records", *t.soft_records);
    if (t.hard_records) wire::write_u64_decimal_field(tb, "hard_records", *t.hard_records);
    if (t.soft_bytes) wire::write_u64_decimal_field(tb, "soft_bytes", *t.soft_bytes);
    if (t.hard_bytes) wire::write_u64_decimal_field(tb, "hard_bytes", *t.hard_bytes);
    o.set("tail_bounds", std::move(tb));
  }
  return o;
}

// ---- members ----

json::Json write_execution_policy(const ResolvedExecutionPolicy& p) {
  // Every field is written, including the two nested objects repeat_fuse and entropy_watch;
  // max_wall_ms goes through the shared optional u64 writer.
  json::Json o = json::Json::object();
  o.set("max_context_tokens", u32(p.max_context_tokens));
  o.set("max_turns", u32(p.max_turns));
  wire::write_u64_decimal_field(o, "max_total_tokens", p.max_total_tokens);
  config::write_optional_u64_field(o, "max_wall_ms", p.max_wall_ms);
  o.set("criteria_gate_enabled", json::Json(p.criteria_gate_enabled));
  json::Json fuse = json::Json::object();
  fuse.set("enabled", json::Json(p.repeat_fuse.enabled));
  fuse.set("deny_after", u32(p.repeat_fuse.deny_after));
  fuse.set("terminate_after", u32(p.repeat_fuse.terminate_after));
  o.set("repeat_fuse", std::move(fuse));
  json::Json watch = json::Json::object();
  watch.set("enabled", json::Json(p.entropy_watch.enabled));
  write_ppm_field(watch, "threshold_ppm", p.entropy_watch.threshold_ppm);
  write_ppm_field(watch, "hysteresis_ppm", p.entropy_watch.hysteresis_ppm);
  watch.set("cooldown_turns", u32(p.entropy_watch.cooldown_turns));
  watch.set("notify_model", json::Json(p.entropy_watch.notify_model));
  o.set("entropy_watch", std::move(watch));
  return o;
}

json::Json write_scheduler_policy(const ResolvedSchedulerPolicy& p) {
  // All eight weights are always written as plain numbers; none is optional in the resolved
  // scheduler policy.
  json::Json o = json::Json::object();
  o.set("critical_path_weight", u32(p.critical_path_weight));
  o.set("fanout_weight", u32(p.fanout_weight));
  o.set("age_weight", u32(p.age_weight));
  o.set("token_cost_weight", u32(p.token_cost_weight));
  o.set("deadline_weight", u32(p.deadline_weight));
  o.set("process_priority_weight", u32(p.process_priority_weight));
  o.set("resource_pressure_weight", u32(p.resource_pressure_weight));
  o.set("budget_pressure_weight", u32(p.budget_pressure_weight));
  return o;
}

void write_resource_quota(json::Json& obj, const ResourceQuota& q) {
  // The resource_quota key is always inserted; a quota with no limits set becomes {}, and each
  // limit appears only when set.
  json::Json o = json::Json::object();
  if (q.max_concurrent_subagents) o.set("max_concurrent_subagents", u32(*q.max_concurrent_subagents));
  if (q.max_total_subagents) o.set("max_total_subagents", u32(*q.max_total_subagents));
  if (q.max_spawn_depth) o.set("max_spawn_depth", u32(*q.max_spawn_depth));
  if (q.max_workflow_nodes) o.set("max_workflow_nodes", u32(*q.max_workflow_nodes));
  // The write window is written as a nested object of max_events and window_ms, and only when the
  // window is set.
  if (q.memory_writes_per_window) {
    json::Json w = json::Json::object();
    w.set("max_events", u32(q.memory_writes_per_window->max_events));
    wire::write_u64_decimal_field(w, "window_ms", q.memory_writes_per_window->window_ms);
    o.set("memory_writes_per_window", std::move(w));
  }
  obj.set("resource_quota", std::move(o));
}

void write_budget_grant(json::Json& obj, const std::optional<BudgetGrant>& grant) {
  // No grant is written as null instead of leaving the key out, so budget_grant is always present
  // in the document.
  if (!grant) {
    obj.set("budget_grant", json::Json());
    return;
  }
  json::Json o = json::Json::object();
  o.set("reservation_id", json::Json(grant->reservation_id));
  // The outer check means the optional writer only ever sees a set value, so absent tokens leave
  // the key out; subagents and rounds work the same way.
  if (grant->tokens) config::write_optional_u64_field(o, "tokens", grant->tokens);
  if (grant->subagents) o.set("subagents", u32(*grant->subagents));
  if (grant->rounds) o.set("rounds", u32(*grant->rounds));
  obj.set("budget_grant", std::move(o));
}

void write_signal_policy(json::Json& obj, const ResolvedSignalPolicy& p) {
  json::Json o = json::Json::object();
  // queue_max and deadline_escalation are always written; ttl_ms goes through the optional u64
  // writer.
  o.set("queue_max", u32(p.queue_max));
  config::write_optional_u64_field(o, "ttl_ms", p.ttl_ms);
  o.set("deadline_escalation", json::Json(p.deadline_escalation));
  obj.set("signal_policy", std::move(o));
}

json::Json write_context_policy(const ResolvedContextPolicy& p) {
  json::Json o = json::Json::object();
  json::Json th = json::Json::object();
  write_ppm_field(th, "snip", p.pressure_thresholds_ppm.snip);
  write_ppm_field(th, "micro", p.pressure_thresholds_ppm.micro);
  write_ppm_field(th, "collapse", p.pressure_thresholds_ppm.collapse);
  // The member is named auto_ because auto is a C++ keyword, but the key written is "auto".
  write_ppm_field(th, "auto", p.pressure_thresholds_ppm.auto_);
  write_ppm_field(th, "renewal", p.pressure_thresholds_ppm.renewal);
  o.set("pressure_thresholds_ppm", std::move(th));
  write_ppm_field(o, "target_after_compress_ppm", p.target_after_compress_ppm);
  o.set("preserve_recent_turns", u32(p.preserve_recent_turns));
  write_ppm_field(o, "renewal_carryover_ppm", p.renewal_carryover_ppm);
  o.set("collapse_old_assistant_narration", json::Json(p.collapse_old_assistant_narration));
  o.set("idle_micro_compact_minutes", u32(p.idle_micro_compact_minutes));
  write_ppm_field(o, "knowledge_budget_ppm", p.knowledge_budget_ppm);
  json::Json pb = json::Json::object();
  // The three token figures are grouped under prompt_budget as their own nested object.
  pb.set("prompt_overhead_tokens", u32(p.prompt_budget.prompt_overhead_tokens));
  pb.set("output_reserve_tokens", u32(p.prompt_budget.output_reserve_tokens));
  pb.set("safety_margin_tokens", u32(p.prompt_budget.safety_margin_tokens));
  o.set("prompt_budget", std::move(pb));
  return o;
}

void write_context_policy_field(json::Json& obj, const ResolvedContextPolicy& p) {
  // Wraps write_context_policy so the whole document can insert it under context_policy, while
  // callers that want the bare value call write_context_policy directly.
  obj.set("context_policy", write_context_policy(p));
}

void write_recovery_policy_field(json::Json& obj, const ResolvedRecoveryPolicy& p) {
  json::Json o = json::Json::object();
  // The resolved form always writes both attempt counts and all four tail bounds, unlike
  // write_recovery_policy_input, which leaves absent fields out.
  write_u8_field(o, "provider_recovery_attempts", p.provider_recovery_attempts);
  write_u8_field(o, "output_recovery_attempts", p.output_recovery_attempts);
  json::Json tb = json::Json::object();
  wire::write_u64_decimal_field(tb, "soft_records", p.tail_bounds.soft_records);
  wire::write_u64_decimal_field(tb, "hard_records", p.tail_bounds.hard_records);
  wire::write_u64_decimal_field(tb, "soft_bytes", p.tail_bounds.soft_bytes);
  wire::write_u64_decimal_field(tb, "hard_bytes", p.tail_bounds.hard_bytes);
  o.set("tail_bounds", std::move(tb));
  obj.set("recovery_policy", std::move(o));
}

void write_payload_policy_field(json::Json& obj, const ResolvedPayloadPolicy& p) {
  json::Json o = json::Json::object();
  o.set("inline_threshold_bytes", u32(p.inline_threshold_bytes));
  o.set("preview_bytes", u32(p.preview_bytes));
  obj.set("payload_policy", std::move(o));
}

void write_kernel_limits_field(json::Json& obj, const ResolvedKernelLimits& l) {
  json::Json o = json::Json::object();
  // The three top-level limits come first, then the six per-collection limits under
  // collection_limits.
  o.set("max_input_bytes", u32(l.max_input_bytes));
  o.set("max_json_depth", u32(l.max_json_depth));
  o.set("max_collection_entries", u32(l.max_collection_entries));
  json::Json c = json::Json::object();
  c.set("tool_catalog", u32(l.collection_limits.tool_catalog));
  c.set("skill_catalog", u32(l.collection_limits.skill_catalog));
  c.set("knowledge_entries", u32(l.collection_limits.knowledge_entries));
  c.set("initial_messages", u32(l.collection_limits.initial_messages));
  c.set("capability_grants", u32(l.collection_limits.capability_grants));
  c.set("governance_rules", u32(l.collection_limits.governance_rules));
  o.set("collection_limits", std::move(c));
  obj.set("kernel_limits", std::move(o));
}

void write_memory_access_field(json::Json& obj, const std::optional<MemoryAccessBinding>& binding) {
  // No binding is written as null so memory_access is always present; a binding is written by the
  // shared codec.
  obj.set("memory_access", binding ? config::write_memory_access_binding(*binding) : json::Json());
}

void write_memory_policy_field(json::Json& obj, const ResolvedMemoryPolicy& p) {
  json::Json o = json::Json::object();
  o.set("stale_warning_days", u32(p.stale_warning_days));
  o.set("retrieval_top_k", u32(p.retrieval_top_k));
  o.set("validation_enabled", json::Json(p.validation_enabled));
  o.set("max_content_bytes", u32(p.max_content_bytes));
  o.set("max_name_length", u32(p.max_name_length));
  // promotion_recall_threshold is the only optional field here; the other five are always written.
  config::write_optional_u64_field(o, "promotion_recall_threshold", p.promotion_recall_threshold);
  obj.set("memory_policy", std::move(o));
}

void write_skill_catalog_field(json::Json& obj, const std::vector<SkillMetadata>& skills) {
  json::Json a = json::Json::array();
  for (const SkillMetadata& s : skills) {
    json::Json o = json::Json::object();
    o.set("name", json::Json(s.name));
    // An empty description is left out, as are empty lists, so an empty description and a missing
    // one read the same; when_to_use, effort and estimated_tokens appear only when set.
    if (!s.description.empty()) o.set("description", json::Json(s.description));
    if (s.when_to_use) o.set("when_to_use", json::Json(*s.when_to_use));
    if (!s.allowed_tools.empty()) write_string_list_field(o, "allowed_tools", s.allowed_tools);
    // Capability grants are written by the list writer from the shared codecs.
    if (!s.capability_grants.empty()) write_capability_list_field(o, "capability_grants", s.capability_grants);
    if (s.effort) write_u8_field(o, "effort", *s.effort);
    if (s.estimated_tokens) o.set("estimated_tokens", u32(*s.estimated_tokens));
    a.push(std::move(o));
  }
  obj.set("skill_catalog", std::move(a));
}

void write_verification_contracts_field(json::Json& obj, const std::vector<VerificationContract>& contracts) {
  json::Json a = json::Json::array();
  for (const VerificationContract& c : contracts) {
    json::Json o = json::Json::object();
    o.set("contract_id", json::Json(c.contract_id));
    // phases is always written, even as []; inside each phase, unlocks is left out when empty.
    json::Json phases = json::Json::array();
    for (const MilestonePhase& p : c.phases) {
      json::Json po = json::Json::object();
      po.set("phase_id", json::Json(p.phase_id));
      if (!p.unlocks.empty()) write_string_list_field(po, "unlocks", p.unlocks);
      phases.push(std::move(po));
    }
    o.set("phases", std::move(phases));
    a.push(std::move(o));
  }
  obj.set("verification_contracts", std::move(a));
}

void write_feature_policy_field(json::Json& obj, const ResolvedFeaturePolicy& p) {
  json::Json o = json::Json::object();
  o.set("memory_enabled", json::Json(p.memory_enabled));
  o.set("knowledge_enabled", json::Json(p.knowledge_enabled));
  o.set("plan_tool_enabled", json::Json(p.plan_tool_enabled));
  write_string_list_field(o, "stable_core_tool_ids", p.stable_core_tool_ids);
  obj.set("feature_policy", std::move(o));
}

void write_host_effect_support_field(json::Json& obj, const HostEffectSupport& support) {
  json::Json a = json::Json::array();
  // Effect kinds are pushed in the order stored in support.supported, each as the name that
  // effect_kind_name gives.
  for (HostEffectKind k : support.supported) a.push(json::Json(effect_kind_name(k)));
  json::Json o = json::Json::object();
  o.set("supported", std::move(a));
  obj.set("host_effect_support", std::move(o));
}

json::Json write_artifact_set_binding(const ArtifactSetBinding& b) {
  json::Json o = json::Json::object();
  // Each digest is written through its text() form; the two optional digests appear only when set.
  o.set("artifact_set_digest", json::Json(b.artifact_set_digest.text()));
  if (b.promotion_decision_digest) o.set("promotion_decision_digest", json::Json(b.promotion_decision_digest->text()));
  if (b.lineage_root_digest) o.set("lineage_root_digest", json::Json(b.lineage_root_digest->text()));
  return o;
}

// ---- the document ----

json::Json write_operation_config(const ResolvedOperationConfig& c) {
  // Each member writer is called once and every key is distinct, so no member overwrites another;
  // tool_catalog is written by the shared tool schema codec.
  json::Json o = json::Json::object();
  if (c.artifact_set_binding) o.set("artifact_set_binding", write_artifact_set_binding(*c.artifact_set_binding));
  o.set("execution_policy", write_execution_policy(c.execution_policy));
  o.set("governance_policy", write_governance_policy(c.governance_policy));
  o.set("scheduler_policy", write_scheduler_policy(c.scheduler_policy));
  write_resource_quota(o, c.resource_quota);
  write_budget_grant(o, c.budget_grant);
  write_signal_policy(o, c.signal_policy);
  write_context_policy_field(o, c.context_policy);
  write_recovery_policy_field(o, c.recovery_policy);
  write_payload_policy_field(o, c.payload_policy);
  write_kernel_limits_field(o, c.kernel_limits);
  write_memory_access_field(o, c.memory_access);
  write_memory_policy_field(o, c.memory_policy);
  config::write_tool_schemas_field(o, "tool_catalog", c.tool_catalog);
  write_skill_catalog_field(o, c.skill_catalog);
  write_verification_contracts_field(o, c.verification_contracts);
  write_feature_policy_field(o, c.feature_policy);
  write_host_effect_support_field(o, c.host_effect_support);
  return o;
}

void write_resolved_config_field(json::Json& obj, std::string key, const ResolvedOperationConfig& config) {
  // The caller picks the key, and the document inserted under it is built the same way for every
  // key.
  obj.set(std::move(key), write_operation_config(config));
}

}  // namespace tc::config
