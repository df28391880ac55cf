/*
 * Tests the governance pipeline one stage at a time: rate windows, veto, permission rules matched
 * by pattern, and parameter constraints. Parameter paths resolve through JSON Pointer segments.
 * The tests also check how the stages' verdicts merge and how a pipeline is built from a resolved
 * policy. A pipeline's clock moves only through set_time, and evaluate records calls in per-tool
 * windows that the tests read back.
 */
#include "scheduler/governance/pipeline.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "json/reader.hpp"

namespace tc::gov::governance_test {
namespace {

json::Json args(std::string_view text) { return json::parse_value_text(text).value(); }

// Shorthands for the verdicts, so that each table row compares the whole value, reason text
// included.
GovernanceVerdict deny(std::string reason, DenyStage stage) { return VerdictDeny{std::move(reason), stage}; }
GovernanceVerdict limited(std::uint64_t ms) { return VerdictRateLimited{ms}; }

TEST(GovernanceRateLimit, WindowCountsUpToItsEdge) {
  GovernancePipeline p = new_governance_pipeline(PolicyAction::Allow);
  // Two calls per 1000 ms. A call stays in the window up to and including 1000 ms after it was
  // made. At 900 the wait is 100, and at 1000 it is 0 because the call at 0 still counts. At 1001
  // the call at 0 has left and the call is allowed. At 1002 the wait is 500 + 1000 - 1002 = 498.
  set_rate_limit(p, "t", 2, 1000);
  struct Step {
    std::uint64_t now;
    GovernanceVerdict expected;
  };
  const Step steps[] = {{0, VerdictAllow{}}, {500, VerdictAllow{}}, {900, limited(100)},
                        {1000, limited(0)},  {1001, VerdictAllow{}}, {1002, limited(498)}};
  for (const Step& s : steps) {
    set_time(p, s.now);
    EXPECT_EQ(evaluate(p, "t", json::Json()), s.expected) << "at " << s.now;
  }
  // The refused calls at 900 and 1000 were not recorded.
  EXPECT_EQ(p.windows.at("t"), (std::deque<std::uint64_t>{500, 1001}));
}

TEST(GovernanceRateLimit, ZeroCallsAndSaturatingRetry) {
  GovernancePipeline p = new_governance_pipeline(PolicyAction::Allow);
  set_rate_limit(p, "none", 0, 700);
  // A limit of 0 calls refuses at once, with the whole 700 ms window as the wait.
  EXPECT_EQ(evaluate(p, "none", json::Json()), limited(700));

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  set_rate_limit(p, "once", 1, kMax);
  set_time(p, 10);
  EXPECT_EQ(evaluate(p, "once", json::Json()), GovernanceVerdict{VerdictAllow{}});
  set_time(p, 5);  // the clock moved back
  // The wait would be 10 + kMax - 5, which cannot be represented, so the reported wait is capped
  // at kMax.
  EXPECT_EQ(evaluate(p, "once", json::Json()), limited(kMax));
}

TEST(GovernanceRateLimit, DeniedCallsStillTakeAPlace) {
  GovernancePipeline p = new_governance_pipeline(PolicyAction::Allow);
  set_rate_limit(p, "x", 1, 1000);
  block_tool(p, "x");
  // The veto refuses the call, but the call is still recorded in x's window, as the last check
  // shows.
  EXPECT_EQ(evaluate(p, "x", json::Json()), deny("tool 'x' is vetoed", DenyStage::Veto));
  add_permission_rule(p, "y", PolicyAction::AskUser);
  set_rate_limit(p, "y", 0, 1000);
  // ask_user outranks the rate limit.
  EXPECT_EQ(evaluate(p, "y", json::Json()), GovernanceVerdict{VerdictAskUser{"tool 'y' requires user approval"}});
  EXPECT_EQ(p.windows.at("x").size(), 1u);
}

TEST(GovernancePermission, FirstMatchingRuleDecides) {
  struct Case {
    std::vector<std::pair<std::string, PolicyAction>> rules;
    PolicyAction default_action;
    std::string tool;
    std::optional<GovernanceVerdict> expected;
  };
  // Rules are tried in the order added, and the first match decides; a match that allows yields no
  // verdict. The cases show how patterns match. A lone '*' matches everything, a trailing '*'
  // matches a prefix and a leading '*' matches a suffix. A '*' in the middle is compared
  // literally. An empty pattern matches only the empty name. With no rules the default action
  // decides.
  const Case cases[] = {
      {{{"read_*", PolicyAction::Allow}, {"*", PolicyAction::Deny}}, PolicyAction::Allow, "read_file", std::nullopt},
      {{{"read_*", PolicyAction::Allow}, {"*", PolicyAction::Deny}},
       PolicyAction::Allow,
       "write_file",
       deny("tool 'write_file' denied by rule '*'", DenyStage::Permission)},
      {{{"*", PolicyAction::Deny}, {"read_*", PolicyAction::Allow}},
       PolicyAction::Allow,
       "read_file",
       deny("tool 'read_file' denied by rule '*'", DenyStage::Permission)},
      {{{"*_admin", PolicyAction::Deny}}, PolicyAction::Allow, "db_admin",
       deny("tool 'db_admin' denied by rule '*_admin'", DenyStage::Permission)},
      {{{"a*b", PolicyAction::Deny}}, PolicyAction::Allow, "axb", std::nullopt},
      {{{"a*b", PolicyAction::Deny}}, PolicyAction::Allow, "a*b",
       deny("tool 'a*b' denied by rule 'a*b'", DenyStage::Permission)},
      {{{"*x*", PolicyAction::Deny}}, PolicyAction::Allow, "ax", std::nullopt},  // prefix "*x"
      {{{"", PolicyAction::Deny}}, PolicyAction::Allow, "", deny("tool '' denied by rule ''", DenyStage::Permission)},
      {{}, PolicyAction::Deny, "x", deny("tool 'x' denied by default policy", DenyStage::Permission)},
      {{}, PolicyAction::AskUser, "x", GovernanceVerdict{VerdictAskUser{"tool 'x' requires user approval"}}},
  };
  for (const Case& c : cases) {
    GovernancePipeline p = new_governance_pipeline(c.default_action);
    for (const auto& [pattern, action] : c.rules) add_permission_rule(p, pattern, action);
    EXPECT_EQ(check_permission(p, c.tool), c.expected) << c.tool;
  }
}

TEST(GovernanceConstraints, PathsResolveByJsonPointer) {
  const json::Json a = args(R"({"a":{"b":1,"x/y":2,"m~n":3},"items":[10,20],"":4})");
  struct Case {
    std::string path;
    std::optional<std::string> found;
  };
  // Paths split on '.', and each segment is decoded as a JSON Pointer token, so "~1" stands for
  // '/' and "~0" for '~'. An array index must be plain decimal without a leading zero; "-", an
  // index out of range, and a step into a number all give null. The empty path selects the "" key,
  // not the root.
  const Case cases[] = {{"a.b", "1"},      {"items.0", "10"},  {"items.1", "20"}, {"items.01", std::nullopt},
                        {"items.-", std::nullopt}, {"items.2", std::nullopt}, {"a.x~1y", "2"}, {"a.m~0n", "3"},
                        {"", "4"},         {"a.b.c", std::nullopt}};
  for (const Case& c : cases) {
    const json::Json* v = resolve_param_path(a, c.path);
    if (c.found) {
      ASSERT_NE(v, nullptr) << c.path;
      EXPECT_EQ(json::to_compact_json(*v), *c.found) << c.path;
    } else {
      EXPECT_EQ(v, nullptr) << c.path;
    }
  }
}

TEST(GovernanceConstraints, TextsOfEveryKind) {
  GovernancePipeline p = new_governance_pipeline(PolicyAction::Allow);
  require_param(p, "req", "a.b");
  allow_param_values(p, "enum", "mode", {"r", "w"});
  allow_param_values(p, "empty", "mode", {});
  limit_param_range(p, "range", "n", 5.0, 10.0);
  struct Case {
    std::string tool;
    std::string arguments;
    GovernanceVerdict expected;
  };
  // A required parameter fails when its value is null, when it is missing, or when the arguments
  // are not an object; false and "" both satisfy it. The enum and range checks pass values of the
  // wrong type and absent parameters. An empty allowed list refuses every string. Range bounds are
  // inclusive and print without a trailing ".0".
  const Case cases[] = {
      {"req", R"({"a":{"b":null}})", deny("parameter 'a.b' is required for 'req'", DenyStage::Constraint)},
      {"req", R"({"a":{}})", deny("parameter 'a.b' is required for 'req'", DenyStage::Constraint)},
      {"req", R"([1,2])", deny("parameter 'a.b' is required for 'req'", DenyStage::Constraint)},
      {"req", R"({"a":{"b":false}})", VerdictAllow{}},
      {"req", R"({"a":{"b":""}})", VerdictAllow{}},
      {"enum", R"({"mode":"x"})", deny(R"(parameter 'mode' value 'x' not in allowed: ["r", "w"])", DenyStage::Constraint)},
      {"enum", R"({"mode":1})", VerdictAllow{}},
      {"enum", R"({})", VerdictAllow{}},
      {"empty", R"({"mode":"r"})", deny("parameter 'mode' value 'r' not in allowed: []", DenyStage::Constraint)},
      {"range", R"({"n":4.999})", deny("parameter 'n' value 4.999 below minimum 5", DenyStage::Constraint)},
      {"range", R"({"n":5})", VerdictAllow{}},
      {"range", R"({"n":10.5})", deny("parameter 'n' value 10.5 above maximum 10", DenyStage::Constraint)},
      {"range", R"({"n":"5"})", VerdictAllow{}},
  };
  for (const Case& c : cases) EXPECT_EQ(evaluate(p, c.tool, args(c.arguments)), c.expected) << c.arguments;
}

TEST(GovernanceMerge, EarlierStageWinsAmongDenials) {
  GovernancePipeline p = new_governance_pipeline(PolicyAction::Allow);
  block_tool(p, "t");
  require_param(p, "t", "q");
  add_permission_rule(p, "t", PolicyAction::Deny);
  // The tool is vetoed, constrained and denied by a rule all at once. The constraint's denial is
  // reported first, and once q is present the permission denial is reported. The veto is never
  // reported while either of these applies.
  EXPECT_EQ(evaluate(p, "t", args("{}")), deny("parameter 'q' is required for 't'", DenyStage::Constraint));
  EXPECT_EQ(evaluate(p, "t", args(R"({"q":1})")), deny("tool 't' denied by rule 't'", DenyStage::Permission));
}

TEST(GovernanceBuild, TrivialPolicyBuildsNothing) {
  config::ResolvedGovernancePolicy policy;
  // A default policy builds no pipeline at all; adding one constraint is enough to build one.
  EXPECT_FALSE(build_governance_pipeline(policy));
  policy.constraints.push_back(config::RangeParam{"t", "n", 1500000, std::nullopt});
  // Duplicate rate limits for a tool keep the later entry, which is stored as ToolRateLimit{20,
  // 3}, window ms first. Tools without an entry get 60 calls per 60000 ms.
  policy.rate_limits = {{"t", 1, 10}, {"t", 3, 20}};
  std::optional<GovernancePipeline> p = build_governance_pipeline(policy);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->rate_limits.at("t"), (ToolRateLimit{20, 3}));
  EXPECT_EQ(p->default_rate_limit, (ToolRateLimit{60000, 60}));
  // The range minimum in the policy is scaled down by a million, so 1500000 becomes 1.5.
  EXPECT_EQ(evaluate(*p, "t", args(R"({"n":1})")), deny("parameter 'n' value 1 below minimum 1.5", DenyStage::Constraint));
}

}  // namespace
}  // namespace tc::gov::governance_test
