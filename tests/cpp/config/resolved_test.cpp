// Reading the resolved configuration back in its two forms: the record form (buffered
// content of a record's canonical input: repeated keys kept, surplus elements "in
// sequence", tag indexes allowed) and the state form (a parsed checkpoint value).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config_fixture.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/config/resolved.hpp"
#include "runtime/kernel/wire/input/normalized.hpp"
#include "runtime/kernel/wire/journal/canonical_input.hpp"
#include "runtime/kernel/wire/journal/kernel_record.hpp"

namespace tc::config::resolved_test {
namespace {

using json::Json;
using namespace testing;

using Reader = std::function<std::string(const Json&, ReadForm)>;

template <class F>
Reader reader(F f) {
  return [f](const Json& j, ReadForm form) {
    auto r = f(j, form);
    return r ? std::string("ok") : r.error().to_string();
  };
}

// Chooses the reader by form: the record form goes to read_resolved_operation_config and the state
// form to read_resolved_operation_config_value. Neither takes a ReadForm, so the form only picks
// the function and is not passed on.
const Reader kConfig = reader([](const Json& j, ReadForm form) {
  return form == ReadForm::Record ? read_resolved_operation_config(j) : read_resolved_operation_config_value(j);
});
// The form is ignored here, so any difference between the two forms for this reader comes only
// from how parse builds the Json for each form.
const Reader kPayload = reader([](const Json& j, ReadForm) { return read_resolved_configuration(j); });
// Each policy reader takes (const Json&, ReadForm) itself, so the lambda in reader hands the form
// straight through to it.
const Reader kExecution = reader(read_resolved_execution_policy);
const Reader kGovernance = reader(read_resolved_governance_policy);
const Reader kScheduler = reader(read_resolved_scheduler_policy);
const Reader kContext = reader(read_resolved_context_policy);
const Reader kRecovery = reader(read_resolved_recovery_policy);
const Reader kPayloadPolicy = reader(read_resolved_payload_policy);
const Reader kSignal = reader(read_resolved_signal_policy);
const Reader kLimits = reader(read_resolved_kernel_limits);
const Reader kMemory = reader(read_resolved_memory_policy);
const Reader kFeature = reader(read_resolved_feature_policy);

// The record form parses with parse_content_text, which keeps repeated keys, and the state form
// parses with parse_value_text. That split is why duplicate-key cases fail only in the record
// form. A parse failure adds a non-fatal expectation naming the text and returns Json(), so the
// case still runs and its reader result is compared as usual.
Json parse(std::string_view text, ReadForm form) {
  auto j = form == ReadForm::Record ? json::parse_content_text(text) : json::parse_value_text(text);
  EXPECT_TRUE(j.ok()) << text;
  return j ? *j : Json();
}

// The same form both builds the Json and goes to the reader, so one form never reads Json that was
// built the other way.
std::string run(const Reader& r, std::string_view text, ReadForm form) { return r(parse(text, form), form); }

// A function-local static, so the default document is resolved and written once, on first use, and
// every later call returns that same string.
const std::string& golden() {
  static const std::string text = canonical_config(resolve_text(doc()).value());
  return text;
}

// The written default configuration with one member's value replaced (text after the key).
std::string with_member(std::string_view key, std::string_view value) {
  // Re-parses the golden text on each call, so changes made here never reach the cached string.
  // The replacement value must itself be valid JSON, since .value() is taken on its parse.
  Json v = json::parse_value_text(golden()).value();
  v.set(std::string(key), json::parse_value_text(value).value());
  return json::to_compact_json(v);
}

// The written default configuration in array form, `n` elements long (an extra null past 18).
std::string as_array(std::size_t n) {
  // Element i is the member named kOperationConfigFields[i], so array positions follow that list's
  // order. Past the list's end, or where the written object lacks the member, Json() is pushed.
  // For example, with 18 fields, n = 19 gives the 18 members plus one extra element, and n = 17
  // drops the last field.
  Json v = json::parse_value_text(golden()).value();
  Json a = Json::array();
  for (std::size_t i = 0; i < n; ++i) {
    const Json* member = i < kOperationConfigFields.size() ? v.get(kOperationConfigFields[i]) : nullptr;
    a.push(member ? *member : Json());  // the written form leaves artifact_set_binding out
  }
  return json::to_compact_json(a);
}

// One reader applied to one input text in both forms. reader points at one of the file-level
// Reader constants, which live for the whole run.
struct Case {
  const Reader* reader;
  std::string text;
  std::string record;  // the record form's answer
  // Because an empty string here means "same as record", a case cannot expect an empty answer from
  // the state form.
  std::string state = "";  // the state form's answer; empty: the same
};

// Runs every case twice, record form first and then state form. The failure label names the form,
// since the same text is shown for both.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(run(*c.reader, c.text, ReadForm::Record), c.record) << "record form: " << c.text;
    EXPECT_EQ(run(*c.reader, c.text, ReadForm::State), c.state.empty() ? c.record : c.state) << "state form: " << c.text;
  }
}

