/*
 * Drives live policy patches against a resolved operation config. read_patch parses the text into
 * a content tree and reads a LivePolicyPatch from it. Live keeps a config and its revision
 * counter, and sends each patch through apply_policy_patch. Refusals must leave both untouched;
 * successes must return the new revision. The cases cover the revision check, tighten-only quotas,
 * validation after merging, the host-support rule for ask_user, the reader's errors, and the input
 * forms written for the journal.
 */
#include <gtest/gtest.h>

#include "config/config_fixture.hpp"
#include "runtime/kernel/wire/input/live_patch.hpp"

namespace tc::config::patch_test {
namespace {

using namespace testing;

// Returns the reader's error instead of failing, so tests can compare messages. The text itself
// must be valid JSON, because the parse result is unwrapped with value().
json::Read<input::LivePolicyPatch> read_patch(std::string_view text) {
  json::Json content = json::parse_content_text(text).value();
  json::TreeSource src(content, json::Family::Content);
  input::LivePolicyPatch out;
  TC_TRY(input::read_live_policy_patch(src, out));
  return out;
}

// Unwraps the read, so it is only for patch texts that are known to be well formed.
input::LivePolicyPatch patch(std::string_view text) { return read_patch(text).value(); }

struct Live {
  ResolvedOperationConfig config;
  // A freshly resolved config starts at revision 0, so the first patch must expect 0.
  std::uint64_t revision = 0;
  // The refusal's message or "ok"; on refusal, asserts that nothing changed.
  std::string apply(std::uint64_t expected, std::string_view patch_text) {
    // Snapshots are taken before applying so a refusal can be checked to have changed neither the
    // config nor the revision.
    const ResolvedOperationConfig before = config;
    const std::uint64_t rev_before = revision;
    auto r = input::apply_policy_patch(config, revision, input::ApplyPolicyPatchCommand{expected, patch(patch_text)});
    if (r) {
      // On success the returned value must equal the revision now stored.
      EXPECT_EQ(*r, revision);
      return "ok";
    }
    EXPECT_EQ(config, before);
    EXPECT_EQ(revision, rev_before);
    return r.error().message;
  }
};

// The default host support lists spawn_tasks and preempt_tasks but not request_approval, so any
// governance patch that can yield ask_user is refused here.
Live live(std::string_view members = "", std::string_view supported = R"("call_provider","spawn_tasks","preempt_tasks")") {
  return Live{resolve_text(doc(members, supported)).value(), 0};
}

// Applies quota patches in sequence to show the revision check, the tighten-only rule and
// saturation at the top of the u64 range.
TEST(LivePolicyPatches, RevisionIsCheckedFirstAndAdvancesByOne) {
  Live l = live(R"("resource_quota":{"max_concurrent_subagents":8})");
  EXPECT_EQ(l.apply(0, R"({"kind":"tighten_resource_quota","max_concurrent_subagents":8})"), "ok");
  EXPECT_EQ(l.revision, 1u);
  // An empty tighten is valid in itself, yet it is refused because expected 0 no longer matches
  // revision 1; the revision is checked before the patch content.
  EXPECT_EQ(l.apply(0, R"({"kind":"tighten_resource_quota"})"),
            "policy revision mismatch: patch expects 0, the operation is at 1; re-read the policy and rebase the patch");
  // 8 to 9 raises the concurrent cap. The refusal leaves the revision at 1, which is why the next
  // call still expects 1.
  EXPECT_EQ(l.apply(1, R"({"kind":"tighten_resource_quota","max_concurrent_subagents":9})"),
            "policy patch raises max_concurrent_subagents from 8 to 9; a live quota change may only tighten \xE2\x80\x94 "
            "growing one is a reservation fact and needs its own contract");
  // The starting config sets no max_total_subagents, and adding one at 100 is accepted as a
  // tightening.
  EXPECT_EQ(l.apply(1, R"({"kind":"tighten_resource_quota","max_total_subagents":100})"), "ok");
  EXPECT_EQ(l.config.resource_quota.max_total_subagents, 100u);
  // The revision saturates at the largest u64.
  l.revision = UINT64_MAX;
  // Applying at UINT64_MAX succeeds and the revision stays UINT64_MAX instead of wrapping to 0.
  EXPECT_EQ(l.apply(UINT64_MAX, R"({"kind":"tighten_resource_quota"})"), "ok");
  EXPECT_EQ(l.revision, UINT64_MAX);
}

// Each patch here is refused, so both are applied at revision 0.
TEST(LivePolicyPatches, QuotaTighteningIsThenValidated) {
  Live l = live(R"("resource_quota":{"max_concurrent_subagents":4,"max_total_subagents":10})");
  // Lowering max_total_subagents to 2 is itself a tightening, but the merged quota then fails the
  // same cross-field check that resolution applies (concurrent 4 above total 2).
  EXPECT_EQ(l.apply(0, R"({"kind":"tighten_resource_quota","max_total_subagents":2})"),
            "resource_quota.max_concurrent_subagents (4) exceeds max_total_subagents (2); the concurrent cap can never "
            "be reached");
  EXPECT_EQ(l.apply(0, R"({"kind":"tighten_resource_quota","max_spawn_depth":0})"),
            "resource_quota.max_spawn_depth must be positive; omit it for no depth cap");
}

// The starting config sets a governance_rules bound of 2 and declares request_approval, so only
// the policy rules decide the outcomes below.
TEST(LivePolicyPatches, SignalGovernanceAndRecovery) {
  Live l = live(R"("signal_policy":{"queue_max":4,"ttl_ms":"100","deadline_escalation":true},)"
                R"("governance_policy":{"default_action":"deny","hide_denied_tools":true},)"
                R"("kernel_limits":{"collection_limits":{"governance_rules":2}})",
                R"("call_provider","spawn_tasks","preempt_tasks","request_approval")");
  EXPECT_EQ(l.apply(0, R"({"kind":"replace_signal_policy","policy":{"queue_max":0,"ttl_ms":"0"}})"),
            "signal_policy.queue_max must be positive");
  // The signal replacement leaves ttl_ms out, so it becomes none. The last field keeps the true
  // that the starting config set; resolving queue_max alone from defaults gives false there.
  EXPECT_EQ(l.apply(0, R"({"kind":"replace_signal_policy","policy":{"queue_max":5}})"), "ok");
  EXPECT_EQ(l.config.signal_policy, (ResolvedSignalPolicy{5, std::nullopt, true}));

  EXPECT_EQ(l.apply(1, R"({"kind":"replace_governance_policy","policy":{"rules":[["",  "allow"]]}})"),
            "governance rule tool_pattern must not be empty");
  // A numeric kind selects the variant by index: 1 is replace_governance_policy. Two rules plus
  // one constraint count 3, which is above the bound of 2.
  EXPECT_EQ(l.apply(1, R"({"kind":1,"policy":{"rules":[["a","allow"],["b","allow"]],"constraints":[["required","t","p"]]}})"),
            "governance policy declares 3 rules/limits/constraints; the resolved governance_rules bound is 2");
  // default_action and hide_denied_tools are absent from this patch, and both keep their live
  // values. Initial resolution instead resets a missing hide flag to false.
  EXPECT_EQ(l.apply(1, R"({"kind":"replace_governance_policy","policy":{"vetoed_tools":["x"]}})"), "ok");
  EXPECT_EQ(l.config.governance_policy.default_action, PolicyAction::Deny);
  EXPECT_TRUE(l.config.governance_policy.hide_denied_tools);
  EXPECT_EQ(l.config.governance_policy.vetoed_tools, std::vector<std::string>{"x"});

  // tail_bounds is refused even when it is empty: its mere presence is refused.
  EXPECT_EQ(l.apply(2, R"({"kind":"replace_recovery_policy","policy":{"tail_bounds":{}}})"),
            "recovery_policy.tail_bounds is boot-only: it is frozen in the genesis record and cannot be patched live");
  EXPECT_EQ(l.apply(2, R"({"kind":"replace_recovery_policy","policy":{"provider_recovery_attempts":17}})"),
            "recovery_policy.provider_recovery_attempts is 17; the bound is 16");
  // The bound of 16 is inclusive. provider_recovery_attempts keeps its value of 1.
  EXPECT_EQ(l.apply(2, R"({"kind":"replace_recovery_policy","policy":{"output_recovery_attempts":16}})"), "ok");
  EXPECT_EQ(l.config.recovery_policy.provider_recovery_attempts, 1);
  EXPECT_EQ(l.config.recovery_policy.output_recovery_attempts, 16);
  EXPECT_EQ(l.apply(3, R"({"kind":"replace_recovery_policy","policy":{}})"), "ok");
  // Four patches succeeded (signal, governance, and two recovery), so the revision is at 4.
  EXPECT_EQ(l.revision, 4u);
}

// Each policy is applied twice, once to a host without request_approval and once to a host with
// it. A new Live is built each time, so the expected revision is always 0.
TEST(LivePolicyPatches, AGovernancePatchThatCanAskTheUserNeedsRequestApproval) {
  const std::string refused =
      "host_effect_support does not declare request_approval, but governance_policy can return ask_user; a "
      "capability the host cannot execute must not be configured on";
  struct Case {
    std::string_view policy;
    bool asks;
  };
  // An ask_user default or an ask_user rule can return ask_user. A deny default with only allow
  // rules cannot.
  const Case cases[] = {
      {R"({"default_action":"ask_user"})", true},
      {R"({"rules":[["pay_*","ask_user"]]})", true},
      {R"({"default_action":"deny","rules":[["read","allow"]]})", false},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"kind":"replace_governance_policy","policy":)") + std::string(c.policy) + "}";
    Live without = live();
    EXPECT_EQ(without.apply(0, text), c.asks ? refused : "ok") << c.policy;
    Live with = live("", R"("call_provider","request_approval")");
    EXPECT_EQ(with.apply(0, text), "ok") << c.policy;
  }
  // A live ask_user default survives a patch that leaves default_action out, and the host still
  // declares request_approval for it.
  Live asking = live(R"("governance_policy":{"default_action":"ask_user"})", R"("call_provider","request_approval")");
  // The patch leaves default_action out, and the live ask_user survives. The host declares
  // request_approval, so the patch is accepted.
  EXPECT_EQ(asking.apply(0, R"({"kind":"replace_governance_policy","policy":{"vetoed_tools":["x"]}})"), "ok");
  EXPECT_EQ(asking.config.governance_policy.default_action, PolicyAction::AskUser);
}

