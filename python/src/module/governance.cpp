/*
 * Binds the kernel's governance pipeline as the Python class Governance. Construction stores
 * default_action, and finish_governance then checks it and builds the pipeline; every method here
 * dereferences `pipeline` and so depends on finish having succeeded. Rule methods forward their
 * arguments to the matching kernel setters. evaluate parses the argument JSON, asks the pipeline,
 * and python_verdict flattens the kernel's variant verdict into kind, reason and retry_after_ms.
 */
#include "module/governance.hpp"

#include <algorithm>

#include "binding/function.hpp"
#include "json/error.hpp"
#include "json/reader.hpp"
#include "runtime/kernel/wire/config/codecs.hpp"

namespace tc::py {

namespace {

// A word other than the three actions is refused: read as allow, a misspelled deny would
// open every tool.
PyResult<gov::PolicyAction> action_argument(const std::string& text) {
  // The match is exact string equality, so "Deny" is refused just like any misspelling.
  // json::quote_text makes the offending text visible in the message.
  if (std::optional<gov::PolicyAction> action = policy_action_from(text)) return *action;
  return raise(PyExc_ValueError, "unknown governance action " + json::quote_text(text) +
                                     "; the actions are \"allow\", \"deny\" and \"ask_user\"");
}

PyStatus finish_governance(Governance& g) {
  // On an unknown word this returns before any pipeline exists, so no Governance with a null
  // pipeline is handed back as finished.
  TC_TRY_ASSIGN(gov::PolicyAction action, action_argument(g.default_action));
  // The pipeline returned by value is moved into a heap object owned by this Governance.
  g.pipeline = std::make_unique<gov::GovernancePipeline>(gov::new_governance_pipeline(action));
  return tc::Ok{};
}

// Both values are only stored on the object; nothing in this file passes them to the pipeline.
PyResult<tc::Ok> set_identity(Governance& g, std::string agent_id, std::string session_id) {
  g.agent_id = std::move(agent_id);
  g.session_id = std::move(session_id);
  return tc::Ok{};
}

PyResult<tc::Ok> add_permission_rule(Governance& g, std::string pattern, std::string action) {
  // Uses the same check as default_action, so a bad rule action raises before any rule is added.
  TC_TRY_ASSIGN(gov::PolicyAction checked, action_argument(action));
  gov::add_permission_rule(*g.pipeline, std::move(pattern), checked);
  return tc::Ok{};
}

PyResult<tc::Ok> block_tool(Governance& g, std::string name) {
  gov::block_tool(*g.pipeline, std::move(name));
  return tc::Ok{};
}

PyResult<tc::Ok> set_rate_limit(Governance& g, std::string tool_name, std::uint32_t max_calls, std::uint64_t window_ms) {
  gov::set_rate_limit(*g.pipeline, std::move(tool_name), max_calls, window_ms);
  return tc::Ok{};
}

PyResult<tc::Ok> require_param(Governance& g, std::string tool_name, std::string param_path) {
  gov::require_param(*g.pipeline, std::move(tool_name), std::move(param_path));
  return tc::Ok{};
}

PyResult<tc::Ok> allow_param_values(Governance& g, std::string tool_name, std::string param_path,
                                    std::vector<std::string> allowed_values) {
  gov::allow_param_values(*g.pipeline, std::move(tool_name), std::move(param_path), std::move(allowed_values));
  return tc::Ok{};
}

// Either bound may be omitted (None in the signature) and is passed on as an empty optional.
PyResult<tc::Ok> limit_param_range(Governance& g, std::string tool_name, std::string param_path,
                                   std::optional<double> min, std::optional<double> max) {
  gov::limit_param_range(*g.pipeline, std::move(tool_name), std::move(param_path), min, max);
  return tc::Ok{};
}

// The host pushes the current time; no clock is read in this file.
PyResult<tc::Ok> set_time(Governance& g, std::uint64_t now_ms) {
  gov::set_time(*g.pipeline, now_ms);
  return tc::Ok{};
}

PyResult<GovernanceVerdict> evaluate(Governance& g, std::string tool_name, std::string args_json) {
  // Arguments are parsed before the pipeline is consulted. A parse failure yields a deny verdict
  // rather than a Python exception.
  auto arguments = json::parse_value_text(args_json);
  if (!arguments) {
    // Not run, so the rate limit does not count the call.
    return GovernanceVerdict{"deny", "tool arguments are not valid JSON: " + arguments.error().to_string(), std::nullopt};
  }
  return python_verdict(gov::evaluate(*g.pipeline, tool_name, arguments.value()));
}

}  // namespace

// The position of a name in the codec's table is taken as the enum value. For example, a match at
// index 1 is cast to the action whose value is 1, so the table order must follow the enum.
std::optional<gov::PolicyAction> policy_action_from(const std::string& text) {
  // The configuration's own words for a policy action.
  const auto& words = json::EnumSpec<gov::PolicyAction>::names;
  const auto at = std::find(words.begin(), words.end(), text);
  if (at == words.end()) return std::nullopt;
  return static_cast<gov::PolicyAction>(at - words.begin());
}

GovernanceVerdict python_verdict(const gov::GovernanceVerdict& verdict) {
  GovernanceVerdict out;
  out.kind = std::string(verdict.kind_name());
  // The verdict holds one alternative, so at most one branch fills a field; an allow verdict
  // leaves reason and retry_after_ms empty.
  if (const auto* d = std::get_if<gov::VerdictDeny>(&verdict)) out.reason = d->reason;
  if (const auto* a = std::get_if<gov::VerdictAskUser>(&verdict)) out.reason = a->reason;
  if (const auto* r = std::get_if<gov::VerdictRateLimited>(&verdict)) {
    // Converted to double so Python sees a float; this is exact up to 2^53 milliseconds.
    out.retry_after_ms = static_cast<double>(r->retry_after_ms);
  }
  return out;
}

const ClassSpec<GovernanceVerdict>& GovernanceVerdict::py_class() {
  using C = GovernanceVerdict;
  static const ClassSpec<C> spec{
      .name = "GovernanceVerdict",
      .fields =
          {
              field<&C::kind>("kind", {.read_only = true}),
              field<&C::reason>("reason", {.read_only = true}),
              field<&C::retry_after_ms>("retry_after_ms", {.read_only = true}),
          },
      .repr = [](const C& v) { return "GovernanceVerdict(kind=" + json::quote_text(v.kind) + ")"; },
  };
  return spec;
}

const ClassSpec<Governance>& Governance::py_class() {
  using C = Governance;
  // default_action is a hidden field filled from the constructor argument and read by
  // finish_governance.
  static const ClassSpec<C> spec{
      .name = "Governance",
      .signature = "(default_action=\"allow\")",
      .fields = {field<&C::default_action>("default_action", {.hidden = true})},
      .methods =
          {
              method<"set_identity", "(agent_id, session_id)", &set_identity>(),
              method<"add_permission_rule", "(pattern, action)", &add_permission_rule>(),
              method<"block_tool", "(name)", &block_tool>(),
              method<"set_rate_limit", "(tool_name, max_calls, window_ms)", &set_rate_limit>(),
              method<"require_param", "(tool_name, param_path)", &require_param>(),
              method<"allow_param_values", "(tool_name, param_path, allowed_values)", &allow_param_values>(),
              method<"limit_param_range", "(tool_name, param_path, min=None, max=None)", &limit_param_range>(),
              method<"set_time", "(now_ms)", &set_time>(),
              method<"evaluate", "(tool_name, args_json)", &evaluate>(),
          },
      .finish = &finish_governance,
  };
  return spec;
}

}  // namespace tc::py