// Policy readers. Where the forms differ: surplus array elements are refused with "expected N
// elements in sequence" in the record form and "expected fewer elements in array" in the state
// form. A repeated key is refused only in the record form; the state form answers "ok" for it.
TEST(ResolvedConfigReaders, PolicyRecords) {
  // A full seven-element execution policy. The third element is a decimal string because u64
  // scalars must be strings, and the null fourth element is the optional wall limit, which must
  // still be present in array form.
  const std::string exec = R"([128000,25,"1000000",null,true,[true,5,8],[false,650000,100000,4,false]])";
  // Scheduler cases show that four trailing weights may be left out of an array, but an explicit
  // null for one of them is a type error.
  check({
      // Execution policy: the optional wall limit must stand in the array form.
      {&kExecution, exec, "ok"},
      {&kExecution, R"([128000,25,"1000000",null,true,[true,5,8]])",
       "invalid length 6, expected struct ResolvedExecutionPolicy with 7 elements"},
      {&kExecution, R"([128000,25,"1000000"])", "invalid length 3, expected struct ResolvedExecutionPolicy with 7 elements"},
      {&kExecution, R"({"max_context_tokens":1,"max_turns":25.0})",
       "invalid type: floating point `25.0`, expected u32"},
      {&kExecution, R"({"max_context_tokens":1,"criteria_gate_enabled":true})", "missing field `max_turns`"},
      {&kExecution, R"({"max_wall":1})",
       "unknown field `max_wall`, expected one of `max_context_tokens`, `max_turns`, `max_total_tokens`, "
       "`max_wall_ms`, `criteria_gate_enabled`, `repeat_fuse`, `entropy_watch`"},
      {&kExecution, R"([1,1,1,null,true,{},[]])", "wire scalar rejected: u64 must be a decimal string, got the JSON number 1"},
      {&kExecution, R"([1,1,"1",null,true,{},[]])", "missing field `enabled`"},
      // Ratios.
      {&kExecution, R"([1,1,"1",null,true,[true,0,0],[true,1000001,0,1,false]])",
       "wire scalar rejected: ratio 1000001 ppm exceeds 1.0 (1000000 ppm)"},
      {&kExecution, R"([1,1,"1",null,true,[true,0,0],[true,true,0,1,false]])",
       "invalid type: boolean `true`, expected an integer number of parts-per-million in [0, 1000000]"},
      // Scheduler: four required weights, four defaulted to 0 (null refused).
      {&kScheduler, "[1000000,10000,1000,1]", "ok"},
      {&kScheduler, "[1000000,10000,1000]", "invalid length 3, expected struct ResolvedSchedulerPolicy with 8 elements"},
      {&kScheduler, "[1,1,1,1,1,1,1,1,1]", "invalid length 9, expected 8 elements in sequence",
       "invalid length 9, expected fewer elements in array"},
      {&kScheduler, R"({"critical_path_weight":1,"fanout_weight":1,"token_cost_weight":1})", "missing field `age_weight`"},
      {&kScheduler, R"({"critical_path_weight":1,"fanout_weight":1,"age_weight":1,"token_cost_weight":1,"deadline_weight":null})",
       "invalid type: unit value, expected u32"},
      // Context policy and its nested records.
      {&kContext, R"({"pressure_thresholds_ppm":[700000,800000,900000,950000]})",
       "invalid length 4, expected struct PressureThresholds with 5 elements"},
      {&kContext, R"({"pressure_thresholds_ppm":{"snip_ppm":1}})",
       "unknown field `snip_ppm`, expected one of `snip`, `micro`, `collapse`, `auto`, `renewal`"},
      {&kContext, R"([[900000,800000,700000,950000,980000],900000,1,0,true,1,0,[0,0,0]])", "ok"},
      {&kContext, R"([[1,2,3,4,5],1,1,1,1,1,1,{}])", "invalid type: integer `1`, expected a boolean"},
      {&kContext, R"([[1,2,3,4,5],1,1,1,true,1,1,{}])", "missing field `prompt_overhead_tokens`"},
      // Recovery and payload policies.
      {&kRecovery, R"([1,1,["512","2048","4194304","16777216"]])", "ok"},
      {&kRecovery, R"([256,1,[]])", "invalid value: integer `256`, expected u8"},
      {&kRecovery, R"([1,1,["512",2048]])", "wire scalar rejected: u64 must be a decimal string, got the JSON number 2048"},
      {&kRecovery, R"({"provider_recovery_attempts":1})", "missing field `output_recovery_attempts`"},
      {&kPayloadPolicy, "[51200]", "invalid length 1, expected struct ResolvedPayloadPolicy with 2 elements"},
      {&kPayloadPolicy, R"({"preview":1})", "unknown field `preview`, expected `inline_threshold_bytes` or `preview_bytes`"},
      // Signal policy: issue checks.
      {&kSignal, "[64,null,false]", "ok"},
      {&kSignal, "[64,null]", "invalid length 2, expected struct ResolvedSignalPolicy with 3 elements"},
      {&kSignal, "[64,false]", "wire scalar rejected: u64 must be a decimal string, got the boolean false"},
      {&kSignal, "[64,null,false,1]", "invalid length 4, expected 3 elements in sequence",
       "invalid length 4, expected fewer elements in array"},
      {&kSignal, R"({"queue_max":64,"deadline_escalation":null})", "invalid type: unit value, expected a boolean"},
      {&kSignal, R"({"queue_max":64,"ttl_ms":null,"ttl_ms":"5","deadline_escalation":false})",
       "duplicate field `ttl_ms`", "ok"},
      {&kSignal, "null", "invalid type: unit value, expected struct ResolvedSignalPolicy"},
      // Kernel limits.
      {&kLimits, "[]", "invalid length 0, expected struct ResolvedKernelLimits with 4 elements"},
      {&kLimits, R"([1,65536,1,[]])", "invalid value: integer `65536`, expected u16"},
      {&kLimits, R"([16777217,128,1,[1024,256,1024,512,256,128]])", "ok"},
      {&kLimits, R"([1,1,1,{"tool_catalog":1,"skill_catalog":1,"knowledge_entries":1,"initial_messages":1,"capability_grants":1}])",
       "missing field `governance_rules`"},
      // Memory and feature policies.
      {&kMemory, "[2,5,true,10000,100,null]", "ok"},
      {&kMemory, "[2,5,true,10000,100]", "invalid length 5, expected struct ResolvedMemoryPolicy with 6 elements"},
      {&kMemory, R"([2,5,true,10000,100,3])", "wire scalar rejected: u64 must be a decimal string, got the JSON number 3"},
      {&kMemory, R"([2,5,"true",10000,100,null])", "invalid type: string \"true\", expected a boolean"},
      {&kFeature, "[true,false,true,[]]", "ok"},
      {&kFeature, "[true,false,true,[\"a\",7]]", "invalid type: integer `7`, expected a string"},
      {&kFeature, R"({"memory_enabled":false,"knowledge_enabled":false,"plan_tool_enabled":true,"plan_tool_enabled":false,"stable_core_tool_ids":[]})",
       "duplicate field `plan_tool_enabled`", "ok"},
      {&kFeature, "true", "invalid type: boolean `true`, expected struct ResolvedFeaturePolicy"},
  });
}