TEST(LivePolicyPatches, PatchReadingAndNames) {
  // Turns a read into "ok" or the reader's message, so reader errors can be compared directly.
  auto read = [](std::string_view text) {
    auto r = read_patch(text);
    return r ? std::string("ok") : r.error().message;
  };
  // The list of variants follows index order, which the index lookups below confirm for 2 and 3.
  EXPECT_EQ(read(R"({"kind":"widen_quota"})"),
            "unknown variant `widen_quota`, expected one of `replace_signal_policy`, `replace_governance_policy`, "
            "`tighten_resource_quota`, `replace_recovery_policy`");
  EXPECT_EQ(read(R"({"kind":"replace_signal_policy"})"), "missing field `policy`");
  // Array form puts the tag first and then the fields. Here no field follows, while one is
  // expected.
  EXPECT_EQ(read(R"(["replace_recovery_policy"])"), "invalid length 0, expected struct ReplaceRecoveryPolicy with 1 element");
  // Valid indices are 0 to 3, so 4 is out of range.
  EXPECT_EQ(read(R"({"kind":4})"), "invalid value: integer `4`, expected variant index 0 <= i < 4");
  EXPECT_EQ(read("5"), "invalid type: integer `5`, expected internally tagged enum LivePolicyPatch");
  EXPECT_EQ(input::identify_live_policy_patch("tighten_resource_quota").value(), 2u);
  EXPECT_EQ(input::identify_live_policy_patch_bytes("replace_recovery_policy").value(), 3u);
  // The tighten patch reports "resource_quota". The signal patch reports "signal" rather than
  // "signal_policy".
  EXPECT_EQ(input::patched_policy_name(patch(R"({"kind":"tighten_resource_quota"})")), "resource_quota");
  // Here the policy is read in array form with a single element.
  EXPECT_EQ(input::patched_policy_name(patch(R"({"kind":"replace_signal_policy","policy":[1]})")), "signal");
}

