/*
 * Implements the governance pipeline: it builds the pipeline from a resolved policy, runs three
 * policy stages (parameter constraints, permission rules, vetoes) plus a rate limit stage, and
 * merges their verdicts by severity in evaluate. refusal_now runs only the policy stages and
 * reports the first deny without touching any state, while evaluate also spends a rate limit slot.
 * Parameter paths are dotted paths resolved as JSON Pointer tokens. The rate limit reads now_ms,
 * so set_time has to run before evaluate in each step.
 */
#include "scheduler/governance/pipeline.hpp"

#include <array>
#include <limits>

#include "json/error.hpp"
#include "json/float_text.hpp"

namespace tc::gov {

TC_VARIANT_MEMBERS_DEFINE(GovernanceVerdict)

namespace {

std::optional<GovernanceVerdict> deny_verdict(std::string reason, DenyStage stage) {
  return GovernanceVerdict{VerdictDeny{std::move(reason), stage}};
}

std::string allowed_list_text(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    // Each value is JSON quoted and the list is bracketed, e.g. ["a", "b"].
    out += json::quote_text(values[i]);
  }
  return out + "]";
}

std::optional<GovernanceVerdict> judge_constraint(const ParameterConstraint& c, const json::Json& arguments) {
  const json::Json* value = resolve_param_path(arguments, c.param_path);
  // Only Required fails on an absent or null value. The enum and range kinds below let an absent
  // or wrongly typed value pass.
  if (std::holds_alternative<RequiredConstraint>(c.kind)) {
    if (!value || value->is_null()) {
      return deny_verdict("parameter '" + c.param_path + "' is required for '" + c.tool + "'", DenyStage::Constraint);
    }
    return std::nullopt;
  }
  if (const auto* e = std::get_if<EnumConstraint>(&c.kind)) {
    // A number or other non-string value passes an enum constraint unchecked.
    if (!value || !value->is_string()) return std::nullopt;
    for (const std::string& allowed : e->values) {
      if (allowed == value->as_string()) return std::nullopt;
    }
    return deny_verdict("parameter '" + c.param_path + "' value '" + value->as_string() + "' not in allowed: " +
                    allowed_list_text(e->values),
                DenyStage::Constraint);
  }
  const auto& r = std::get<RangeConstraint>(c.kind);
  // With min 0 and max 10, a value of 12 fails the max test below. A missing bound is never
  // checked.
  if (!value || !value->is_number()) return std::nullopt;
  double v = value->number_as_f64();
  if (r.min && v < *r.min) {
    return deny_verdict("parameter '" + c.param_path + "' value " + json::message_float_text(v) + " below minimum " +
                    json::message_float_text(*r.min),
                DenyStage::Constraint);
  }
  if (r.max && v > *r.max) {
    return deny_verdict("parameter '" + c.param_path + "' value " + json::message_float_text(v) + " above maximum " +
                    json::message_float_text(*r.max),
                DenyStage::Constraint);
  }
  return std::nullopt;
}

std::optional<GovernanceVerdict> action_verdict(PolicyAction action, std::string_view tool, std::string deny_reason) {
  switch (action) {
    case PolicyAction::Allow: return std::nullopt;
    case PolicyAction::Deny: return deny_verdict(std::move(deny_reason), DenyStage::Permission);
    case PolicyAction::AskUser:
      return GovernanceVerdict{VerdictAskUser{"tool '" + std::string(tool) + "' requires user approval"}};
  }
  // An enumerator outside the three listed falls through to no verdict, which counts as allow.
  return std::nullopt;
}

// oldest + window - now without intermediate overflow, saturating at the u64 maximum; the
// clock may have moved back since the oldest call.
std::uint64_t retry_after(std::uint64_t oldest, std::uint64_t window_ms, std::uint64_t now_ms) {
  // The 128-bit sum cannot overflow. For example, oldest 1000, window 60000 and now 30000 give
  // 31000; a clock at or past the end gives 0.
  unsigned __int128 end = static_cast<unsigned __int128>(oldest) + window_ms;
  if (end <= now_ms) return 0;
  unsigned __int128 wait = end - now_ms;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return wait > kMax ? kMax : static_cast<std::uint64_t>(wait);
}

std::optional<GovernanceVerdict> rate_limit_stage(GovernancePipeline& p, std::string_view tool_name) {
  auto limit_it = p.rate_limits.find(std::string(tool_name));
  ToolRateLimit limit = limit_it != p.rate_limits.end() ? limit_it->second : p.default_rate_limit;
  std::deque<std::uint64_t>& window = p.windows[std::string(tool_name)];
  // The cutoff clamps to 0 while the clock is below the window. Only calls strictly older than the
  // cutoff are dropped: with window 60000 and now 100000 the cutoff is 40000, and a call at 40000
  // still counts.
  std::uint64_t cutoff = limit.window_ms > p.now_ms ? 0 : p.now_ms - limit.window_ms;
  while (!window.empty() && window.front() < cutoff) window.pop_front();
  // A full window waits until its oldest call ages out.
  if (!window.empty() && window.size() >= limit.max_calls) {
    return GovernanceVerdict{VerdictRateLimited{retry_after(window.front(), limit.window_ms, p.now_ms)}};
  }
  // With max_calls 0 the window never gains an entry, so there is no oldest call to time from, and
  // a whole window's wait is reported instead.
  if (window.empty() && limit.max_calls == 0) return GovernanceVerdict{VerdictRateLimited{limit.window_ms}};
  // Only an admitted call is recorded, at the current clock, at the back of the window.
  window.push_back(p.now_ms);
  return std::nullopt;
}

// An array index token: decimal digits, no sign, no leading zero except "0" itself.
std::optional<std::size_t> array_index(std::string_view token) {
  // "0" is accepted, while "07" and "" are rejected.
  if (token.empty() || (token.size() > 1 && token[0] == '0')) return std::nullopt;
  std::size_t n = 0;
  for (char ch : token) {
    if (ch < '0' || ch > '9') return std::nullopt;
    // Before each digit, n must be small enough that n * 10 + 9 still fits in size_t; otherwise
    // the token is rejected.
    if (n > (std::numeric_limits<std::size_t>::max() - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(ch - '0');
  }
  return n;
}

// Two passes in RFC 6901 order, "~1" to "/" before "~0" to "~". So "~01" becomes "~1" and not "/".
std::string unescape_token(std::string_view token) {
  std::string step;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && token[i + 1] == '1') {
      step += '/';
      ++i;
    } else {
      step += token[i];
    }
  }
  std::string out;
  // The second pass turns "~0" into "~" on the text the first pass left.
  for (std::size_t i = 0; i < step.size(); ++i) {
    if (step[i] == '~' && i + 1 < step.size() && step[i + 1] == '0') {
      out += '~';
      ++i;
    } else {
      out += step[i];
    }
  }
  return out;
}

}  // namespace