// Governance policy and its constraint elements. The tag spelling and shape decide the variant: a
// name string, an object with "kind", or an array whose first element is the tag.
TEST(ResolvedConfigReaders, GovernanceAndItsElements) {
  // Left open after the constraints array's opening bracket. Each case appends its constraint
  // elements and then "]}". It omits hide_denied_tools, which still reads back as false below.
  const std::string head = R"({"default_action":"allow","rules":[],"vetoed_tools":[],"rate_limits":[],"constraints":[)";
  // An integer kind is taken as a variant index only in the record form. With three variants, 0
  // reads as the first one and 3 is out of range. The state form refuses any integer as a variant
  // identifier.
  check({
      {&kGovernance, R"(["allow",[],[],[],[]])", "ok"},
      {&kGovernance, R"({"default_action":{"allow":null},"vetoed_tools":[],"rate_limits":[],"constraints":[]})",
       "missing field `rules`"},
      {&kGovernance, R"(["Allow",[],[],[],[]])", "unknown variant `Allow`, expected one of `allow`, `deny`, `ask_user`"},
      {&kGovernance, R"([{"allow":null,"deny":null},[],[],[],[]])", "invalid value: map, expected map with a single key"},
      {&kGovernance, R"(["allow",[["t*","deny"]],[],[{"tool":"f","max_calls":10,"window_ms":60000}],[]])",
       "wire scalar rejected: u64 must be a decimal string, got the JSON number 60000"},
      // A constraint's tag as its index: only the record form takes it.
      {&kGovernance, head + R"({"kind":0,"tool":"t","param_path":"p"}]})", "ok",
       "invalid type: integer `0`, expected variant identifier"},
      {&kGovernance, head + R"({"kind":3,"tool":"t","param_path":"p"}]})",
       "invalid value: integer `3`, expected variant index 0 <= i < 3",
       "invalid type: integer `3`, expected variant identifier"},
      {&kGovernance, head + R"(["range","t","p"],["enum","t","p",["a","b"]]]})", "ok"},
      {&kGovernance, head + R"(["enum","t","p"]]})", "invalid length 2, expected struct EnumParam with 3 elements"},
      {&kGovernance, head + R"({"tool":"t","param_path":"p"}]})", "missing field `kind`"},
      {&kGovernance, head + R"({"kind":"range","tool":"t","param_path":"p","min_micros":1.5}]})",
       "invalid type: floating point `1.5`, expected i64"},
  });
  // Read in the state form from an object whose range constraint gives only max_micros.
  auto g = read_resolved_governance_policy(parse(head + R"({"kind":"range","tool":"t","param_path":"p","max_micros":5}]})",
                                                  ReadForm::State),
                                            ReadForm::State)
               .value();
  // hide_denied_tools is missing from head, yet the read succeeds and yields false.
  EXPECT_FALSE(g.hide_denied_tools);
  ASSERT_EQ(g.constraints.size(), 1u);
  // std::get throws if the element is not a RangeParam, so this also checks that the tag "range"
  // chose that alternative.
  const auto& range = std::get<RangeParam>(g.constraints[0]);
  // The absent min_micros reads back as an empty optional, not as zero.
  EXPECT_EQ(range.min_micros, std::nullopt);
  EXPECT_EQ(range.max_micros, 5);
}

