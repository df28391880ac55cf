/*
 * Resolves each section of an operation's configuration against caller-supplied defaults or
 * absolute bounds, then checks the merged result, returning either the resolved value or a
 * ConfigRefusal. Most resolvers copy the defaults, overlay every field the operation actually gave
 * through take, and only then validate, so a refusal reflects the effective value and a bad
 * default is refused as readily as a bad override. Refusals carry one of two categories:
 * Configuration for malformed or contradictory values, and Bound for collections whose size
 * exceeds a size bound. Size bounds reach the catalog, contract and governance validators as plain
 * arguments, and their messages name them after the collection limits that resolve_kernel_limits
 * produces. Skill and contract validation also cross-reference names in the tool and skill
 * catalogs, and require_host_effect_support checks that the host declares every effect kind the
 * resolved configuration implies.
 */
#include "runtime/kernel/wire/config/validate.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tc::config {

namespace {

// Formats any integer for refusal messages; it is used with 64-bit counts, container sizes and
// unsigned values alike.
template <class T>
std::string num(T v) {
  return std::to_string(v);
}

// refuse tags a refusal as Configuration and refuse_bound as Bound; in this file only
// collection-size overflows use refuse_bound, while a kernel limit wider than its absolute bound
// is refused as Configuration.
Err<ConfigRefusal> refuse(std::string message) { return Err{configuration_refusal(std::move(message))}; }
Err<ConfigRefusal> refuse_bound(std::string message) { return Err{bound_refusal(std::move(message))}; }

// Both numbers are widened to 64 bits before formatting; for example
// wider("kernel_limits.max_json_depth", 80, "absolute_max_json_depth", 64) yields
// "kernel_limits.max_json_depth 80 is wider than absolute_max_json_depth 64; operation
// configuration may only tighten it".
std::string wider(std::string_view path, std::uint64_t given, std::string_view bound_name, std::uint64_t bound) {
  return std::string(path) + " " + num(given) + " is wider than " + std::string(bound_name) + " " + num(bound) +
         "; operation configuration may only tighten it";
}

// Overlays a field only when the operation supplied it, so an absent field keeps its default. T is
// deduced from both arguments, so a destination that is itself an optional cannot go through take
// and is assigned directly where it occurs.
template <class T>
void take(T& dst, const std::optional<T>& src) {
  if (src) dst = *src;
}

}  // namespace

ConfigRefusal configuration_refusal(std::string message) {
  return ConfigRefusal{std::move(message), RefusalCategory::Configuration};
}
ConfigRefusal bound_refusal(std::string message) { return ConfigRefusal{std::move(message), RefusalCategory::Bound}; }

ConfigRefusal missing_memory_binding_error() {
  return configuration_refusal("feature_policy.memory_enabled is true but no memory_access binding was configured");
}

// ---- kernel limits ----