std::string_view deny_stage_name(DenyStage stage) {
  switch (stage) {
    case DenyStage::Constraint: return "constraint";
    case DenyStage::Permission: return "permission";
    case DenyStage::Veto: return "veto";
  }
  // An enumerator outside the three gets the constraint name.
  return "constraint";
}

std::string_view GovernanceVerdict::kind_name() const {
  static constexpr std::string_view kNames[] = {"allow", "rate_limited", "ask_user", "deny"};
  // The table's order must match the variant's alternative order, because index() selects the
  // name.
  return kNames[index()];
}

GovernancePipeline new_governance_pipeline(PolicyAction default_action) {
  GovernancePipeline p;
  p.default_action = default_action;
  return p;
}

void add_permission_rule(GovernancePipeline& p, std::string pattern, PolicyAction action) {
  p.rules.push_back(PolicyRule{std::move(pattern), action});
}

void block_tool(GovernancePipeline& p, std::string name) { p.vetoed_tools.insert(std::move(name)); }

void set_rate_limit(GovernancePipeline& p, std::string tool_name, std::uint32_t max_calls, std::uint64_t window_ms) {
  p.rate_limits[std::move(tool_name)] = ToolRateLimit{window_ms, max_calls};
}

void require_param(GovernancePipeline& p, std::string tool_name, std::string param_path) {
  p.constraints.push_back(ParameterConstraint{std::move(tool_name), std::move(param_path), RequiredConstraint{}});
}