// The whole operation config, the members it shares with the host's configuration, and the payload
// wrapper around it.
TEST(ResolvedConfigReaders, SharedMembersAndTheDocument) {
  // A prefix plus 64 upper-case hex characters. It is accepted and read back lower-cased, while an
  // upper-case "SHA256:" prefix is refused as an invalid content digest.
  const std::string digest = "sha256:" + std::string(64, 'A');
  // The repeated budget_grant case is built by putting a budget_grant member in front of golden's
  // members, with substr(1) dropping golden's opening brace. Effect kinds given as an empty object
  // under their name, or as an index, read only in the record form.
  check({
      {&kConfig, golden(), "ok"},
      {&kConfig, "[]", "invalid length 1, expected struct ResolvedOperationConfig with 18 elements"},
      {&kConfig, as_array(17), "invalid length 17, expected struct ResolvedOperationConfig with 18 elements"},
      {&kConfig, as_array(18), "ok"},
      {&kConfig, as_array(19), "invalid length 19, expected 18 elements in sequence",
       "invalid length 19, expected fewer elements in array"},
      {&kConfig, "null", "invalid type: unit value, expected struct ResolvedOperationConfig"},
      {&kConfig, R"({"host_effect_support":{"supported":[]}})", "missing field `execution_policy`"},
      {&kConfig, R"({"Execution_policy":1})",
       "unknown field `Execution_policy`, expected one of `artifact_set_binding`, `execution_policy`, "
       "`governance_policy`, `scheduler_policy`, `resource_quota`, `budget_grant`, `signal_policy`, "
       "`context_policy`, `recovery_policy`, `payload_policy`, `kernel_limits`, `memory_access`, "
       "`memory_policy`, `tool_catalog`, `skill_catalog`, `verification_contracts`, `feature_policy`, "
       "`host_effect_support`"},
      {&kConfig, "{\"budget_grant\":null," + golden().substr(1), "duplicate field `budget_grant`", "ok"},
      // Effect kinds: an empty object under the name only in the record form; an index only there.
      {&kConfig, with_member("host_effect_support", R"({"supported":[{"call_provider":{}}]})"), "ok",
       "invalid type: map, expected unit"},
      {&kConfig, with_member("host_effect_support", R"({"supported":[1]})"), "ok",
       "invalid type: integer `1`, expected string or map"},
      {&kConfig, with_member("host_effect_support", R"({"supported":[{"call_provider":1}]})"),
       "invalid type: integer `1`, expected unit"},
      {&kConfig, with_member("host_effect_support", "[]"), "invalid length 0, expected struct HostEffectSupport with 1 element"},
      // Members shared with the host's configuration.
      {&kConfig, with_member("artifact_set_binding", "[\"" + digest + "\"]"), "ok"},
      {&kConfig, with_member("artifact_set_binding", "[\"SHA256:" + std::string(64, 'a') + "\"]"),
       "invalid content digest: SHA256:" + std::string(64, 'a')},
      {&kConfig, with_member("resource_quota", "null"), "invalid type: unit value, expected struct ResourceQuota"},
      {&kConfig, with_member("resource_quota", "[null,null,null,null,null,null]"),
       "invalid length 6, expected 5 elements in sequence", "invalid length 6, expected fewer elements in array"},
      {&kConfig, with_member("budget_grant", R"({"tokens":"5"})"), "missing field `reservation_id`"},
      {&kConfig, with_member("memory_access", R"(["m"])"), "invalid length 1, expected struct MemoryAccessBinding with 2 elements"},
      {&kConfig, with_member("tool_catalog", "null"), "invalid type: unit value, expected a sequence"},
      {&kConfig, with_member("skill_catalog", R"([{"name":"s","effort":256}])"), "invalid value: integer `256`, expected u8"},
      {&kConfig, with_member("verification_contracts", R"([{"contract_id":"c"}])"), "missing field `phases`"},
      // The payload wrapper.
      {&kPayload, "{}", "missing field `config`"},
      {&kPayload, "[]", "invalid length 0, expected struct ResolvedConfiguration with 1 element"},
      {&kPayload, "[" + golden() + ",2]", "invalid length 2, expected 1 element in sequence"},
      {&kPayload, "[true]", "invalid type: boolean `true`, expected struct ResolvedOperationConfig"},
      {&kPayload, "{\"config\":" + golden() + ",\"x\":1}", "unknown field `x`, expected `config`"},
  });
  // Values read back: upper-case digests lower-cased, optional members null or absent alike.
  auto c = read_resolved_operation_config(parse(with_member("artifact_set_binding", "[\"" + digest + "\"]"), ReadForm::Record)).value();
  // artifact_set_binding is optional, so it is dereferenced here. The expected text is the prefix
  // followed by the 64 'A's lower-cased.
  EXPECT_EQ(c.artifact_set_binding->artifact_set_digest.text(), "sha256:" + std::string(64, 'a'));
  // A parsed copy of golden; removing its first member tests reading without that member.
  Json absent = json::parse_value_text(golden()).value();
  absent.as_object().erase(absent.as_object().begin());  // budget_grant, first in byte order
  // Reading without the removed member gives the same value as resolving the default document, so
  // its absence changes nothing in the result.
  EXPECT_EQ(read_resolved_operation_config_value(absent).value(), resolve_text(doc()).value());
  // The wrapper in array form holds one element, which here is the 18-element config array.
  auto arr = read_resolved_configuration(parse("[" + as_array(18) + "]", ReadForm::Record)).value();
  EXPECT_EQ(arr.config, resolve_text(doc()).value());
  // A checkpoint's tail input holds the payload parsed, but reads it in the record form.
  Json tail = json::parse_value_text(R"({"kind":"configure_operation","config":)" + as_array(19) + "}").value();
  // The message is the record form's surplus wording ("in sequence") even though tail was built
  // with parse_value_text.
  EXPECT_EQ(input::read_normalized_payload_value(tail).error().to_string(), "invalid length 19, expected 18 elements in sequence");
  // Four weights given in the record form; the braced value shows the remaining four read as 0.
  auto sched = read_resolved_scheduler_policy(parse("[1000000,10000,1000,1]", ReadForm::Record), ReadForm::Record).value();
  EXPECT_EQ(sched, (ResolvedSchedulerPolicy{1000000, 10000, 1000, 1, 0, 0, 0, 0}));
}

