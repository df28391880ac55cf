/*
 * Tests reading, resolving and writing an operation config document. The path runs from text
 * through `parse_content_text` and `read_operation_config` to `resolve_operation_config`, which
 * resolves against the defaults and the absolute input bounds. `write_operation_config` and
 * canonical JSON text then produce the output. Reader tests check refusal messages and the
 * accepted spellings, including positional arrays, one-key enum objects and indexed variants.
 * Writer tests compare the canonical form of the default resolution against a golden file byte for
 * byte, and check how each member is written once resolved.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/config_fixture.hpp"
#include "source_paths.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace tc::config::document_test {
namespace {

using namespace testing;

// The 18 top-level fields in the order the unknown-field message lists them.
// `identify_operation_config_field` returns positions in this same order: 0 for
// `artifact_set_binding` and 17 for `host_effect_support`.
const std::string kConfigFields =
    "one of `artifact_set_binding`, `execution_policy`, `governance_policy`, `scheduler_policy`, `resource_quota`, "
    "`budget_grant`, `signal_policy`, `context_policy`, `recovery_policy`, `payload_policy`, `kernel_limits`, "
    "`memory_access`, `memory_policy`, `tool_catalog`, `skill_catalog`, `verification_contracts`, `feature_policy`, "
    "`host_effect_support`";

// `host_effect_support` is the one required member. `hes` is a minimal valid value for it, so each
// case below breaks only the member it adds.
TEST(ConfigDocument, DocumentLevelRefusals) {
  struct Case { std::string text, message; };
  const std::string hes = R"("host_effect_support":{"supported":[]})";
  // Both short positional arrays, of length 0 and 3, report length 17 against 18 elements. A
  // 19-element array reports "18 elements in sequence" instead. Several u64 fields
  // (max_total_tokens, ttl_ms, window_ms, hard_bytes, promotion_recall_threshold) must be decimal
  // strings without leading zeros. u8, u16 and u32 fields take JSON integers, and 256, 65536 and
  // 4294967296 are each one past their type's range. Ratios are ppm integers capped at 1000000.
  // Variant names are case-sensitive. Host effect kinds accept indices 0 through 9 only.
  const Case cases[] = {
      {"{}", "missing field `host_effect_support`"},
      {R"({"host_effect_support":null})", "invalid type: null, expected struct HostEffectSupport"},
      {R"({"host_effect_support":{}})", "missing field `supported`"},
      {"{" + hes + R"(,"tool_catalog":null})", "invalid type: null, expected a sequence"},
      {"{" + hes + R"(,"execution":{}})", "unknown field `execution`, expected " + kConfigFields},
      {"{" + hes + R"(,"execution_policy":{},"execution_policy":{}})", "duplicate field `execution_policy`"},
      {"[]", "invalid length 17, expected struct OperationConfig with 18 elements"},
      {"[null,null,null]", "invalid length 17, expected struct OperationConfig with 18 elements"},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null,null,[],[],[],null,{"supported":[]},1])",
       "invalid length 19, expected 18 elements in sequence"},
      {R"("config")", "invalid type: string \"config\", expected struct OperationConfig"},
      // artifact binding
      {"{" + hes + R"(,"artifact_set_binding":[]})", "invalid length 0, expected struct ArtifactSetBinding with 3 elements"},
      {"{" + hes + R"(,"artifact_set_binding":{"artifact_set_digest":"sha256:00"}})", "invalid content digest: sha256:00"},
      {"{" + hes + R"(,"artifact_set_binding":{"lineage_root_digest":null}})", "missing field `artifact_set_digest`"},
      // execution policy
      {"{" + hes + R"(,"execution_policy":{"max_total_tokens":1000}})",
       "wire scalar rejected: u64 must be a decimal string, got the JSON number 1000"},
      {"{" + hes + R"(,"execution_policy":{"max_total_tokens":"01000"}})",
       "wire scalar rejected: u64 decimal string must not have leading zeros, got \"01000\""},
      {"{" + hes + R"(,"execution_policy":{"max_turns":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {"{" + hes + R"(,"execution_policy":{"max_turns":-1}})", "invalid value: integer `-1`, expected u32"},
      {"{" + hes + R"(,"execution_policy":{"max_turns":25.0}})", "invalid type: floating point `25.0`, expected u32"},
      {"{" + hes + R"(,"execution_policy":{"entropy_watch":{"threshold_ppm":1000001}}})",
       "wire scalar rejected: ratio 1000001 ppm exceeds 1.0 (1000000 ppm)"},
      {"{" + hes + R"(,"execution_policy":{"max_tokens":1}})",
       "unknown field `max_tokens`, expected one of `max_context_tokens`, `max_turns`, `max_total_tokens`, "
       "`max_wall_ms`, `criteria_gate_enabled`, `repeat_fuse`, `entropy_watch`"},
      {"{" + hes + R"(,"execution_policy":[1,2,"3",null,true,null,null,8]})",
       "invalid length 8, expected 7 elements in sequence"},
      {"{" + hes + R"(,"execution_policy":true})", "invalid type: boolean `true`, expected struct ExecutionPolicy"},
      // scheduler, quota, grant, signal
      {"{" + hes + R"(,"resource_quota":{"memory_writes_per_window":{"window_ms":"1000"}}})", "missing field `max_events`"},
      {"{" + hes + R"(,"resource_quota":{"memory_writes_per_window":[1]}})",
       "invalid length 1, expected struct RateWindow with 2 elements"},
      {"{" + hes + R"(,"budget_grant":{"tokens":"5"}})", "missing field `reservation_id`"},
      {"{" + hes + R"(,"budget_grant":[]})", "invalid length 0, expected struct BudgetGrant with 4 elements"},
      {"{" + hes + R"(,"signal_policy":{"ttl_ms":"5000"}})", "missing field `queue_max`"},
      {"{" + hes + R"(,"signal_policy":[]})", "invalid length 0, expected struct SignalPolicy with 3 elements"},
      {"{" + hes + R"(,"signal_policy":{"queue_max":1,"ttl_ms":5000}})",
       "wire scalar rejected: u64 must be a decimal string, got the JSON number 5000"},
      // governance
      {"{" + hes + R"(,"governance_policy":{"default_action":"Allow"}})",
       "unknown variant `Allow`, expected one of `allow`, `deny`, `ask_user`"},
      {"{" + hes + R"(,"governance_policy":{"default_action":1}})", "invalid type: integer `1`, expected string or map"},
      {"{" + hes + R"(,"governance_policy":{"rules":null}})", "invalid type: null, expected a sequence"},
      {"{" + hes + R"(,"governance_policy":{"rules":[{"tool_pattern":"a","action":null}]}})",
       "invalid type: null, expected string or map"},
      {"{" + hes + R"(,"governance_policy":{"rules":[["a"]]}})", "invalid length 1, expected struct PolicyRule with 2 elements"},
      {"{" + hes + R"(,"governance_policy":{"rate_limits":[{"tool":"t","max_calls":1,"window_ms":60000}]}})",
       "wire scalar rejected: u64 must be a decimal string, got the JSON number 60000"},
      {"{" + hes + R"(,"governance_policy":{"rate_limits":[{"tool":"t","max_calls":4294967296,"window_ms":"1"}]}})",
       "invalid value: integer `4294967296`, expected u32"},
      {"{" + hes + R"(,"governance_policy":{"constraints":[{"tool":"t","param_path":"p"}]}})", "missing field `kind`"},
      {"{" + hes + R"(,"governance_policy":{"constraints":[{"kind":"Range","tool":"t","param_path":"p"}]}})",
       "unknown variant `Range`, expected one of `required`, `enum`, `range`"},
      {"{" + hes + R"(,"governance_policy":{"constraints":[{"kind":"range","tool":"t","param_path":"p","x":1}]}})",
       "unknown field `x`, expected one of `tool`, `param_path`, `min_micros`, `max_micros`"},
      {"{" + hes + R"(,"governance_policy":{"constraints":[{"kind":"range","tool":"t","param_path":"p","min_micros":1.5}]}})",
       "invalid type: floating point `1.5`, expected i64"},
      {"{" + hes + R"(,"governance_policy":{"constraints":[5]}})",
       "invalid type: integer `5`, expected internally tagged enum ParamConstraint"},
      {"{" + hes + R"(,"governance_policy":{"constraints":[["enum","t","p"]]}})",
       "invalid length 2, expected struct EnumParam with 3 elements"},
      // context, recovery, limits
      {"{" + hes + R"(,"context_policy":{"pressure_thresholds_ppm":{"snip":1,"micro":2}}})", "missing field `collapse`"},
      {"{" + hes + R"(,"context_policy":{"pressure_thresholds_ppm":[1,2,3,4]}})",
       "invalid length 4, expected struct PressureThresholds with 5 elements"},
      {"{" + hes + R"(,"context_policy":{"pressure_thresholds_ppm":{"snip":null}}})",
       "wire scalar rejected: ppm must be a JSON integer, got null"},
      {"{" + hes + R"(,"context_policy":{"target_after_compress_ppm":0.5}})",
       "wire scalar rejected: policy ratios are fixed-point parts-per-million integers, got the float 0.5"},
      {"{" + hes + R"(,"context_policy":{"knowledge_budget":1}})",
       "unknown field `knowledge_budget`, expected one of `pressure_thresholds_ppm`, `target_after_compress_ppm`, "
       "`preserve_recent_turns`, `renewal_carryover_ppm`, `collapse_old_assistant_narration`, "
       "`idle_micro_compact_minutes`, `knowledge_budget_ppm`, `prompt_budget`"},
      {"{" + hes + R"(,"context_policy":{"prompt_budget":[1,2]}})",
       "invalid length 2, expected struct PromptBudget with 3 elements"},
      {"{" + hes + R"(,"recovery_policy":{"provider_recovery_attempts":256}})",
       "invalid value: integer `256`, expected u8"},
      {"{" + hes + R"(,"recovery_policy":{"tail_bounds":{"hard_bytes":4}}})",
       "wire scalar rejected: u64 must be a decimal string, got the JSON number 4"},
      {"{" + hes + R"(,"kernel_limits":{"max_json_depth":65536}})", "invalid value: integer `65536`, expected u16"},
      {"{" + hes + R"(,"kernel_limits":[1,2,3,{},5]})", "invalid length 5, expected 4 elements in sequence"},
      // memory and feature
      {"{" + hes + R"(,"memory_access":{"binding_id":"m"}})", "missing field `capabilities`"},
      {"{" + hes + R"(,"memory_access":{"binding_id":"m","capabilities":{"read":null}}})",
       "invalid type: null, expected a boolean"},
      {"{" + hes + R"(,"memory_access":{"binding_id":"","capabilities":{}}})",
       "wire scalar rejected: memory binding id must not be empty"},
      {"{" + hes + R"(,"memory_access":["m"]})", "invalid length 1, expected struct MemoryAccessBinding with 2 elements"},
      {"{" + hes + R"(,"memory_policy":{"promotion_recall_threshold":3}})",
       "wire scalar rejected: u64 must be a decimal string, got the JSON number 3"},
      {"{" + hes + R"(,"memory_policy":{"max_content_bytes":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {"{" + hes + R"(,"feature_policy":{"memory_enabled":"true"}})",
       "invalid type: string \"true\", expected a boolean"},
      {"{" + hes + R"(,"feature_policy":{"stable_core_tool_ids":[1]}})", "invalid type: integer `1`, expected a string"},
      // catalogues and contracts
      {"{" + hes + R"(,"tool_catalog":[{"description":"d"}]})", "missing field `name`"},
      {"{" + hes + R"(,"tool_catalog":{}})", "invalid type: map, expected a sequence"},
      {"{" + hes + R"(,"skill_catalog":[{"name":"s","effort":256}]})", "invalid value: integer `256`, expected u8"},
      {"{" + hes + R"(,"skill_catalog":[{"name":"s","description":null}]})", "invalid type: null, expected a string"},
      {"{" + hes + R"(,"skill_catalog":[{"name":"s","capability_grants":[["c","tool","r",[],[],null,false]]}]})",
       "invalid length 7, expected struct Capability with 8 elements"},
      {"{" + hes + R"(,"skill_catalog":[[]]})", "invalid length 0, expected struct SkillMetadata with 7 elements"},
      {"{" + hes + R"(,"verification_contracts":[{"contract_id":"c"}]})", "missing field `phases`"},
      {"{" + hes + R"(,"verification_contracts":[{"contract_id":"c","phases":null}]})",
       "invalid type: null, expected a sequence"},
      {"{" + hes + R"(,"verification_contracts":[{"contract_id":"c","phases":[{"phase_id":"p","unlocks":null}]}]})",
       "invalid type: null, expected a sequence"},
      {"{" + hes + R"(,"verification_contracts":[{"contract_id":"c","phases":[[]]}]})",
       "invalid length 0, expected struct MilestonePhase with 2 elements"},
      {R"({"host_effect_support":{"supported":["foo"]}})",
       "unknown variant `foo`, expected one of `call_provider`, `execute_tools`, `request_approval`, `spawn_tasks`, "
       "`preempt_tasks`, `persist_memory`, `query_memory`, `archive_page_out`, `load_payload`, `evaluate_milestone`"},
      {R"({"host_effect_support":{"supported":[10]}})", "invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {R"({"host_effect_support":[]})", "invalid length 0, expected struct HostEffectSupport with 1 element"},
  };
  // Each document goes through content parsing and the reader. A syntax error would show up as a
  // "syntax:" message.
  for (const Case& c : cases) EXPECT_EQ(read_message(c.text), c.message) << c.text;

  // Tool parameters are held to the payload bounds.
  const std::string deep = std::string(64, '[') + "1" + std::string(64, ']');
  EXPECT_EQ(read_message("{" + hes + R"(,"tool_catalog":[{"name":"t","parameters":)" + deep + "}]}"),
            "wire scalar rejected: payload nests deeper than 64");
}

// A null member and an empty `tool_catalog` both read equal to leaving the member out.
TEST(ConfigDocument, AcceptedForms) {
  EXPECT_EQ(read_config(doc(R"("execution_policy":null)")), read_config(doc()));
  EXPECT_EQ(read_config(doc(R"("tool_catalog":[])")), read_config(doc()));
  // The positional form with trailing members left off, and the document's own array form.
  auto a = read_config(doc(R"("execution_policy":[64000,10])"));
  ExecutionPolicy expected;
  expected.max_context_tokens = 64000;
  expected.max_turns = 10;
  EXPECT_EQ(a.execution_policy, expected);
  // The whole document in its 18-element array form. Host effects given as indices 0 and 1 read as
  // `CallProvider` and `ExecuteTools`.
  auto positional = read_config(R"([null,null,null,null,null,null,null,null,null,null,null,null,null,[],[],[],null,[[0,1]]])");
  EXPECT_EQ(positional.host_effect_support.supported,
            (std::vector<HostEffectKind>{HostEffectKind::CallProvider, HostEffectKind::ExecuteTools}));
  // Effect kinds as one-key objects (content also takes an empty object as the value).
  auto keyed = read_config(R"({"host_effect_support":{"supported":[{"load_payload":null},{"query_memory":{}}]}})");
  EXPECT_EQ(keyed.host_effect_support.supported,
            (std::vector<HostEffectKind>{HostEffectKind::LoadPayload, HostEffectKind::QueryMemory}));
  // An upper-case content digest is kept lower-cased.
  const std::string upper = "sha256:" + std::string(64, 'A');
  auto b = read_config(doc(R"("artifact_set_binding":{"artifact_set_digest":")" + upper + R"("})"));
  EXPECT_EQ(b.artifact_set_binding->artifact_set_digest.text(), "sha256:" + std::string(64, 'a'));
  // A constraint kind given as its index; a deny action as a one-key object.
  auto g = read_config(doc(R"("governance_policy":{"rules":[{"tool_pattern":"p","action":{"deny":null}}],)"
                           R"("constraints":[{"kind":0,"tool":"t","param_path":"p"}],"hide_denied_tools":null})"));
  EXPECT_EQ(g.governance_policy->rules[0].action, PolicyAction::Deny);
  EXPECT_TRUE(std::holds_alternative<RequiredParam>(g.governance_policy->constraints[0]));
  EXPECT_FALSE(g.governance_policy->hide_denied_tools);
}

// With `NullWord::UnitValue`, a null inside these value-form readers is reported as "unit value"
// rather than "null". Without the argument (the last check), the message says "null". This holds
// for nested capability grants and memory bindings too.
TEST(ConfigDocument, SharedElementReadersTakeTheNullWord) {
  const auto unit = json::NullWord::UnitValue;
  auto value = [](std::string_view t) { return json::parse_value_text(t).value(); };
  EXPECT_EQ(read_tool_schema_value(value(R"([{"name":"t","description":null}])"), unit).error().message,
            "invalid type: unit value, expected a string");
  EXPECT_EQ(read_skill_metadata_value(value(R"([{"name":"s","allowed_tools":null}])"), unit).error().message,
            "invalid type: unit value, expected a sequence");
  EXPECT_EQ(read_skill_metadata_value(
                value(R"([{"name":"s","capability_grants":[["c","tool","r",[],[],null,null,"i"]]}])"), unit)
                .error()
                .message,
            "invalid type: unit value, expected a boolean");
  EXPECT_EQ(read_memory_access_binding_value(value(R"({"binding_id":"m","capabilities":{"read":null}})"), unit)
                .error()
                .message,
            "invalid type: unit value, expected a boolean");
  EXPECT_EQ(read_tool_schema_value(value("null")).error().message, "invalid type: null, expected a sequence");
}

// Identifier positions follow each struct's field list. `ttl_ms` is second in signal policy
// (`queue_max`, `ttl_ms`, `deadline_escalation`), so it gets 1.
TEST(ConfigDocument, FieldIdentifiers) {
  EXPECT_EQ(identify_operation_config_field("host_effect_support").value(), 17u);
  EXPECT_EQ(identify_operation_config_field_bytes("artifact_set_binding").value(), 0u);
  EXPECT_EQ(identify_operation_config_field("x").error().message, "unknown field `x`, expected " + kConfigFields);
  EXPECT_EQ(identify_signal_policy_field_bytes("ttl_ms").value(), 1u);
  EXPECT_EQ(identify_signal_policy_field_bytes("ttl").error().message,
            "unknown field `ttl`, expected one of `queue_max`, `ttl_ms`, `deadline_escalation`");
  EXPECT_EQ(identify_policy_action("ask_user").value(), PolicyAction::AskUser);
}

// Reads the golden file in binary so the bytes compare exactly. A missing file yields an empty
// string, which the caller rejects with `ASSERT_FALSE`.
std::string golden_text() {
  std::ifstream in(std::string(source_paths::test_dir()) + "/cpp/config/default_config.golden.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The default resolution of the smallest document, with only `call_provider` supported, must
// reproduce the golden bytes.
TEST(ConfigWriter, DefaultConfigurationMatchesTheGoldenBytes) {
  const std::string golden = golden_text();
  ASSERT_FALSE(golden.empty());
  auto r = resolve_text(doc()).value();
  EXPECT_EQ(canonical_config(r), golden);
  // Writing twice gives identical bytes.
  EXPECT_EQ(canonical_config(r), canonical_config(r));
}

// After resolution, some absent values are written as explicit nulls (`max_wall_ms`, `ttl_ms`,
// `promotion_recall_threshold`, `budget_grant`, `memory_access`). An empty `resource_quota` stays
// `{}`. An absent `artifact_set_binding` or `hide_denied_tools` is left out entirely.
TEST(ConfigWriter, AbsentValuesAndOmissions) {
  auto r = resolve_text(doc(R"("resource_quota":{})")).value();
  const std::string text = canonical_config(r);
  for (std::string_view piece : {R"("max_wall_ms":null)", R"("ttl_ms":null)", R"("resource_quota":{})",
                                 R"("promotion_recall_threshold":null)", R"("budget_grant":null)",
                                 R"("memory_access":null)"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  EXPECT_EQ(text.find("artifact_set_binding"), std::string::npos);
  EXPECT_EQ(text.find("hide_denied_tools"), std::string::npos);

  // Each case gives the added members, the supported host effects it resolves with, the top-level
  // key to inspect and that key's expected canonical text.
  struct Case { std::string members, supported, key, expected; };
  const std::string upper = "sha256:" + std::string(64, 'B');
  const std::string lower = "sha256:" + std::string(64, 'b');
  // These expectations show that zero values such as `rounds` 0 and `estimated_tokens` 0 are kept.
  // Defaults are filled in, for example `deadline_escalation` false, the governance lists and the
  // memory limits. Digests are lower-cased. A skill's empty `description` is left out. Duplicate
  // `stable_core_tool_ids` stay duplicated, while capability actions are deduplicated.
  const Case cases[] = {
      {R"("resource_quota":{"max_spawn_depth":3})", R"("call_provider","spawn_tasks","preempt_tasks")",
       "resource_quota", R"({"max_spawn_depth":3})"},
      {R"("resource_quota":{"memory_writes_per_window":{"max_events":2,"window_ms":"9"}})", R"("call_provider")",
       "resource_quota", R"({"memory_writes_per_window":{"max_events":2,"window_ms":"9"}})"},
      {R"("budget_grant":{"reservation_id":"r"})", R"("call_provider")", "budget_grant", R"({"reservation_id":"r"})"},
      {R"("budget_grant":{"reservation_id":"r","tokens":"7","rounds":0})", R"("call_provider")", "budget_grant",
       R"({"reservation_id":"r","rounds":0,"tokens":"7"})"},
      {R"("signal_policy":{"queue_max":3,"ttl_ms":"5"})", R"("call_provider")", "signal_policy",
       R"({"deadline_escalation":false,"queue_max":3,"ttl_ms":"5"})"},
      {R"("governance_policy":{"hide_denied_tools":true,"constraints":[{"kind":"range","tool":"t","param_path":"p","max_micros":-2500000},{"kind":"enum","tool":"t","param_path":"q","values":["a"]}]})",
       R"("call_provider")", "governance_policy",
       R"({"constraints":[{"kind":"range","max_micros":-2500000,"param_path":"p","tool":"t"},{"kind":"enum","param_path":"q","tool":"t","values":["a"]}],"default_action":"allow","hide_denied_tools":true,"rate_limits":[],"rules":[],"vetoed_tools":[]})"},
      {R"("artifact_set_binding":{"artifact_set_digest":")" + upper + R"(","lineage_root_digest":")" + upper + R"("})",
       R"("call_provider")", "artifact_set_binding",
       R"({"artifact_set_digest":")" + lower + R"(","lineage_root_digest":")" + lower + R"("})"},
      {R"("tool_catalog":[{"name":"t"},{"name":"u","description":"d","parameters":{"type":"object"}}],"skill_catalog":[{"name":"s","estimated_tokens":0,"description":"","when_to_use":"w","allowed_tools":["t"],"capability_grants":[{"id":"c","kind":{"tool":null},"resource":"t","actions":["write","read","read"],"constraints":[],"delegatable":true,"issuer":"i","lease":{}}]},{"name":"z"}])",
       R"("call_provider","execute_tools","load_payload")", "skill_catalog",
       R"([{"allowed_tools":["t"],"capability_grants":[{"actions":["read","write"],"constraints":[],"delegatable":true,"id":"c","issuer":"i","kind":"tool","lease":{"expires_at_turn":null},"resource":"t"}],"estimated_tokens":0,"name":"s","when_to_use":"w"},{"name":"z"}])"},
      {R"("tool_catalog":[{"name":"t"},{"name":"u","description":"d","parameters":{"type":"object"}}])",
       R"("call_provider","execute_tools","load_payload")", "tool_catalog",
       R"([{"name":"t"},{"description":"d","name":"u","parameters":{"type":"object"}}])"},
      {R"("tool_catalog":[{"name":"t"}],"verification_contracts":[{"contract_id":"c","phases":[{"phase_id":"a"},{"phase_id":"b","unlocks":["t"]}]}])",
       R"(0,1,8,9)", "verification_contracts",
       R"([{"contract_id":"c","phases":[{"phase_id":"a"},{"phase_id":"b","unlocks":["t"]}]}])"},
      {"", R"(0,1,8,9)", "host_effect_support",
       R"({"supported":["call_provider","execute_tools","load_payload","evaluate_milestone"]})"},
      {R"("memory_policy":{"promotion_recall_threshold":"3"})", R"("call_provider")", "memory_policy",
       R"({"max_content_bytes":10000,"max_name_length":100,"promotion_recall_threshold":"3","retrieval_top_k":5,"stale_warning_days":2,"validation_enabled":true})"},
      {R"("feature_policy":{"knowledge_enabled":true,"stable_core_tool_ids":["t","t"]},"tool_catalog":[{"name":"t"}])",
       R"("call_provider","execute_tools","load_payload","archive_page_out")", "feature_policy",
       R"({"knowledge_enabled":true,"memory_enabled":false,"plan_tool_enabled":false,"stable_core_tool_ids":["t","t"]})"},
      {R"("memory_access":{"binding_id":"m","capabilities":{}})", R"("call_provider")", "memory_access",
       R"({"binding_id":"m","capabilities":{}})"},
  };
  // Each case must resolve. On failure the refusal message is printed. Only the chosen member of
  // the full written config is compared.
  for (const Case& c : cases) {
    auto res = resolve_text(doc(c.members, c.supported));
    ASSERT_TRUE(res.ok()) << c.members << ": " << res.error().message;
    json::Json written = write_operation_config(*res);
    const json::Json* member = written.get(c.key);
    ASSERT_NE(member, nullptr) << c.key;
    EXPECT_EQ(canonical(*member), c.expected) << c.members;
  }
}

// Written as a field of another object, the resolved config has the same canonical bytes as the
// golden file, so it matches the top-level writer's output.
TEST(ConfigWriter, ResolvedConfigField) {
  json::Json obj = json::Json::object();
  auto r = resolve_text(doc()).value();
  write_resolved_config_field(obj, "live_config", r);
  EXPECT_EQ(canonical(*obj.get("live_config")), golden_text());
}

}  // namespace
}  // namespace tc::config::document_test