void allow_param_values(GovernancePipeline& p, std::string tool_name, std::string param_path,
                        std::vector<std::string> allowed_values) {
  p.constraints.push_back(
      ParameterConstraint{std::move(tool_name), std::move(param_path), EnumConstraint{std::move(allowed_values)}});
}

void limit_param_range(GovernancePipeline& p, std::string tool_name, std::string param_path, std::optional<double> min,
                       std::optional<double> max) {
  p.constraints.push_back(ParameterConstraint{std::move(tool_name), std::move(param_path), RangeConstraint{min, max}});
}

void set_time(GovernancePipeline& p, std::uint64_t now_ms) { p.now_ms = now_ms; }

std::optional<GovernancePipeline> build_governance_pipeline(const config::ResolvedGovernancePolicy& policy) {
  // Returning none here means no pipeline exists, so the kernel applies no governance.
  if (policy.default_action == PolicyAction::Allow && !policy.hide_denied_tools && policy.rules.empty() &&
      policy.vetoed_tools.empty() && policy.rate_limits.empty() && policy.constraints.empty()) {
    return std::nullopt;
  }
  GovernancePipeline p = new_governance_pipeline(policy.default_action);
  p.hide_denied_tools = policy.hide_denied_tools;
  // Rules keep their configured order, which matters because check_permission stops at the first
  // match.
  p.rules = policy.rules;
  for (const std::string& tool : policy.vetoed_tools) p.vetoed_tools.insert(tool);
  // set_rate_limit assigns, so a later spec for the same tool replaces an earlier one.
  for (const config::RateLimitSpec& spec : policy.rate_limits) set_rate_limit(p, spec.tool, spec.max_calls, spec.window_ms);
  // Range bounds arrive as integer millionths: for example, 2500000 becomes 2.5.
  auto micros = [](std::optional<std::int64_t> v) -> std::optional<double> {
    if (!v) return std::nullopt;
    return static_cast<double>(*v) / 1000000.0;
  };
  for (const config::ParamConstraint& c : policy.constraints) {
    if (const auto* r = std::get_if<config::RequiredParam>(&c)) {
      require_param(p, r->tool, r->param_path);
    } else if (const auto* e = std::get_if<config::EnumParam>(&c)) {
      allow_param_values(p, e->tool, e->param_path, e->values);
    } else {
      const auto& g = std::get<config::RangeParam>(c);
      limit_param_range(p, g.tool, g.param_path, micros(g.min_micros), micros(g.max_micros));
    }
  }
  return p;
}

bool pattern_matches(std::string_view pattern, std::string_view tool_name) {
  // "*" alone matches everything. The trailing-star test comes before the leading-star test, so
  // "*a*" is a prefix match on "*a" and matches only names beginning "*a".
  if (pattern == "*") return true;
  if (!pattern.empty() && pattern.back() == '*') return tool_name.starts_with(pattern.substr(0, pattern.size() - 1));
  if (!pattern.empty() && pattern.front() == '*') return tool_name.ends_with(pattern.substr(1));
  return pattern == tool_name;
}