Checked<ResolvedKernelLimits> resolve_kernel_limits(const std::optional<KernelLimits>& given,
                                                    const AbsoluteInputBounds& bounds) {
  // Each limit starts at its absolute bound, so an absent kernel_limits block, or an absent field
  // in it, resolves to the bound itself.
  ResolvedKernelLimits out;
  out.max_input_bytes = bounds.absolute_max_input_bytes;
  out.max_json_depth = bounds.absolute_max_json_depth;
  out.max_collection_entries = bounds.absolute_max_collection_entries;
  // A limit given may only tighten its absolute bound, and must be positive.
  auto tighten = [](std::string_view name, const auto& given_limit, auto bound, auto& resolved) -> Checks {
    // An absent field leaves the resolved value at the absolute bound.
    if (!given_limit) return Ok{};
    const std::string path = "kernel_limits." + std::string(name);
    // The width check runs before the zero check; a value equal to its bound is accepted.
    if (*given_limit > bound) return refuse(wider(path, *given_limit, "absolute_" + std::string(name), bound));
    if (*given_limit == 0) return refuse(path + " must be positive");
    resolved = *given_limit;
    return Ok{};
  };
  if (given) {
    TC_TRY(tighten("max_input_bytes", given->max_input_bytes, bounds.absolute_max_input_bytes, out.max_input_bytes));
    TC_TRY(tighten("max_json_depth", given->max_json_depth, bounds.absolute_max_json_depth, out.max_json_depth));
    TC_TRY(tighten("max_collection_entries", given->max_collection_entries, bounds.absolute_max_collection_entries,
                   out.max_collection_entries));
  }
  // Collection limits are checked against the effective max_collection_entries, not the absolute
  // one; with an absolute bound of 10000, a given max_collection_entries of 500 and a tool_catalog
  // limit of 800, the tool_catalog limit is refused even though 800 is below 10000.
  const std::uint32_t entries = out.max_collection_entries;
  const CollectionLimits none;
  // When no collection_limits block is given, the loop below runs over the default-constructed
  // none, so both cases share one path.
  const CollectionLimits& given_limits = given && given->collection_limits ? *given->collection_limits : none;
  // Binds each key to its given optional and to a reference into the resolved struct, so one loop
  // both checks and fills all six limits.
  struct Slot {
    std::string_view key;
    const std::optional<std::uint32_t>& given;
    std::uint32_t& resolved;
  };
  ResolvedCollectionLimits& rl = out.collection_limits;
  const Slot slots[] = {{"tool_catalog", given_limits.tool_catalog, rl.tool_catalog},
                        {"skill_catalog", given_limits.skill_catalog, rl.skill_catalog},
                        {"knowledge_entries", given_limits.knowledge_entries, rl.knowledge_entries},
                        {"initial_messages", given_limits.initial_messages, rl.initial_messages},
                        {"capability_grants", given_limits.capability_grants, rl.capability_grants},
                        {"governance_rules", given_limits.governance_rules, rl.governance_rules}};
  for (const Slot& s : slots) {
    if (s.given && *s.given > entries)
      return refuse(wider("kernel_limits.collection_limits." + std::string(s.key), *s.given,
                          "the resolved max_collection_entries", entries));
    // An absent per-collection limit inherits the whole resolved max_collection_entries. Each
    // limit is capped on its own; their sum is not checked.
    s.resolved = s.given ? *s.given : entries;
  }
  return out;
}

// ---- execution ----

Checked<ResolvedExecutionPolicy> resolve_execution_policy(const std::optional<ExecutionPolicy>& given,
                                                          const ResolvedExecutionPolicy& defaults) {
  // Starts from the defaults and overlays only the supplied fields.
  ResolvedExecutionPolicy p = defaults;
  if (given) {
    take(p.max_context_tokens, given->max_context_tokens);
    take(p.max_turns, given->max_turns);
    take(p.max_total_tokens, given->max_total_tokens);
    // max_wall_ms is itself optional, so it is assigned directly and only when present; an
    // operation can replace a default wall-clock limit but cannot remove it.
    if (given->max_wall_ms) p.max_wall_ms = given->max_wall_ms;
    take(p.criteria_gate_enabled, given->criteria_gate_enabled);
    // Inside a supplied repeat_fuse or entropy_watch block, each field still overlays on its own,
    // so a partial block keeps the default for the rest.
    if (const auto& f = given->repeat_fuse) {
      take(p.repeat_fuse.enabled, f->enabled);
      take(p.repeat_fuse.deny_after, f->deny_after);
      take(p.repeat_fuse.terminate_after, f->terminate_after);
    }
    if (const auto& w = given->entropy_watch) {
      take(p.entropy_watch.enabled, w->enabled);
      take(p.entropy_watch.threshold_ppm, w->threshold_ppm);
      take(p.entropy_watch.hysteresis_ppm, w->hysteresis_ppm);
      take(p.entropy_watch.cooldown_turns, w->cooldown_turns);
      take(p.entropy_watch.notify_model, w->notify_model);
    }
  }
  // These checks run on the merged values, so a zero coming from the defaults is refused too.
  if (p.max_turns == 0) return refuse("execution_policy.max_turns must be positive");
  if (p.max_context_tokens == 0) return refuse("execution_policy.max_context_tokens must be positive");
  if (p.max_total_tokens == 0) return refuse("execution_policy.max_total_tokens must be positive");
  if (p.max_wall_ms && *p.max_wall_ms == 0)
    return refuse("execution_policy.max_wall_ms must be positive; omit it for no wall-clock limit");
  // The fuse thresholds are checked only while the fuse is enabled; for example deny_after 3 with
  // terminate_after 3 is refused, and terminate_after 4 is accepted.
  if (p.repeat_fuse.enabled) {
    if (p.repeat_fuse.deny_after == 0)
      return refuse("execution_policy.repeat_fuse.deny_after must be positive while the fuse is enabled");
    if (p.repeat_fuse.terminate_after <= p.repeat_fuse.deny_after)
      return refuse("execution_policy.repeat_fuse.terminate_after (" + num(p.repeat_fuse.terminate_after) +
                    ") must exceed deny_after (" + num(p.repeat_fuse.deny_after) +
                    "); otherwise the run terminates before the deny ever takes effect");
  }
  // Checked only while the watch is enabled; a hysteresis equal to the threshold is accepted.
  if (p.entropy_watch.enabled && p.entropy_watch.hysteresis_ppm > p.entropy_watch.threshold_ppm)
    return refuse("execution_policy.entropy_watch.hysteresis_ppm (" + num(p.entropy_watch.hysteresis_ppm) +
                  ") must not exceed threshold_ppm (" + num(p.entropy_watch.threshold_ppm) +
                  "); a wider hysteresis than threshold can never re-arm");
  return p;
}