TEST(LivePolicyPatches, InputFormsWrittenForTheJournal) {
  // The rule is given in array form and the range constraint has a null min_micros.
  auto g = read_governance_policy(json::parse_content_text(
      R"({"hide_denied_tools":false,"rules":[["a","ask_user"]],"constraints":[["range","t","p",null,3]]})").value()).value();
  // The written input form uses object form with sorted keys. It drops the null min_micros but
  // keeps a hide_denied_tools that was given as false.
  EXPECT_EQ(canonical(write_governance_policy_input(g)),
            R"({"constraints":[{"kind":"range","max_micros":3,"param_path":"p","tool":"t"}],"hide_denied_tools":false,)"
            R"("rules":[{"action":"ask_user","tool_pattern":"a"}]})");
  // A default policy writes as an empty object, so nothing unset is written.
  EXPECT_EQ(canonical(write_governance_policy_input(GovernancePolicy{})), "{}");
  auto r = read_recovery_policy(json::parse_content_text(R"({"output_recovery_attempts":2,"tail_bounds":{"hard_bytes":"9"}})").value()).value();
  // Only the given recovery fields are written back. hard_bytes stays a decimal string.
  EXPECT_EQ(canonical(write_recovery_policy_input(r)), R"({"output_recovery_attempts":2,"tail_bounds":{"hard_bytes":"9"}})");
  // The written input form reads back equal.
  EXPECT_EQ(read_governance_policy(json::parse_content_text(canonical(write_governance_policy_input(g))).value()).value(), g);
}

}  // namespace
}  // namespace tc::config::patch_test