const json::Json* resolve_param_path(const json::Json& arguments, std::string_view param_path) {
  // The pointer "/" + path with "." made "/", split at "/" after the leading one.
  std::string pointer(param_path);
  for (char& ch : pointer) {
    if (ch == '.') ch = '/';
  }
  const json::Json* at = &arguments;
  std::size_t start = 0;
  while (true) {
    std::size_t end = pointer.find('/', start);
    // For the last token, npos makes substr take the rest of the pointer.
    std::string token = unescape_token(std::string_view(pointer).substr(start, end == std::string::npos ? end : end - start));
    if (at->is_object()) {
      const json::Json* next = nullptr;
      for (const json::Member& m : at->as_object()) {
        if (m.key == token) next = &m.value;  // the last of repeated keys, as a parsed value keeps it
      }
      at = next;
    } else if (at->is_array()) {
      std::optional<std::size_t> index = array_index(token);
      // A token that is not a valid index, or an index past the end, gives null.
      at = index && *index < at->as_array().size() ? &at->as_array()[*index] : nullptr;
    } else {
      // A scalar with tokens still left to resolve gives null.
      at = nullptr;
    }
    // Null is returned as soon as one step fails; otherwise the value at the last token is
    // returned.
    if (!at || end == std::string::npos) return at;
    start = end + 1;
  }
}

std::optional<GovernanceVerdict> check_permission(const GovernancePipeline& p, std::string_view tool_name) {
  // The first matching rule decides, even when its action is Allow. The default action applies
  // only when no rule matches.
  for (const PolicyRule& rule : p.rules) {
    if (pattern_matches(rule.tool_pattern, tool_name)) {
      return action_verdict(rule.action, tool_name,
                            "tool '" + std::string(tool_name) + "' denied by rule '" + rule.tool_pattern + "'");
    }
  }
  return action_verdict(p.default_action, tool_name, "tool '" + std::string(tool_name) + "' denied by default policy");
}

std::optional<GovernanceVerdict> check_veto(const GovernancePipeline& p, std::string_view tool_name) {
  if (p.vetoed_tools.contains(std::string(tool_name))) {
    return deny_verdict("tool '" + std::string(tool_name) + "' is vetoed", DenyStage::Veto);
  }
  return std::nullopt;
}

namespace {

// The stages that judge a call on policy alone (constraint, permission, veto),
// in pipeline order; none of them consumes anything.
std::array<std::optional<GovernanceVerdict>, 3> policy_stages(const GovernancePipeline& p, std::string_view tool_name,
                                                              const json::Json& arguments) {
  std::array<std::optional<GovernanceVerdict>, 3> stages;
  // Only the first failing constraint for this tool is reported, in the order the constraints were
  // added.
  for (const ParameterConstraint& c : p.constraints) {
    if (c.tool != tool_name) continue;
    if (auto v = judge_constraint(c, arguments)) {
      stages[0] = std::move(v);
      break;
    }
  }
  stages[1] = check_permission(p, tool_name);
  stages[2] = check_veto(p, tool_name);
  return stages;
}

}  // namespace

std::optional<VerdictDeny> refusal_now(const GovernancePipeline& p, std::string_view tool_name, const json::Json& arguments) {
  // Stage order decides which deny is reported: constraint, then permission, then veto. An
  // ask_user verdict from the permission stage is not a refusal here.
  for (auto& stage : policy_stages(p, tool_name, arguments)) {
    if (stage) {
      if (auto* deny = std::get_if<VerdictDeny>(&*stage)) return std::move(*deny);
    }
  }
  return std::nullopt;
}

GovernanceVerdict evaluate(GovernancePipeline& p, std::string_view tool_name, const json::Json& arguments) {
  GovernanceVerdict verdict = VerdictAllow{};
  auto consider = [&verdict](std::optional<GovernanceVerdict>& stage) {
    // Only a strictly higher severity replaces the verdict, so among equals the earlier stage
    // wins. A constraint deny keeps its reason over a veto deny.
    if (stage && stage->severity() > verdict.severity()) verdict = std::move(*stage);
  };
  for (auto& stage : policy_stages(p, tool_name, arguments)) consider(stage);
  // The rate limit stage runs last and only here: it spends a slot.
  auto rate = rate_limit_stage(p, tool_name);
  // Being least severe apart from allow, a rate limited verdict surfaces only when no policy stage
  // asked or denied.
  consider(rate);
  return verdict;
}

}  // namespace tc::gov