// ---- scheduler ----

Checked<ResolvedSchedulerPolicy> resolve_scheduler_policy(const std::optional<SchedulerPolicy>& given,
                                                          const ResolvedSchedulerPolicy& defaults) {
  ResolvedSchedulerPolicy p = defaults;
  if (given) {
    take(p.critical_path_weight, given->critical_path_weight);
    take(p.fanout_weight, given->fanout_weight);
    take(p.age_weight, given->age_weight);
    take(p.token_cost_weight, given->token_cost_weight);
    take(p.deadline_weight, given->deadline_weight);
    take(p.process_priority_weight, given->process_priority_weight);
    take(p.resource_pressure_weight, given->resource_pressure_weight);
    take(p.budget_pressure_weight, given->budget_pressure_weight);
  }
  // Any weight strictly above this bound is refused, and a weight equal to it is accepted.
  constexpr std::uint32_t kBound = 1000000000;
  // Copies the merged weights by value, so the loop reports the first weight over the bound in
  // this fixed order.
  const std::pair<std::string_view, std::uint32_t> weights[] = {
      {"critical_path_weight", p.critical_path_weight},       {"fanout_weight", p.fanout_weight},
      {"age_weight", p.age_weight},                           {"token_cost_weight", p.token_cost_weight},
      {"deadline_weight", p.deadline_weight},                 {"process_priority_weight", p.process_priority_weight},
      {"resource_pressure_weight", p.resource_pressure_weight}, {"budget_pressure_weight", p.budget_pressure_weight}};
  for (const auto& [key, value] : weights)
    if (value > kBound)
      return refuse("scheduler_policy." + std::string(key) + " is " + num(value) + "; the bound is " + num(kBound));
  return p;
}

Checked<std::optional<BudgetGrant>> resolve_budget_grant(const std::optional<BudgetGrant>& given) {
  // An absent grant is valid and resolves to an empty optional rather than a refusal.
  if (!given) return std::optional<BudgetGrant>{};
  if (given->reservation_id.empty()) return refuse("budget_grant.reservation_id must not be empty");
  // An absent token count is accepted; only an explicit zero is refused. The grant is returned
  // unchanged.
  if (given->tokens && *given->tokens == 0)
    return refuse("budget_grant.tokens must be positive; a zero grant is a refused admission, not a configuration");
  return given;
}

// ---- signal ----

Checked<ResolvedSignalPolicy> resolve_signal_policy(const SignalPolicy& given, const ResolvedSignalPolicy& base) {
  // queue_max and ttl_ms come from the given policy as they are; only deadline_escalation falls
  // back to base, and no other field of base is read here.
  ResolvedSignalPolicy p;
  p.queue_max = given.queue_max;
  p.ttl_ms = given.ttl_ms;
  p.deadline_escalation = given.deadline_escalation.value_or(base.deadline_escalation);
  if (p.queue_max == 0) return refuse("signal_policy.queue_max must be positive");
  // An absent ttl_ms means no expiry, and an explicit zero is refused.
  if (p.ttl_ms && *p.ttl_ms == 0) return refuse("signal_policy.ttl_ms must be positive; omit it for no expiry");
  return p;
}

// ---- governance ----

ResolvedGovernancePolicy complete_governance_policy(const ResolvedGovernancePolicy& base, const GovernancePolicy& given,
                                                    bool keep_base_hide_denied_tools) {
  // The rule, veto, rate-limit and constraint lists replace the base lists outright rather than
  // merging with them; only default_action and hide_denied_tools fall back to base.
  ResolvedGovernancePolicy p;
  p.default_action = given.default_action.value_or(base.default_action);
  p.rules = given.rules;
  p.vetoed_tools = given.vetoed_tools;
  p.rate_limits = given.rate_limits;
  p.constraints = given.constraints;
  // A given hide_denied_tools always wins. Otherwise the base value is kept only when the caller
  // passes keep_base_hide_denied_tools; for example, a base value of true with the flag false
  // resolves to false.
  p.hide_denied_tools = given.hide_denied_tools.value_or(keep_base_hide_denied_tools && base.hide_denied_tools);
  return p;
}

