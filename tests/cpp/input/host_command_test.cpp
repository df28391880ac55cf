/*
 * Tests how host commands are read and written: each case text is parsed as content, read by
 * read_host_command, written by write_host_command and printed as canonical JSON, then compared
 * with the expected text. Refusal cases compare the exact message the reader returns. Every round
 * trip also reads the canonical output back and requires a command equal to the first one, so
 * writing must keep everything the reader keeps. Policy patch cases are wrapped in an
 * apply_policy_patch command with a fixed expected_revision before they are read.
 */
#include <gtest/gtest.h>

#include <string>

#include "helpers.hpp"
#include "runtime/kernel/wire/input/host_command.hpp"

namespace tc::input::host_command_test {
namespace {

using testing::canonical;
using testing::content_of;

// Through the command's own reader, as the host_control payload reads it.
std::string from_content(std::string_view text) {
  // This replaces testing::from_content for this file. The parse result is unwrapped with value()
  // and not turned into a "syntax:" message, so every refusal text given here must still be valid
  // JSON, and the message shown comes from read_host_command.
  return testing::outcome(read_host_command(json::parse_content_text(text).value()));
}

// Unwraps both the parse and the read, so only texts expected to read successfully may be passed
// here.
HostCommand command_of(std::string_view text) { return read_host_command(json::parse_content_text(text).value()).value(); }
// Reads the text into a command, writes it back and prints the canonical form, whose object keys
// come out sorted, for example expected_revision, then kind, then patch.
std::string written(std::string_view text) { return canonical(write_host_command(command_of(text))); }

// Each kind: a command as a host may send it, and its canonical form.
TEST(HostCommands, EveryKindWritesCanonicallyAndReadsBack) {
  // The in field is a command as a host may send it, in object form or positional array form; the
  // out field is its canonical text.
  struct Case { std::string_view in, out; };
  // The cases show the normalizations: an empty pending_call_ids and null optional fields are
  // dropped, while empty blocked_on and nodes lists are kept. An integer kind is a variant index,
  // so 1 becomes force_compact and 12 becomes admit_memory_write. The array form
  // ["cancel","deadline",["c1","c2"]] fills reason and then pending_call_ids after the tag. A
  // content_bytes of 4294967295, the largest u32, is accepted.
  const Case cases[] = {
      {R"({"kind":"cancel","reason":"user","pending_call_ids":[]})", R"({"kind":"cancel","reason":"user"})"},
      {R"(["cancel","deadline",["c1","c2"]])", R"({"kind":"cancel","pending_call_ids":["c1","c2"],"reason":"deadline"})"},
      {R"({"kind":1})", R"({"kind":"force_compact"})"},
      {R"({"kind":"update_task","update":{"plan":null,"blocked_on":[]}})", R"({"kind":"update_task","update":{"blocked_on":[]}})"},
      {R"({"kind":"append_workflow_nodes","nodes":[]})", R"({"kind":"append_workflow_nodes","nodes":[]})"},
      {R"({"kind":"append_workflow_nodes","nodes":[["a",["g"]]],"plan":{"run_id":"r","sequence":1,"nodes":[["a",[],"p","executed"]]}})",
       R"({"kind":"append_workflow_nodes","nodes":[{"node_id":"a","task":{"goal":"g"}}],)"
       R"("plan":{"nodes":[{"node_id":"a","prompt_fingerprint":"p","replay":"executed"}],"run_id":"r","sequence":1}})"},
      {R"({"kind":"record_dynamic_workflow_replay","run_id":"r","sequence":0,"node_id":"n","prompt_fingerprint":"p",)"
       R"("status":"s","replay":"executed","result_digest":"d","termination":null})",
       R"({"kind":"record_dynamic_workflow_replay","node_id":"n","prompt_fingerprint":"p","replay":"executed",)"
       R"("result_digest":"d","run_id":"r","sequence":0,"status":"s"})"},
      {R"(["record_dynamic_workflow_replay","r",1,"n","p","s","x","d","t"])",
       R"({"kind":"record_dynamic_workflow_replay","node_id":"n","prompt_fingerprint":"p","replay":"x",)"
       R"("result_digest":"d","run_id":"r","sequence":1,"status":"s","termination":"t"})"},
      {R"({"kind":"complete_dynamic_workflow"})", R"({"kind":"complete_dynamic_workflow"})"},
      {R"({"kind":"apply_capability_patch","patch":{}})", R"({"kind":"apply_capability_patch","patch":{}})"},
      {R"({"kind":"apply_knowledge_mutation","mutation":{"upsert":[{"content":"c","pinned":true}]}})",
       R"({"kind":"apply_knowledge_mutation","mutation":{"upsert":[{"content":"c","pinned":true}]}})"},
      {R"({"kind":"seed_knowledge"})", R"({"kind":"seed_knowledge"})"},
      {R"({"kind":"apply_skill_activation","activate":[["s",2]],"deactivate":["t"]})",
       R"({"activate":[{"lease_turns":2,"name":"s"}],"deactivate":["t"],"kind":"apply_skill_activation"})"},
      {R"({"kind":"apply_policy_patch","expected_revision":"0","patch":{"kind":2,"max_spawn_depth":3}})",
       R"({"expected_revision":"0","kind":"apply_policy_patch","patch":{"kind":"tighten_resource_quota","max_spawn_depth":3}})"},
      {R"({"kind":"update_deadline","deadline_ms":null})", R"({"kind":"update_deadline"})"},
      {R"({"kind":"update_deadline","deadline_ms":"5000"})", R"({"deadline_ms":"5000","kind":"update_deadline"})"},
      {R"({"kind":12,"record_id":"r","name":"n","content_bytes":4294967295})",
       R"({"content_bytes":4294967295,"kind":"admit_memory_write","name":"n","record_id":"r"})"},
  };
  for (const auto& c : cases) {
    auto cmd = command_of(c.in);
    // The output is produced from the command that was read, not from the input text, so the
    // comparison checks the writer's canonical form.
    const std::string out = canonical(write_host_command(cmd));
    EXPECT_EQ(out, c.out) << c.in;
    // Reading the canonical output must give the same command. A dropped empty pending_call_ids
    // must therefore read back equal to an empty list, and a dropped null must read back equal to
    // an absent value.
    EXPECT_EQ(command_of(out), cmd) << c.in;
  }
}

// Checks each live policy patch variant nested inside apply_policy_patch, with its own defaults
// and index tags.
TEST(HostCommands, PolicyPatchesWriteTheirOwnForms) {
  struct Case { std::string_view patch, out; };
  // Kind index 1 reads as replace_governance_policy and index 3 as replace_recovery_policy. The
  // positional signal policy [8,"100",false] fills queue_max, ttl_ms and deadline_escalation in
  // that order. Empty rules and vetoed_tools lists are dropped from the governance policy, but an
  // empty tail_bounds map is kept.
  const Case cases[] = {
      {R"({"kind":"replace_signal_policy","policy":{"queue_max":8}})", R"({"kind":"replace_signal_policy","policy":{"queue_max":8}})"},
      {R"(["replace_signal_policy",[8,"100",false]])",
       R"({"kind":"replace_signal_policy","policy":{"deadline_escalation":false,"queue_max":8,"ttl_ms":"100"}})"},
      {R"({"kind":"replace_governance_policy","policy":{"rules":[],"vetoed_tools":[]}})",
       R"({"kind":"replace_governance_policy","policy":{}})"},
      {R"({"kind":1,"policy":{"default_action":"ask_user","rules":[{"tool_pattern":"*","action":"deny"}],)"
       R"("rate_limits":[{"tool":"t","max_calls":2,"window_ms":"10"}],"constraints":[{"kind":"range","tool":"t","param_path":"p","min_micros":1}],)"
       R"("hide_denied_tools":false}})",
       R"({"kind":"replace_governance_policy","policy":{"constraints":[{"kind":"range","min_micros":1,"param_path":"p","tool":"t"}],)"
       R"("default_action":"ask_user","hide_denied_tools":false,"rate_limits":[{"max_calls":2,"tool":"t","window_ms":"10"}],)"
       R"("rules":[{"action":"deny","tool_pattern":"*"}]}})"},
      {R"({"kind":"tighten_resource_quota","max_spawn_depth":null})", R"({"kind":"tighten_resource_quota"})"},
      {R"({"kind":3,"policy":{"tail_bounds":{}}})", R"({"kind":"replace_recovery_policy","policy":{"tail_bounds":{}}})"},
      {R"({"kind":3,"policy":{"provider_recovery_attempts":2,"tail_bounds":{"soft_bytes":"9"}}})",
       R"({"kind":"replace_recovery_policy","policy":{"provider_recovery_attempts":2,"tail_bounds":{"soft_bytes":"9"}}})"},
  };
  for (const auto& c : cases) {
    // The patch text is placed inside a command with expected_revision "7", so the patch goes
    // through the full host command reader.
    const std::string cmd = std::string(R"({"kind":"apply_policy_patch","expected_revision":"7","patch":)") + std::string(c.patch) + "}";
    const std::string out = written(cmd);
    // The expected text rebuilds the sorted outer object around the patch's canonical form; the
    // patch itself is compared only as its own canonical text.
    EXPECT_EQ(out, std::string(R"({"expected_revision":"7","kind":"apply_policy_patch","patch":)") + std::string(c.out) + "}");
    EXPECT_EQ(command_of(out), command_of(cmd)) << cmd;
  }
}

// Each refusal is checked against the exact message, so changing any reader's wording or its order
// of checks changes these expectations.
TEST(HostCommands, Refusals) {
  struct Case { std::string_view text, expected; };
  // The tag is counted apart from the positional fields: ["cancel"] reports length 0 against the
  // two CancelCommand fields. With 13 variants, kind 13 is out of range. Tags are case-sensitive,
  // so "Cancel" is refused. A null kind is refused, and duplicate keys are refused. deadline_ms
  // must be a decimal string, so the number 5000 is refused. An empty call id is refused, and
  // 4294967296 is one past the u32 range.
  const Case cases[] = {
      {R"(["cancel"])", "invalid length 0, expected struct CancelCommand with 2 elements"},
      {R"(["force_compact",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["update_task",{},1])", "invalid length 2, expected 1 element in sequence"},
      {R"([])", "missing field `kind`"},
      {R"({"kind":13})", "invalid value: integer `13`, expected variant index 0 <= i < 13"},
      {R"({"kind":"Cancel"})",
       "unknown variant `Cancel`, expected one of `cancel`, `force_compact`, `update_task`, `append_workflow_nodes`, "
       "`record_dynamic_workflow_replay`, `complete_dynamic_workflow`, `apply_capability_patch`, `apply_knowledge_mutation`, "
       "`seed_knowledge`, `apply_skill_activation`, `apply_policy_patch`, `update_deadline`, `admit_memory_write`"},
      {R"({"kind":null})", "invalid type: unit value, expected variant identifier"},
      {R"({"kind":"cancel","kind":"cancel","reason":"user"})", "duplicate field `kind`"},
      {R"({"reason":"user"})", "missing field `kind`"},
      {R"("cancel")", "invalid type: string \"cancel\", expected internally tagged enum HostCommand"},
      {R"({"kind":"force_compact","reason":"user"})", "unknown field `reason`, there are no fields"},
      {R"({"kind":"cancel","pending_call_ids":[]})", "missing field `reason`"},
      {R"({"kind":"cancel","reason":"user","reason":"x"})", "duplicate field `reason`"},
      {R"({"kind":"cancel","reason":"user","deadline_ms":"1"})", "unknown field `deadline_ms`, expected `reason` or `pending_call_ids`"},
      {R"({"kind":"cancel","reason":"shutdown"})",
       "unknown variant `shutdown`, expected one of `user`, `deadline`, `lease_lost`, `host_shutdown`"},
      {R"({"kind":"cancel","reason":"user","pending_call_ids":null})", "invalid type: unit value, expected a sequence"},
      {R"({"kind":"cancel","reason":"user","pending_call_ids":[""]})", "wire scalar rejected: call id must not be empty"},
      {R"({"kind":"admit_memory_write","x":1})", "unknown field `x`, expected one of `record_id`, `name`, `content_bytes`"},
      {R"({"kind":"admit_memory_write","record_id":"r","name":"n","content_bytes":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"admit_memory_write","record_id":"r","name":"n","content_bytes":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"admit_memory_write","record_id":"r","name":"n","content_bytes":10.5})",
       "invalid type: floating point `10.5`, expected u32"},
      {R"({"kind":"admit_memory_write","record_id":null,"name":"n","content_bytes":1})", "invalid type: unit value, expected a string"},
      {R"({"kind":"update_deadline","deadline_ms":5000})", "wire scalar rejected: u64 must be a decimal string, got the JSON number 5000"},
      {R"({"kind":"apply_policy_patch","patch":{"kind":2}})", "missing field `expected_revision`"},
      {R"({"kind":"apply_policy_patch","expected_revision":"1","patch":{"kind":2},"x":1})",
       "unknown field `x`, expected `expected_revision` or `patch`"},
      {R"({"kind":"update_task"})", "missing field `update`"},
      {R"({"kind":"update_task","update":{"goal":"g"}})",
       "unknown field `goal`, expected one of `plan`, `current_step`, `progress`, `scratchpad`, `blocked_on`, "
       "`preserved_refs`, `directives`"},
      {R"({"kind":"update_task","update":{"current_step":-1}})", "invalid value: integer `-1`, expected u32"},
      // Nested records of other formats keep their own word for null.
      {R"({"kind":"append_workflow_nodes","nodes":[{"node_id":"a","task":{"goal":"g","criteria":null}}]})",
       "invalid type: null, expected a sequence"},
  };
  // This uses the local from_content, so the messages come from read_host_command.
  for (const auto& c : cases) EXPECT_EQ(from_content(c.text), c.expected) << c.text;
}

// Checks refusals of the live policy patch inside an apply_policy_patch command with
// expected_revision "1".
TEST(LivePolicyPatches, Refusals) {
  struct Case { std::string_view patch, expected; };
  // There are four variants, so index 4 is out of range. A negative kind is reported as the wrong
  // type, not as an out-of-range value. An unknown field's message lists the resource quota
  // fields, which shows that max_workflow_nodes is a u32.
  const Case cases[] = {
      {R"({"kind":4})", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"({"kind":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"kind":"replace"})", "unknown variant `replace`, expected one of `replace_signal_policy`, "
                                "`replace_governance_policy`, `tighten_resource_quota`, `replace_recovery_policy`"},
      {R"({"kind":2,"max_workflow_nodes":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":2,"max_workflow_nodes":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"kind":2,"policy":{}})", "unknown field `policy`, expected one of `max_concurrent_subagents`, "
                                    "`max_total_subagents`, `max_spawn_depth`, `max_workflow_nodes`"},
      {R"({"kind":"replace_signal_policy"})", "missing field `policy`"},
      {R"({"kind":"replace_signal_policy","policy":{"queue_max":1},"reason":"r"})", "unknown field `reason`, expected `policy`"},
      {R"(["replace_signal_policy"])", "invalid length 0, expected struct ReplaceSignalPolicy with 1 element"},
      {R"(["replace_recovery_policy"])", "invalid length 0, expected struct ReplaceRecoveryPolicy with 1 element"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum LivePolicyPatch"},
      {R"(null)", "invalid type: null, expected internally tagged enum LivePolicyPatch"},
  };
  for (const auto& c : cases) {
    const std::string cmd = std::string(R"({"kind":"apply_policy_patch","expected_revision":"1","patch":)") + std::string(c.patch) + "}";
    EXPECT_EQ(from_content(cmd), c.expected) << c.patch;
  }
  // Reading the patch kind directly from the unsigned integer 2 returns index 2.
  EXPECT_EQ(read_live_policy_patch_kind(json::Json::u64(2)).value(), 2u);
}

}  // namespace
}  // namespace tc::input::host_command_test
