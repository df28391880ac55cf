/*
 * Tests the readers and writers of the records nested inside host commands: skill activations,
 * knowledge entries and mutations, capability grants and patches, dynamic workflow plans, task
 * updates and cancel reasons, along with the writers of id fields. Normalization is shown through
 * rewritten, which reads content and prints the canonical value. Refusals are shown through
 * from_content, which returns "ok" or the exact refusal text. Cancel reasons are also read from
 * parsed values, to show where the two readers differ. Cancel command digests are compared with
 * digests of their canonical text.
 */
#include <gtest/gtest.h>

#include <string>

#include "helpers.hpp"
#include "runtime/kernel/wire/effect/cancel.hpp"
#include "runtime/kernel/wire/effect/ids.hpp"
#include "runtime/kernel/wire/input/capability_patch.hpp"
#include "runtime/kernel/wire/input/knowledge.hpp"
#include "runtime/kernel/wire/input/task_update.hpp"
#include "runtime/kernel/wire/input/workflow_plan.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace tc::input::payload_test {
namespace {

using testing::canonical;
using testing::content_of;
using testing::from_content;
using testing::rewritten;

TEST(KnowledgeAndSkills, ReadAndNormalize) {
  // A null lease_turns is dropped as if absent, and the positional form ["u",3] fills name and
  // then lease_turns.
  EXPECT_EQ(rewritten<std::vector<SkillActivation>>(R"([{"name":"s"},{"name":"t","lease_turns":null},["u",3]])"),
            R"([{"name":"s"},{"name":"t"},{"lease_turns":3,"name":"u"}])");
  // The positional order is content, key, tokens, pinned. Null key and tokens and a false pinned
  // are all dropped, while a true pinned and tokens 12 are kept.
  EXPECT_EQ(rewritten<std::vector<KnowledgeEntry>>(R"([{"content":"c","key":null,"tokens":null,"pinned":false},["d",null,12,true]])"),
            R"([{"content":"c"},{"content":"d","pinned":true,"tokens":12}])");
  EXPECT_EQ(rewritten<KnowledgeMutation>(R"({})"), "{}");
  // Repeated keys in remove are kept as given and written in order, not merged.
  EXPECT_EQ(rewritten<KnowledgeMutation>(R"({"remove":["k","k"]})"), R"({"remove":["k","k"]})");
  json::Json obj = json::Json::object();
  // Writing an empty entry list still emits the key with an empty array rather than leaving it
  // out.
  write_knowledge_entry_list_field(obj, "entries", {});
  EXPECT_EQ(canonical(obj), R"({"entries":[]})");

  struct Case { std::string_view text, expected; };
  // A lease of 2.0 is refused as a float even though its value is whole, and a whole list given
  // where a sequence of records is expected is refused as a map.
  const Case activations[] = {
      {R"([{"name":"s","lease_turns":4294967296}])", "invalid value: integer `4294967296`, expected u32"},
      {R"([{"name":"s","lease_turns":-1}])", "invalid value: integer `-1`, expected u32"},
      {R"([{"name":"s","lease_turns":2.0}])", "invalid type: floating point `2.0`, expected u32"},
      {R"([[]])", "invalid length 0, expected struct SkillActivation with 2 elements"},
      {R"([["s",5,1]])", "invalid length 3, expected 2 elements in sequence"},
      {R"([{"name":"s","name":"t"}])", "duplicate field `name`"},
      {R"([{"name":"s","ttl":1}])", "unknown field `ttl`, expected `name` or `lease_turns`"},
      {R"({"name":"s"})", "invalid type: map, expected a sequence"},
      {R"(["s"])", "invalid type: string \"s\", expected struct SkillActivation"},
  };
  for (const auto& c : activations) EXPECT_EQ(from_content<std::vector<SkillActivation>>(c.text), c.expected) << c.text;
  const Case entries[] = {
      {R"([{"content":"c","pinned":null}])", "invalid type: null, expected a boolean"},
      {R"([{"key":"k"}])", "missing field `content`"},
      {R"([{"content":"c","x":1}])", "unknown field `x`, expected one of `content`, `key`, `tokens`, `pinned`"},
      {R"([{"content":"c"},{"content":1}])", "invalid type: integer `1`, expected a string"},
      {R"([[]])", "invalid length 0, expected struct KnowledgeEntry with 4 elements"},
  };
  for (const auto& c : entries) EXPECT_EQ(from_content<std::vector<KnowledgeEntry>>(c.text), c.expected) << c.text;
  // A null upsert is refused even though an empty mutation reads and writes as {}.
  EXPECT_EQ(from_content<KnowledgeMutation>(R"({"upsert":null})"), "invalid type: null, expected a sequence");
  EXPECT_EQ(from_content<KnowledgeMutation>(R"({"drop":[]})"), "unknown field `drop`, expected `upsert` or `remove`");
  // The result 1 matches lease_turns being the second of the two fields named in the unknown-field
  // message above.
  EXPECT_EQ(identify_skill_activation_field_bytes("lease_turns").value(), 1u);
}

TEST(CapabilityPatches, ReadAndNormalize) {
  // A grant kind may be a plain string, a single-key map with a null value, or a single-key map
  // with an empty map value. The positional form is kind, id, description.
  auto grants = content_of<std::vector<CapabilityGrant>>(
      R"([{"kind":"tool","id":"t","description":null},{"kind":{"skill":null},"id":"s"},["memory","m","d"],{"id":"k","kind":{"agent":{}}}])");
  json::Json obj = json::Json::object();
  write_capability_grant_list_field(obj, "capabilities", grants);
  // Every kind form is written back as a plain string, and a null description is dropped.
  EXPECT_EQ(canonical(obj), R"({"capabilities":[{"id":"t","kind":"tool"},{"id":"s","kind":"skill"},)"
                            R"({"description":"d","id":"m","kind":"memory"},{"id":"k","kind":"agent"}]})");
  EXPECT_EQ(canonical(write_capability_patch(content_of<CapabilityPatch>("{}"))), "{}");
  // Unmount entries accept the positional form [kind, id] and are written as objects.
  EXPECT_EQ(canonical(write_capability_patch(content_of<CapabilityPatch>(R"({"unmount":[["command","c"]]})"))),
            R"({"unmount":[{"id":"c","kind":"command"}]})");

  struct Case { std::string_view text, expected; };
  const Case cases[] = {
      {R"({"mount":[{"kind":"Tool","id":"t"}]})",
       "unknown variant `Tool`, expected one of `tool`, `skill`, `memory`, `knowledge`, `mcp_server`, `command`, `agent`"},
      {R"({"mount":[{"kind":3,"id":"t"}]})", "invalid type: integer `3`, expected string or map"},
      {R"({"mount":[{"kind":{"tool":null,"skill":null},"id":"t"}]})", "invalid value: map, expected map with a single key"},
      {R"({"mount":[{"kind":{"tool":true},"id":"t"}]})", "invalid type: boolean `true`, expected unit"},
      {R"({"mount":[{"kind":"tool"}]})", "missing field `id`"},
      {R"({"mount":[["tool"]]})", "invalid length 1, expected struct CapabilityGrant with 3 elements"},
      {R"({"unmount":[["tool","t","x"]]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"unmount":null})", "invalid type: null, expected a sequence"},
      {R"({"mount":[{"kind":"tool","id":"t","scope":1}]})", "unknown field `scope`, expected one of `kind`, `id`, `description`"},
      {R"({"unmount":[{"kind":"tool","id":"t","x":1}]})", "unknown field `x`, expected `kind` or `id`"},
      {R"(5)", "invalid type: integer `5`, expected struct CapabilityPatch"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_content<CapabilityPatch>(c.text), c.expected) << c.text;
}

TEST(DynamicWorkflowPlans, ReadAndNormalize) {
  // The empty nodes list is kept, and keys are written sorted.
  EXPECT_EQ(rewritten<DynamicWorkflowPlan>(R"({"run_id":"r","sequence":0,"nodes":[]})"), R"({"nodes":[],"run_id":"r","sequence":0})");
  // The positional plan is run_id, sequence, nodes; a positional node is node_id, depends_on,
  // prompt_fingerprint, replay. Duplicate depends_on entries, an empty fingerprint and a replay
  // value of "x" are all accepted. Node b, given without depends_on, is written without it.
  EXPECT_EQ(rewritten<DynamicWorkflowPlan>(R"(["r",2,[{"node_id":"b","prompt_fingerprint":"p","replay":"executed"},["a",["b","b"],"","x"]]])"),
            R"({"nodes":[{"node_id":"b","prompt_fingerprint":"p","replay":"executed"},)"
            R"({"depends_on":["b","b"],"node_id":"a","prompt_fingerprint":"","replay":"x"}],"run_id":"r","sequence":2})");
  struct Case { std::string_view text, expected; };
  const Case cases[] = {
      {R"({"run_id":"r","sequence":"1","nodes":[]})", "invalid type: string \"1\", expected u32"},
      {R"({"run_id":"r","sequence":1})", "missing field `nodes`"},
      {R"({"run_id":"r","sequence":1,"nodes":null})", "invalid type: null, expected a sequence"},
      {R"({"run_id":"r","sequence":1,"nodes":[{"node_id":"a","prompt_fingerprint":"p","replay":"e","depends_on":null}]})",
       "invalid type: null, expected a sequence"},
      {R"({"run_id":"r","sequence":1,"nodes":[{"node_id":"a","prompt_fingerprint":"p"}]})", "missing field `replay`"},
      {R"({"run_id":"r","sequence":1,"nodes":[{"node_id":"a","prompt_fingerprint":"p","replay":"e","x":1}]})",
       "unknown field `x`, expected one of `node_id`, `depends_on`, `prompt_fingerprint`, `replay`"},
      {R"({"run_id":"r","sequence":1,"nodes":[["id"]]})", "invalid length 2, expected struct DynamicWorkflowPlanNode with 4 elements"},
      {R"(["r",1,[],1])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"run_id":"r","sequence":-1,"nodes":[]})", "invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_content<DynamicWorkflowPlan>(c.text), c.expected) << c.text;
}

TEST(TaskUpdates, NullIsNotGivenWhileAnEmptyListIs) {
  EXPECT_EQ(rewritten<TaskUpdate>("{}"), "{}");
  // A null plan is treated as absent and dropped, while an empty plan list below is kept, which is
  // what the test name states.
  EXPECT_EQ(rewritten<TaskUpdate>(R"({"plan":null})"), "{}");
  // 4294967295 is the largest current_step a u32 accepts.
  EXPECT_EQ(rewritten<TaskUpdate>(R"({"plan":[],"current_step":4294967295,"progress":"p"})"),
            R"({"current_step":4294967295,"plan":[],"progress":"p"})");
  struct Case { std::string_view text, expected; };
  const Case cases[] = {
      {R"({"current_step":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"current_step":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"goal":"g"})", "unknown field `goal`, expected one of `plan`, `current_step`, `progress`, `scratchpad`, "
                          "`blocked_on`, `preserved_refs`, `directives`"},
      {R"({"plan":[1]})", "invalid type: integer `1`, expected a string"},
      {R"(5)", "invalid type: integer `5`, expected struct TaskUpdate"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_content<TaskUpdate>(c.text), c.expected) << c.text;
}

TEST(CancelReasons, ReaderWriterAndDigest) {
  // The content field is the expected outcome of the content reader, and the value field is the
  // expected outcome of the plain value reader, both for the same text.
  struct Case { std::string_view text, content, value; };
  const Case cases[] = {
      {R"("host_shutdown")", "ok", "ok"},
      {R"({"user":null})", "ok", "ok"},
      {R"({"user":{}})", "ok", "invalid type: map, expected unit"},
      {R"("shutdown")", "unknown variant `shutdown`, expected one of `user`, `deadline`, `lease_lost`, `host_shutdown`",
       "unknown variant `shutdown`, expected one of `user`, `deadline`, `lease_lost`, `host_shutdown`"},
      {R"({})", "invalid value: map, expected map with a single key", "invalid value: map, expected map with a single key"},
      {R"(0)", "invalid type: integer `0`, expected string or map", "invalid type: integer `0`, expected string or map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_content<effect::CancelReason>(c.text), c.content) << c.text;
    EXPECT_EQ(testing::from_value<effect::CancelReason>(c.text), c.value) << c.text;
  }
  EXPECT_EQ(effect::read_cancel_reason(json::Json("lease_lost")).value(), effect::CancelReason::LeaseLost);
  json::Json obj = json::Json::object();
  // The cancel reason writer takes no key argument and always writes under "reason".
  effect::write_cancel_reason_field(obj, effect::CancelReason::HostShutdown);
  EXPECT_EQ(canonical(obj), R"({"reason":"host_shutdown"})");

  auto call = [](std::string_view t) { return wire::make_call_id(t).value(); };
  // The digest of a cancel command with no pending calls equals the digest of the canonical text
  // with the empty list left out.
  const auto user = effect::digest_cancel_command({effect::CancelReason::User, {}}).value();
  EXPECT_EQ(user.text(), wire::compute_digest(R"({"reason":"user"})").text());
  const auto ab = effect::digest_cancel_command({effect::CancelReason::User, {call("a"), call("b")}}).value();
  EXPECT_EQ(ab.text(), wire::compute_digest(R"({"pending_call_ids":["a","b"],"reason":"user"})").text());
  // Call id order is part of the digest: [a,b] and [b,a] must give different digests.
  EXPECT_NE(ab, effect::digest_cancel_command({effect::CancelReason::User, {call("b"), call("a")}}).value());
  // The reason alone changes the digest when both commands have no pending calls.
  EXPECT_NE(user, effect::digest_cancel_command({effect::CancelReason::Deadline, {}}).value());
}

TEST(IdFields, WriteTheirKeys) {
  json::Json obj = json::Json::object();
  effect::write_effect_id_field(obj, "effect_id", wire::EffectId::parse("e").value());
  effect::write_task_id_field(obj, "to", wire::TaskId::parse("t").value());
  effect::write_attempt_id_field(obj, "attempt_id", wire::AttemptId::parse("a").value());
  effect::write_handle_id_field(obj, "payload_handle", wire::HandleId::parse("h").value());
  // The node id writer takes no key argument and writes under "node_id".
  effect::write_node_id_field(obj, wire::NodeId::parse("n").value());
  // An empty id list is written as [] and not omitted.
  effect::write_node_id_list_field(obj, "depends_on", {});
  effect::write_call_id_list_field(obj, "approved", {wire::CallId::parse("c").value()});
  EXPECT_EQ(canonical(obj), R"({"approved":["c"],"attempt_id":"a","depends_on":[],"effect_id":"e","node_id":"n",)"
                            R"("payload_handle":"h","to":"t"})");
}

}  // namespace
}  // namespace tc::input::payload_test