Checks validate_governance_policy(const ResolvedGovernancePolicy& p, std::uint32_t bound) {
  // Rules, rate limits and constraints share the single governance_rules bound, and the sum is
  // taken in 64 bits; vetoed_tools entries are not counted.
  const std::uint64_t count = std::uint64_t{p.rules.size()} + p.rate_limits.size() + p.constraints.size();
  if (count > bound)
    return refuse_bound("governance policy declares " + num(count) +
                        " rules/limits/constraints; the resolved governance_rules bound is " + num(bound));
  for (const PolicyRule& r : p.rules)
    if (r.tool_pattern.empty()) return refuse("governance rule tool_pattern must not be empty");
  for (const std::string& v : p.vetoed_tools)
    if (v.empty()) return refuse("governance vetoed_tools entries must not be empty");
  for (const RateLimitSpec& l : p.rate_limits) {
    if (l.tool.empty()) return refuse("governance rate limit tool must not be empty");
    if (l.window_ms == 0) return refuse("governance rate limit for " + l.tool + " has a zero window");
  }
  for (const ParamConstraint& c : p.constraints) {
    if (c.tool().empty()) return refuse("governance constraint tool must not be empty");
    if (c.param_path().empty()) return refuse("governance constraint param_path must not be empty");
    const std::string where = c.tool() + "." + c.param_path();
    // Constraints are read as a variant. EnumParam and RangeParam get extra checks, while any
    // other alternative is checked only for a non-empty tool and param_path.
    if (const auto* e = std::get_if<EnumParam>(&c)) {
      if (e->values.empty())
        return refuse("enum constraint on " + where + " lists no permitted value, so every call is denied");
    } else if (const auto* r = std::get_if<RangeParam>(&c)) {
      // Either range end may be absent on its own, and min equal to max is accepted; only a
      // reversed pair or a range with neither end is refused.
      if (r->min_micros && r->max_micros && *r->min_micros > *r->max_micros)
        return refuse("range constraint on " + where + " has min_micros " + num(*r->min_micros) +
                      " above max_micros " + num(*r->max_micros));
      if (!r->min_micros && !r->max_micros) return refuse("range constraint on " + where + " bounds nothing");
    }
  }
  return Ok{};
}

// ---- resource quota ----

Checks validate_resource_quota(const ResourceQuota& q) {
  // The concurrent and total caps are compared only when both are set, and equal values are
  // accepted.
  if (q.max_concurrent_subagents && q.max_total_subagents && *q.max_concurrent_subagents > *q.max_total_subagents)
    return refuse("resource_quota.max_concurrent_subagents (" + num(*q.max_concurrent_subagents) +
                  ") exceeds max_total_subagents (" + num(*q.max_total_subagents) +
                  "); the concurrent cap can never be reached");
  // An absent max_spawn_depth means no cap, and an explicit zero is refused.
  if (q.max_spawn_depth && *q.max_spawn_depth == 0)
    return refuse("resource_quota.max_spawn_depth must be positive; omit it for no depth cap");
  if (q.memory_writes_per_window && q.memory_writes_per_window->window_ms == 0)
    return refuse("resource_quota.memory_writes_per_window.window_ms must be positive");
  return Ok{};
}

// ---- context ----