// One identifier per record: the position in declaration order, or the record's refusal.
TEST(ResolvedConfigReaders, FieldIdentifiers) {
  // Identifiers return the zero-based position in declaration order: promotion_recall_threshold at
  // 5 is the sixth memory-policy field, and rounds at 3 is the fourth budget-grant field.
  EXPECT_EQ(identify_memory_policy_field("promotion_recall_threshold").value(), 5u);
  EXPECT_EQ(identify_budget_grant_field("rounds").value(), 3u);
  // Matching is case-sensitive. An unknown name is refused with the full list of the record's six
  // field names.
  EXPECT_EQ(identify_collection_limits_field("Tool_catalog").error().to_string(),
            "unknown field `Tool_catalog`, expected one of `tool_catalog`, `skill_catalog`, `knowledge_entries`, "
            "`initial_messages`, `capability_grants`, `governance_rules`");
  // The identifier's refusal text is the same one the state-form reader gives for the same unknown
  // key.
  EXPECT_EQ(identify_feature_policy_field("memory").error().to_string(),
            run(kFeature, R"({"memory":true})", ReadForm::State));
}

// A genesis record built from a resolved configuration passes the full chain check; one
// whose configuration does not read back is refused with the reader's message.
TEST(ResolvedConfigReaders, GenesisRecordsDecodeTheirConfiguration) {
  // Builds a one-record chain around a configure_operation input holding config. The input object
  // carries the operation id, the input id, an observed_at_ms written as a decimal u64, and the
  // payload. The canonical text is made first and then digested. record_digest comes last because
  // it takes the ids, canonical input and both digests as arguments, with 0 and std::nullopt for
  // the position arguments.
  auto genesis = [](const Json& config) {
    Json payload = wire::write_enum_tag_entry("kind", "configure_operation");
    payload.set("config", config);
    Json in = Json::object();
    // parse results are dereferenced directly, so these literal ids must parse.
    wire::write_operation_id_field(in, *wire::OperationId::parse("op"));
    wire::write_id_field(in, "input_id", *wire::InputId::parse("in-0"));
    wire::write_u64_decimal_field(in, "observed_at_ms", 7);
    in.set("input", payload);
    wire::KernelRecord r;
    r.operation_id = *wire::OperationId::parse("op");
    r.input_id = *wire::InputId::parse("in-0");
    // canonical_input is the exact text that decode_canonical_input later reads back, so the
    // config inside it must follow the record form's rules.
    r.canonical_input = wire::canonical_json_text(in).value();
    r.input_digest = wire::compute_digest(r.canonical_input);
    // The step digest is the digest of the text "{}".
    r.step_digest = wire::compute_digest("{}");
    r.record_digest = wire::compute_record_digest(r.operation_id, r.input_id, 0, std::nullopt, r.canonical_input,
                                                  r.input_digest, r.step_digest)
                          .value();
    return r;
  };
  // A non-default kernel limit, so the round trip checks a configuration that differs from the
  // default document.
  const ResolvedOperationConfig resolved = resolve_text(doc(R"("kernel_limits":{"max_json_depth":9})")).value();
  wire::KernelRecord good = genesis(write_operation_config(resolved));
  // nullptr is passed as the predecessor record, as for a genesis record.
  EXPECT_TRUE(wire::check_record_chain(good, nullptr).ok());
  // Decoding the canonical input gives a variant holding a ResolvedConfiguration. Its config must
  // equal the value that write_operation_config wrote.
  auto decoded = wire::decode_canonical_input(good.canonical_input).value();
  EXPECT_EQ(std::get<ResolvedConfiguration>(decoded.input).config, resolved);

  Json broken = write_operation_config(resolved);
  // Replaces signal_policy with an object that has only queue_max, so a required member is missing
  // and the configuration does not read back.
  broken.set("signal_policy", json::parse_value_text(R"({"queue_max":64})").value());
  auto st = wire::check_record_chain(genesis(broken), nullptr);
  ASSERT_FALSE(st.ok());
  // The error kind is NotCanonical, because the canonical input of the broken record does not
  // decode.
  EXPECT_EQ(st.error().kind, wire::RecordChainError::Kind::NotCanonical);
  // Only the prefix is compared, via rfind at position 0. The column depends on where
  // signal_policy lands in the canonical text, while the line is always 1.
  EXPECT_EQ(st.error().message.rfind("canonical input does not decode: missing field `deadline_escalation` at line 1 column ", 0), 0u)
      << st.error().message;
}

}  // namespace
}  // namespace tc::config::resolved_test