Checked<ResolvedContextPolicy> validate_context_policy(const std::optional<ContextPolicy>& given,
                                                       const ResolvedContextPolicy& defaults,
                                                       std::uint32_t max_context_tokens) {
  // Same overlay pattern as the other resolvers; a supplied pressure_thresholds_ppm or
  // prompt_budget replaces the whole default struct, not single fields of it.
  ResolvedContextPolicy p = defaults;
  if (given) {
    take(p.pressure_thresholds_ppm, given->pressure_thresholds_ppm);
    take(p.target_after_compress_ppm, given->target_after_compress_ppm);
    take(p.preserve_recent_turns, given->preserve_recent_turns);
    take(p.renewal_carryover_ppm, given->renewal_carryover_ppm);
    take(p.collapse_old_assistant_narration, given->collapse_old_assistant_narration);
    take(p.idle_micro_compact_minutes, given->idle_micro_compact_minutes);
    take(p.knowledge_budget_ppm, given->knowledge_budget_ppm);
    take(p.prompt_budget, given->prompt_budget);
  }
  const PressureThresholds& t = p.pressure_thresholds_ppm;
  // All five thresholds must be strictly increasing, so two equal neighbours, such as snip equal
  // to micro, are refused.
  if (!(t.snip < t.micro && t.micro < t.collapse && t.collapse < t.auto_ && t.auto_ < t.renewal))
    return refuse("context_policy pressure thresholds must strictly increase (snip " + num(t.snip) + " < micro " +
                  num(t.micro) + " < collapse " + num(t.collapse) + " < auto " + num(t.auto_) + " < renewal " +
                  num(t.renewal) + ")");
  // The target must sit strictly below snip, the lowest threshold.
  if (!(p.target_after_compress_ppm < t.snip))
    return refuse("context_policy.target_after_compress_ppm (" + num(p.target_after_compress_ppm) +
                  ") must be below the snip threshold (" + num(t.snip) +
                  "); otherwise a compression pass can never reach its own target");
  if (p.preserve_recent_turns < 1) return refuse("context_policy.preserve_recent_turns must be positive");
  // The sum is taken in 64 bits so two large ppm values cannot wrap; with 1000000 ppm as the whole
  // budget, 600000 plus 400000 is accepted and 600000 plus 400001 is refused.
  if (std::uint64_t{p.knowledge_budget_ppm} + p.renewal_carryover_ppm > 1000000)
    return refuse("context_policy.knowledge_budget_ppm (" + num(p.knowledge_budget_ppm) +
                  ") plus renewal_carryover_ppm (" + num(p.renewal_carryover_ppm) +
                  ") exceeds the whole context budget");
  // The three reserves are added with saturation at the 32-bit maximum, and since
  // max_context_tokens is 32-bit, a saturated sum can never pass the check below. For example,
  // reserves of 4000, 8000 and 2000 total 14000, which passes a 16000-token window but is refused
  // for a 14000-token one.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t reserves = p.prompt_budget.prompt_overhead_tokens;
  reserves = std::min(kMax, reserves + p.prompt_budget.output_reserve_tokens);
  reserves = std::min(kMax, reserves + p.prompt_budget.safety_margin_tokens);
  if (!(reserves < max_context_tokens))
    return refuse("context_policy.prompt_budget reserves " + num(reserves) + " tokens of a " +
                  num(max_context_tokens) + "-token context window, leaving nothing to render");
  return p;
}

// ---- recovery and payload ----

Checks check_recovery_policy(const ResolvedRecoveryPolicy& p) {
  // Each attempt count may be at most 16, inclusive, and the counts are checked in the listed
  // order.
  constexpr unsigned kBound = 16;
  for (const auto& [name, attempts] : {std::pair<std::string_view, unsigned>{"provider_recovery_attempts", p.provider_recovery_attempts},
                                       {"output_recovery_attempts", p.output_recovery_attempts}})
    if (attempts > kBound)
      return refuse("recovery_policy." + std::string(name) + " is " + num(attempts) + "; the bound is " + num(kBound));
  const TailBounds& t = p.tail_bounds;
  // A soft watermark may equal its hard limit; records and bytes are checked independently, but
  // both go into one message.
  if (t.soft_records > t.hard_records || t.soft_bytes > t.hard_bytes)
    return refuse("recovery_policy.tail_bounds watermark (" + num(t.soft_records) + " records / " + num(t.soft_bytes) +
                  " bytes) exceeds its hard limit (" + num(t.hard_records) + " records / " + num(t.hard_bytes) +
                  " bytes)");
  // Both hard limits must be at least one.
  if (t.hard_records < 1 || t.hard_bytes < 1)
    return refuse("recovery_policy.tail_bounds hard limit of zero admits no transaction at all");
  return Ok{};
}

// The checks live in check_recovery_policy, so an already-resolved policy can be checked the same
// way without overlaying anything.
Checked<ResolvedRecoveryPolicy> validate_recovery_policy(const std::optional<RecoveryPolicy>& given,
                                                         const ResolvedRecoveryPolicy& defaults) {
  ResolvedRecoveryPolicy p = defaults;
  if (given) {
    take(p.provider_recovery_attempts, given->provider_recovery_attempts);
    take(p.output_recovery_attempts, given->output_recovery_attempts);
    if (const auto& tb = given->tail_bounds) {
      take(p.tail_bounds.soft_records, tb->soft_records);
      take(p.tail_bounds.hard_records, tb->hard_records);
      take(p.tail_bounds.soft_bytes, tb->soft_bytes);
      take(p.tail_bounds.hard_bytes, tb->hard_bytes);
    }
  }
  TC_TRY(check_recovery_policy(p));
  return p;
}

Checked<ResolvedPayloadPolicy> validate_payload_policy(const std::optional<PayloadPolicy>& given,
                                                       std::uint32_t default_inline_threshold_bytes,
                                                       std::uint32_t default_preview_bytes) {
  // The payload defaults come in as separate arguments rather than as a resolved struct.
  ResolvedPayloadPolicy p{default_inline_threshold_bytes, default_preview_bytes};
  if (given) {
    take(p.inline_threshold_bytes, given->inline_threshold_bytes);
    take(p.preview_bytes, given->preview_bytes);
  }
  if (p.inline_threshold_bytes < 1) return refuse("payload_policy.inline_threshold_bytes must be positive");
  // preview_bytes must lie between 1 and inline_threshold_bytes inclusive; for example, a
  // threshold of 4096 accepts a preview of 4096 and refuses 4097.
  if (p.preview_bytes < 1 || p.preview_bytes > p.inline_threshold_bytes)
    return refuse("payload_policy.preview_bytes (" + num(p.preview_bytes) +
                  ") must be positive and no larger than inline_threshold_bytes (" + num(p.inline_threshold_bytes) +
                  ")");
  return p;
}

// ---- memory and feature ----

Checked<ResolvedMemoryPolicy> validate_memory_policy(const std::optional<MemoryPolicy>& given,
                                                     const ResolvedMemoryPolicy& defaults) {
  ResolvedMemoryPolicy p = defaults;
  if (given) {
    take(p.stale_warning_days, given->stale_warning_days);
    take(p.retrieval_top_k, given->retrieval_top_k);
    take(p.validation_enabled, given->validation_enabled);
    take(p.max_content_bytes, given->max_content_bytes);
    take(p.max_name_length, given->max_name_length);
    // promotion_recall_threshold is optional, so it is assigned directly when present; an
    // operation cannot clear a default threshold.
    if (given->promotion_recall_threshold) p.promotion_recall_threshold = given->promotion_recall_threshold;
  }
  if (p.retrieval_top_k == 0) return refuse("memory_policy.retrieval_top_k must be positive");
  // The size limits only matter while validation is enabled; with validation off, zeros are
  // accepted.
  if (p.validation_enabled && (p.max_content_bytes == 0 || p.max_name_length == 0))
    return refuse(
        "memory_policy validation is enabled but max_content_bytes / max_name_length is zero, which rejects every "
        "write");
  // An absent threshold means no promotion suggestions, and an explicit zero is refused.
  if (p.promotion_recall_threshold && *p.promotion_recall_threshold == 0)
    return refuse("memory_policy.promotion_recall_threshold must be positive; omit it to disable promotion suggestions");
  return p;
}

// A supplied stable_core_tool_ids list replaces the default list entirely. Entries must be
// non-empty, but duplicates are not checked here.
Checked<ResolvedFeaturePolicy> merge_feature_policy(const std::optional<FeaturePolicy>& given,
                                                    const ResolvedFeaturePolicy& defaults) {
  ResolvedFeaturePolicy p = defaults;
  if (given) {
    take(p.memory_enabled, given->memory_enabled);
    take(p.knowledge_enabled, given->knowledge_enabled);
    take(p.plan_tool_enabled, given->plan_tool_enabled);
    take(p.stable_core_tool_ids, given->stable_core_tool_ids);
  }
  for (const std::string& id : p.stable_core_tool_ids)
    if (id.empty()) return refuse("feature_policy.stable_core_tool_ids entries must not be empty");
  return p;
}

// ---- catalogues ----

Checked<std::vector<ToolSchema>> validate_tool_catalog(const std::vector<ToolSchema>& tools, std::uint32_t bound) {
  // The size is checked before any entry is read. The name set holds views into the tools vector,
  // which stays alive for the whole call.
  if (tools.size() > bound)
    return refuse_bound("tool_catalog declares " + num(tools.size()) + " tools; the resolved bound is " + num(bound));
  std::unordered_set<std::string_view> names;
  for (const ToolSchema& t : tools) {
    if (t.name.empty()) return refuse("tool_catalog entry has an empty name");
    // A repeated name is refused at its second occurrence, and the catalog is returned as given.
    if (!names.insert(t.name).second)
      return refuse("tool_catalog declares " + t.name +
                    " twice; a catalog is a set, and a duplicate makes dispatch order-dependent");
  }
  return tools;
}

Checked<std::vector<SkillMetadata>> validate_skill_catalog(const std::vector<SkillMetadata>& skills,
                                                           std::uint32_t skill_bound, std::uint32_t grants_bound,
                                                           const std::vector<ToolSchema>& tools) {
  if (skills.size() > skill_bound)
    return refuse_bound("skill_catalog declares " + num(skills.size()) + " skills; the resolved bound is " +
                        num(skill_bound));
  // The skill check relies on the tool catalog's names; the tool entries themselves are not
  // revalidated here.
  std::unordered_set<std::string_view> tool_names;
  for (const ToolSchema& t : tools) tool_names.insert(t.name);
  std::unordered_set<std::string_view> names;
  for (const SkillMetadata& s : skills) {
    if (s.name.empty()) return refuse("skill_catalog entry has an empty name");
    if (!names.insert(s.name).second) return refuse("skill_catalog declares " + s.name + " twice");
    // effort is optional; when present it must lie in 1..5 inclusive, and it is widened to
    // unsigned for the message.
    if (s.effort && (*s.effort < 1 || *s.effort > 5))
      return refuse("skill " + s.name + " declares effort " + num(unsigned{*s.effort}) + "; the range is 1..=5");
    // The capability_grants bound applies to each skill separately, not to the total across
    // skills.
    if (s.capability_grants.size() > grants_bound)
      return refuse_bound("skill " + s.name + " declares " + num(s.capability_grants.size()) +
                          " capability grants; the resolved bound is " + num(grants_bound));
    // Every allowed tool must be named in the tool catalog, so a skill can only narrow the set of
    // tools.
    for (const std::string& t : s.allowed_tools)
      if (!tool_names.contains(t))
        return refuse("skill " + s.name + " allows " + t +
                      ", which the tool catalog does not declare; a skill can only ever narrow the catalog");
  }
  return skills;
}

// ---- contracts and host effects ----

Checked<HostEffectSupport> validate_host_effect_support(const HostEffectSupport& support) {
  // seen is indexed by the enum's integer value, so every HostEffectKind must convert to an index
  // below kEffectKindCount. Duplicates are refused at their second occurrence.
  std::array<bool, kEffectKindCount> seen{};
  for (HostEffectKind k : support.supported) {
    auto i = static_cast<std::size_t>(k);
    if (seen[i])
      return refuse("host_effect_support declares " + std::string(display_host_effect_kind(k)) + " twice");
    seen[i] = true;
  }
  return support;
}

Checked<std::vector<VerificationContract>> validate_verification_contracts(
    const std::vector<VerificationContract>& contracts, std::uint32_t bound, const std::vector<ToolSchema>& tools,
    const std::vector<SkillMetadata>& skills) {
  if (contracts.size() > bound)
    return refuse_bound("verification_contracts carries " + num(contracts.size()) + " entries; the bound is " +
                        num(bound));
  // Contracts reference tools and skills by name, so name sets are built from both catalogs, and
  // contract ids share a single set.
  std::unordered_set<std::string_view> tool_names, skill_names, ids;
  for (const ToolSchema& t : tools) tool_names.insert(t.name);
  for (const SkillMetadata& s : skills) skill_names.insert(s.name);
  for (const VerificationContract& c : contracts) {
    if (c.contract_id.empty()) return refuse("a verification contract must carry a non-empty contract_id");
    if (!ids.insert(c.contract_id).second)
      return refuse("verification_contracts declares " + c.contract_id +
                    " twice; a contract id is the reference `verification_contract_id` resolves against and must be "
                    "unique");
    if (c.phases.empty())
      return refuse("verification contract " + c.contract_id +
                    " declares no phases; a contract with no phase can never be evaluated");
    // The same bound limits both the number of contracts and the number of phases in each
    // contract.
    if (c.phases.size() > bound)
      return refuse_bound("verification contract " + c.contract_id + " carries " + num(c.phases.size()) +
                          " phases; the bound is " + num(bound));
    // Phase ids need only be unique within their own contract; two contracts may reuse a phase id.
    std::unordered_set<std::string_view> phase_ids;
    for (const MilestonePhase& ph : c.phases) {
      if (ph.phase_id.empty())
        return refuse("verification contract " + c.contract_id + " carries a phase with an empty phase_id");
      if (!phase_ids.insert(ph.phase_id).second)
        return refuse("verification contract " + c.contract_id + " declares phase " + ph.phase_id +
                      " twice; a milestone verdict names its phase by id and could not say which one it advanced");
      // An unlocked name may belong to either catalog.
      for (const std::string& u : ph.unlocks)
        if (!tool_names.contains(u) && !skill_names.contains(u))
          return refuse("verification contract " + c.contract_id + " phase " + ph.phase_id + " unlocks " + u +
                        ", which is in neither the tool catalog nor the skill catalog; a phase cannot mount a "
                        "capability the operation never declared");
    }
  }
  return contracts;
}

Checks require_host_effect_support(const HostEffectSupport& support, bool memory_enabled, bool knowledge_enabled,
                                   const std::optional<MemoryAccessBinding>& memory_access,
                                   const ResourceQuota& quota, const std::optional<BudgetGrant>& grant,
                                   const ResolvedGovernancePolicy& governance, std::size_t tool_count,
                                   std::size_t contract_count) {
  // An absent or zero quota counts as not declaring the capacity.
  auto positive = [](const std::optional<std::uint32_t>& v) { return v && *v > 0; };
  // Approval support is needed when either the default action or any single rule can yield
  // AskUser.
  const bool asks_user =
      governance.default_action == PolicyAction::AskUser ||
      std::any_of(governance.rules.begin(), governance.rules.end(),
                  [](const PolicyRule& r) { return r.action == PolicyAction::AskUser; });
  // Any positive subagent, depth or workflow quota, or a grant with positive subagents, counts as
  // spawning.
  const bool spawns = positive(quota.max_concurrent_subagents) || positive(quota.max_total_subagents) ||
                      positive(quota.max_spawn_depth) || positive(quota.max_workflow_nodes) ||
                      (grant && positive(grant->subagents));
  // Enabling the memory feature requires both read and write support, whatever the binding's
  // capabilities say.
  const bool writes = memory_enabled || (memory_access && memory_access->capabilities.write);
  const bool reads = memory_enabled || (memory_access && memory_access->capabilities.read);
  struct Row {
    HostEffectKind kind;
    bool required;
    std::string_view reason;
  };
  // CallProvider is always required. ExecuteTools and LoadPayload are both required as soon as the
  // tool catalog is non-empty, and SpawnTasks and PreemptTasks share the same spawn condition.
  const Row rows[] = {
      {HostEffectKind::CallProvider, true, "every operation reaches a provider call"},
      {HostEffectKind::ExecuteTools, tool_count > 0, "tool_catalog declares tools this operation may dispatch"},
      {HostEffectKind::LoadPayload, tool_count > 0,
       "a tool result above the inline threshold becomes an external payload the kernel must be able to page back in"},
      {HostEffectKind::RequestApproval, asks_user, "governance_policy can return ask_user"},
      {HostEffectKind::SpawnTasks, spawns, "resource_quota or budget_grant declares spawn/workflow capacity"},
      {HostEffectKind::PreemptTasks, spawns,
       "an operation that may start child tasks must be able to stop them on cancellation or budget exhaustion"},
      {HostEffectKind::PersistMemory, writes, "the memory plane is writable"},
      {HostEffectKind::QueryMemory, reads, "the memory plane is readable"},
      {HostEffectKind::ArchivePageOut, knowledge_enabled,
       "feature_policy.knowledge_enabled exposes a partition that is paged out under budget pressure"},
      {HostEffectKind::EvaluateMilestone, contract_count > 0,
       "verification_contracts declares contracts that must be evaluated"},
  };
  // Rows are checked in table order, and the first required kind the host lacks is refused. Extra
  // supported kinds are accepted, and duplicates are left to validate_host_effect_support.
  for (const Row& r : rows) {
    if (!r.required) continue;
    if (std::find(support.supported.begin(), support.supported.end(), r.kind) == support.supported.end())
      return refuse("host_effect_support does not declare " + std::string(effect_kind_name(r.kind)) + ", but " +
                    std::string(r.reason) + "; a capability the host cannot execute must not be configured on");
  }
  return Ok{};
}

}  // namespace tc::config
