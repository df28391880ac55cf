/*
 * Checks reading of the wire envelope, which holds an operation id, an input id, an observed time
 * written as a decimal string, and a tagged kernel input. The object form and the four-element
 * positional form must read alike. Refusals must carry the message and position expected, and the
 * in-place reader must agree with the declared reader json::read_text<WireEnvelope> on every text.
 * Normalized inputs are then built from read envelopes, written canonically, and read back from
 * text and from a parsed value to an equal value. Helpers from helpers.hpp turn each result into
 * "ok" or its error message, so every case compares one string.
 */
#include <gtest/gtest.h>

#include <string>

#include "helpers.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/config/resolve.hpp"
#include "runtime/kernel/wire/config/writer.hpp"
#include "runtime/kernel/wire/input/kernel_input.hpp"
#include "runtime/kernel/wire/input/normalized.hpp"

namespace tc::input::envelope_test {
namespace {

using testing::canonical;

// Reduces the envelope result to one string, "ok" or the refusal text, so value and error cases
// share a table.
std::string envelope_outcome(std::string_view text) { return testing::outcome(read_wire_envelope(text)); }

// Wraps a payload with fixed ids "op" and "in" and observed_at_ms "5". The payload is pasted in
// unchanged, so malformed payloads reach the reader as written. The prefix is 66 characters, so
// the payload starts at column 67; that is why envelope("5") is refused at column 67.
std::string envelope(std::string_view input) {
  return std::string(R"({"operation_id":"op","input_id":"in","observed_at_ms":"5","input":)") + std::string(input) + "}";
}

// Smallest start_operation payload: a dynamic_workflow entry with no members and an empty
// initial_context. It is 83 characters, so envelope(kStart) is 150 characters long.
constexpr std::string_view kStart = R"({"kind":"start_operation","entry":{"kind":"dynamic_workflow"},"initial_context":{}})";

TEST(WireEnvelope, ReadsObjectAndArrayFormsAlike) {
  // The string "5" reads as the integer 5. Index 1 is start_operation, the second variant in the
  // order that the unknown-variant messages list.
  auto a = read_wire_envelope(envelope(kStart)).value();
  EXPECT_EQ(a.operation_id.text(), "op");
  EXPECT_EQ(a.observed_at_ms, 5u);
  EXPECT_EQ(a.input.index(), 1u);
  // Members come in reverse order, with leading space and trailing "\n\r\t " whitespace; the value
  // must still equal the object form.
  auto reversed = read_wire_envelope(std::string(R"( {"input":)") + std::string(kStart) +
                                     R"(,"observed_at_ms":"5","input_id":"in","operation_id":"op"})" + "\n\r\t ")
                      .value();
  EXPECT_EQ(reversed, a);
  // The positional form takes operation_id, input_id, observed_at_ms and input in that order. Its
  // input is itself positional, tag first and then the command, and it must equal the object form.
  auto positional = read_wire_envelope(R"(["op","in","5",["host_control",{"kind":"force_compact"}]])").value();
  auto object = read_wire_envelope(envelope(R"({"kind":"host_control","command":{"kind":"force_compact"}})")).value();
  EXPECT_EQ(positional, object);
  // A tag written after the other members still selects the variant.
  auto tag_last = read_wire_envelope(envelope(R"({"entry":{"kind":"dynamic_workflow"},"initial_context":{},"kind":"start_operation"})"));
  EXPECT_EQ(tag_last.value(), a);
}

TEST(WireEnvelope, Refusals) {
  struct Case { std::string text, expected; };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {envelope(kStart) + " {}", "trailing characters at line 1 column 152"},
      {R"(["a","b"])", "invalid length 2, expected struct WireEnvelope with 4 elements at line 1 column 9"},
      {R"({"trace":1})", "unknown field `trace`, expected one of `operation_id`, `input_id`, `observed_at_ms`, `input` at line 1 column 9"},
      {R"(5)", "invalid type: integer `5`, expected struct WireEnvelope at line 1 column 1"},
      {R"({"operation_id":"","input_id":"i"})", "wire scalar rejected: operation id must not be empty at line 1 column 18"},
      {R"({"operation_id":null})", "wire scalar rejected: operation id must be a branded string, got null at line 1 column 20"},
      {R"({"operation_id":"o","input_id":"i","observed_at_ms":5})",
       "wire scalar rejected: u64 must be a decimal string, got the JSON number 5 at line 1 column 53"},
      {R"({"operation_id":"o","input_id":"i"})", "missing field `observed_at_ms` at line 1 column 35"},
      {envelope("5"), "invalid type: integer `5`, expected internally tagged enum KernelInput at line 1 column 67"},
      {envelope("[]"), "missing field `kind` at line 1 column 68"},
      {envelope(R"({"kind":2})"), "invalid type: integer `2`, expected variant identifier at line 1 column 75"},
      {envelope(R"({"kind":"Start_operation"})"),
       "unknown variant `Start_operation`, expected one of `configure_operation`, `start_operation`, `resolve_effect`, "
       "`deliver_external_event`, `host_control` at line 1 column 91"},
      {envelope(R"({"kind":"host_control","kind":"host_control"})"), "duplicate field `kind` at line 1 column 96"},
      {envelope(R"({"kind":"start_operation","entry":{"kind":"dynamic_workflow"}})"),
       "missing field `initial_context` at line 1 column 129"},
      {envelope(R"({"kind":"start_operation"})"), "missing field `entry` at line 1 column 93"},
      {envelope(R"({"kind":"start_operation","extra":1})"),
       "unknown field `extra`, expected `entry` or `initial_context` at line 1 column 103"},
      {envelope(R"({"kind":"configure_operation","revision":1,"config":{}})"),
       "unknown field `revision`, expected `config` at line 1 column 122"},
      {envelope(R"({"kind":"resolve_effect","outcome":{"status":"failed","failure":{"kind":"unknown"}},"effect_id":""})"),
       "wire scalar rejected: effect id must not be empty at line 1 column 166"},
      // The tag is judged where it stands; other members are only checked for syntax.
      {envelope(R"({"kind":"nope","entry":tru})"),
       "unknown variant `nope`, expected one of `configure_operation`, `start_operation`, `resolve_effect`, "
       "`deliver_external_event`, `host_control` at line 1 column 80"},
      {envelope(R"({"entry":tru,"kind":"nope"})"), "expected ident at line 1 column 79"},
      {envelope(R"({"kind":"host_control","command":{"kind":"cancel","reason":"user","pending_call_ids":null}})"),
       "invalid type: unit value, expected a sequence at line 1 column 158"},
  };
  // Streams the failing text so a mismatched case can be identified.
  for (const auto& c : cases) EXPECT_EQ(envelope_outcome(c.text), c.expected) << c.text;
}

// The common envelopes are read in place; whatever that reading does not take goes to the
// declared reader. Either way the answer is the declared reader's, value or refusal.
TEST(WireEnvelope, ReadingInPlaceAnswersAsTheDeclaredReader) {
  // A signal whose payload nests arrays, objects and null, so the in-place reader has to skip over
  // nested structure.
  const std::string signal = R"({"kind":"deliver_signal","delivery_id":"d","attempt":1,"signal":{"signal_id":"s","payload":{"n":[1,{"b":null}]}}})";
  // The cases mix accepted texts with refused ones: duplicated members, a late tag, a missing
  // observed_at_ms, a positional event, a numeric command kind, trailing characters and a trailing
  // comma. Each one must get the same answer from both readers.
  const std::string cases[] = {
      envelope(kStart),
      envelope(R"({"kind":"deliver_external_event","event":)" + signal + "}"),
      envelope(R"({"event":)" + signal + R"(,"kind":"deliver_external_event"})"),
      envelope(R"({"kind":"deliver_external_event","event":{"attempt":1,"kind":"deliver_signal","delivery_id":"d","signal":{"signal_id":"s"}}})"),
      envelope(R"({"kind":"deliver_external_event","event":)" + signal + R"(,"event":)" + signal + "}"),
      envelope(R"({"kind":"deliver_external_event","event":)" + signal + R"(,"kind":"deliver_external_event"})"),
      envelope(R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal","kind":"deliver_signal","delivery_id":"d","attempt":1,"signal":{"signal_id":"s"}}})"),
      envelope(R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal","delivery_id":"d","attempt":1,"signal":{"signal_id":"s","urgency":{"critical":{}}}}})"),
      envelope(R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal","delivery_id":"d","attempt":1,"signal":{"signal_id":"s","urgency":{"critical":null}}}})"),
      envelope(R"({"kind":"deliver_external_event","event":{"kind":"child_completed","task_id":"t","attempt_id":"a","result":{"status":"failed","error":"e"}}})"),
      envelope(R"({"kind":"deliver_external_event","event":{"kind":"child_completed","task_id":"t","attempt_id":"a"}})"),
      envelope(R"({"kind":"deliver_external_event","event":[0,"d",1,{"signal_id":"s"}]})"),
      envelope(R"({"kind":"host_control","command":{"kind":"force_compact"}})"),
      envelope(R"({"kind":"host_control","command":{"kind":"force_compact","x":null}})"),
      envelope(R"({"kind":"host_control","command":{"reason":"user","kind":"cancel"}})"),
      envelope(R"({"kind":"host_control","command":{"kind":"cancel","reason":"user","pending_call_ids":null}})"),
      envelope(R"({"kind":"host_control","command":{"kind":1}})"),
      envelope(R"({"kind":"host_control"})"),
      envelope(R"({"kind":"resolve_effect","effect_id":"e","outcome":{"status":"failed","failure":{"kind":"unknown"}}})"),
      envelope(R"({"kind":"resolve_effect","effect_id":"e","outcome":{"status":"failed","failure":{"kind":"unknown"}},"effect_id":"e"})"),
      envelope(R"({"kind":"configure_operation","config":{}})"),
      R"({"input":{"kind":"host_control","command":{"kind":"force_compact"}},"observed_at_ms":"7","input_id":"i","operation_id":"o"})",
      R"({"operation_id":"o","operation_id":"o","input_id":"i","observed_at_ms":"7","input":{"kind":"host_control","command":{"kind":"force_compact"}}})",
      R"({"operation_id":"o","input_id":"i","input":{"kind":"host_control","command":{"kind":"force_compact"}}})",
      R"({"operation_id":"o","input_id":"i","observed_at_ms":"7","input":{"kind":"host_control","command":{"kind":"force_compact"}}} x)",
      R"({"operation_id":"o","input_id":"i","observed_at_ms":"7","input":{"kind":"host_control","command":{"kind":"force_compact"},}})",
  };
  // Compares outcome strings, so refusals must agree in both message and position.
  for (const std::string& text : cases)
    EXPECT_EQ(envelope_outcome(text), testing::outcome(json::read_text<WireEnvelope>(text))) << text;
  // A value read in place is the declared reader's value.
  for (const std::string& text : cases) {
    auto in_place = read_wire_envelope(text);
    auto declared = json::read_text<WireEnvelope>(text);
    // Values are compared only when both readers succeed; refusals were already matched by the
    // loop above.
    if (in_place && declared) {
      EXPECT_EQ(*in_place, *declared) << text;
    }
  }
}

// from_content reports messages without a line and column. It checks each RootEntry variant's
// required and allowed members and the tag spellings.
TEST(StartOperation, RootEntriesAndInitialContext) {
  struct Case { std::string_view entry, expected; };
  const Case cases[] = {
      {R"({"kind":"dynamic_workflow","spec":{}})", "unknown field `spec`, there are no fields"},
      {R"({"kind":"agent"})", "missing field `task`"},
      {R"({"kind":"workflow"})", "missing field `spec`"},
      {R"({"task":{"goal":"g"}})", "missing field `kind`"},
      {R"({"task":{"goal":"g"},"kind":"agent","run_spec":null})", "ok"},
      {R"({"kind":"agent","task":{"goal":"g"},"spec":{}})", "unknown field `spec`, expected `task` or `run_spec`"},
      {R"({"kind":"root"})", "unknown variant `root`, expected one of `agent`, `workflow`, `dynamic_workflow`"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum RootEntry"},
  };
  for (const auto& c : cases) EXPECT_EQ(testing::from_content<RootEntry>(c.entry), c.expected) << c.entry;
  // A sequence member does not accept null in place of a list.
  EXPECT_EQ(testing::from_content<InitialContext>(R"({"messages":null})"), "invalid type: null, expected a sequence");
  // Each requested capability must name a resource.
  EXPECT_EQ(testing::from_content<InitialContext>(R"({"requested_capabilities":[{"kind":"tool","id":"t"}]})"), "missing field `resource`");
  EXPECT_EQ(testing::from_content<InitialContext>(R"(5)"), "invalid type: integer `5`, expected struct InitialContext");
  EXPECT_EQ(testing::from_content<InitialContext>(R"({"notes":[]})"),
            "unknown field `notes`, expected one of `messages`, `knowledge`, `capabilities`, `requested_capabilities`");
}

// One input of each kind, through envelope reading, normalization, canonical writing and
// reading back.
TEST(NormalizedInput, EveryKindRoundTripsThroughItsCanonicalText) {
  // The inputs carry non-canonical details such as default-valued members, unsorted action lists,
  // a null payload and omitted optional members. The expected texts show what canonical writing
  // does with each of these.
  const std::string inputs[] = {
      R"({"kind":"start_operation","entry":{"kind":"agent","task":{"goal":"g","criteria":[]},"run_spec":{"goal":"r","capability_filter":{}}},)"
      R"("initial_context":{"messages":[{"role":"user","content":"hi","is_error":false}],"knowledge":[{"content":"k"}],)"
      R"("capabilities":[{"kind":"tool","id":"t"}],"requested_capabilities":[{"id":"c","kind":"skill","resource":"r",)"
      R"("actions":["write","read"],"constraints":[],"lease":null,"delegatable":false,"issuer":"i"}]}})",
      R"({"kind":"start_operation","entry":{"kind":"workflow","spec":{"name":"","nodes":[]}},"initial_context":{}})",
      R"({"kind":"resolve_effect","effect_id":"e","outcome":{"status":"failed","failure":{"kind":"unknown","message":"m"}}})",
      R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal","delivery_id":"d","attempt":0,"signal":{"signal_id":"s","payload":null}}})",
      R"({"kind":"deliver_external_event","event":{"kind":"child_completed","task_id":"t","attempt_id":"a","result":{"usage":{}},)"
      R"("parent_requests":[{"kind":"receive_mailbox"}]}})",
  };
  // Canonical writing sorts object keys and drops members at their defaults: criteria [],
  // capability_filter {}, is_error false, an empty workflow name and nodes, and a null payload. It
  // sorts actions, so ["write","read"] becomes ["read","write"]. It writes filled-in defaults:
  // signal target operation, receive_mailbox limit 16 and child status completed. A requested
  // capability keeps its empty constraints, null lease and false delegatable.
  const std::string expected[] = {
      R"({"input":{"entry":{"kind":"agent","run_spec":{"goal":"r"},"task":{"goal":"g"}},"initial_context":{"capabilities":)"
      R"([{"id":"t","kind":"tool"}],"knowledge":[{"content":"k"}],"messages":[{"content":"hi","role":"user"}],)"
      R"("requested_capabilities":[{"actions":["read","write"],"constraints":[],"delegatable":false,"id":"c","issuer":"i",)"
      R"("kind":"skill","lease":null,"resource":"r"}]},"kind":"start_operation"},"input_id":"in","observed_at_ms":"5","operation_id":"op"})",
      R"({"input":{"entry":{"kind":"workflow","spec":{}},"initial_context":{},"kind":"start_operation"},"input_id":"in","observed_at_ms":"5","operation_id":"op"})",
      R"({"input":{"effect_id":"e","kind":"resolve_effect","outcome":{"failure":{"kind":"unknown","message":"m"},"status":"failed"}},)"
      R"("input_id":"in","observed_at_ms":"5","operation_id":"op"})",
      R"({"input":{"event":{"attempt":0,"delivery_id":"d","kind":"deliver_signal","signal":{"signal_id":"s","target":{"kind":"operation"}}},)"
      R"("kind":"deliver_external_event"},"input_id":"in","observed_at_ms":"5","operation_id":"op"})",
      R"({"input":{"event":{"attempt_id":"a","kind":"child_completed","parent_requests":[{"kind":"receive_mailbox","limit":16}],)"
      R"("result":{"status":"completed","usage":{}},"task_id":"t"},"kind":"deliver_external_event"},"input_id":"in","observed_at_ms":"5","operation_id":"op"})",
  };
  for (std::size_t i = 0; i < std::size(inputs); ++i) {
    auto env = read_wire_envelope(envelope(inputs[i]));
    ASSERT_TRUE(env.ok()) << inputs[i] << "\n" << env.error().to_string();
    // Copies the envelope's ids and time, then starts with an empty payload that the visit below
    // fills.
    NormalizedInput n{env->operation_id, env->input_id, env->observed_at_ms, {}};
    std::visit([&](const auto& p) {
      // A ConfigureOperation is not assigned, because the normalized payload holds a resolved
      // configuration instead, as the ConfigureOperation test builds. None of these inputs is of
      // that kind.
      if constexpr (!std::is_same_v<std::decay_t<decltype(p)>, config::ConfigureOperation>) n.input = p;
    }, static_cast<const KernelInput::variant&>(env->input));
    const std::string text = canonical(write_normalized_input(n));
    EXPECT_EQ(text, expected[i]);
    // Writing the same value a second time must give identical text.
    EXPECT_EQ(canonical(write_normalized_input(n)), text);
    // Reading from text and reading from an already parsed JSON value must both rebuild the same
    // NormalizedInput.
    EXPECT_EQ(read_normalized_input_text(text).value(), n) << text;
    EXPECT_EQ(read_normalized_input_value(json::parse_value_text(text).value()).value(), n) << text;
  }
}

// Covers every host command through the positional envelope, with observed_at_ms set to
// 18446744073709551615, the largest u64.
TEST(NormalizedInput, EveryHostCommandRoundTrips) {
  const std::string_view commands[] = {
      R"({"kind":"cancel","reason":"lease_lost","pending_call_ids":["c"]})",
      R"({"kind":"force_compact"})",
      R"({"kind":"update_task","update":{"plan":["a"],"current_step":1,"progress":"p","scratchpad":"s","blocked_on":[],"preserved_refs":["r"],"directives":["d"]}})",
      R"({"kind":"append_workflow_nodes","nodes":[{"node_id":"n","task":{"goal":"g","metadata":{"x":[1,2.5]}},"depends_on":["m"],"run_spec":{"goal":"r","role":"plan"}}],"plan":{"run_id":"r","sequence":3,"nodes":[{"node_id":"n","depends_on":["m"],"prompt_fingerprint":"f","replay":"executed"}]}})",
      R"({"kind":"record_dynamic_workflow_replay","run_id":"r","sequence":1,"node_id":"n","prompt_fingerprint":"f","status":"s","replay":"x","result_digest":"d","termination":"t"})",
      R"({"kind":"complete_dynamic_workflow"})",
      R"({"kind":"apply_capability_patch","patch":{"mount":[{"kind":"mcp_server","id":"m","description":"d"}],"unmount":[{"kind":"agent","id":"a"}]}})",
      R"({"kind":"apply_knowledge_mutation","mutation":{"upsert":[{"content":"c","key":"k","tokens":3,"pinned":true}],"remove":["k2"]}})",
      R"({"kind":"seed_knowledge","entries":[{"content":"c"}]})",
      R"({"kind":"apply_skill_activation","activate":[{"name":"s","lease_turns":0}],"deactivate":["t"]})",
      R"({"kind":"apply_policy_patch","expected_revision":"18446744073709551615","patch":{"kind":"replace_signal_policy","policy":{"queue_max":1,"ttl_ms":"2"}}})",
      R"({"kind":"update_deadline","deadline_ms":"0"})",
      R"({"kind":"admit_memory_write","record_id":"r","name":"n","content_bytes":0})",
  };
  for (auto command : commands) {
    // The observed time is the largest u64 string, so any narrowing or float conversion on writing
    // would change the text checked below.
    const std::string doc = R"(["op","in","18446744073709551615",{"kind":"host_control","command":)" + std::string(command) + "}]";
    auto env = read_wire_envelope(doc);
    ASSERT_TRUE(env.ok()) << command << "\n" << env.error().to_string();
    // std::get throws if the input was not read as HostControl, so a misread tag fails the test.
    NormalizedInput n{env->operation_id, env->input_id, env->observed_at_ms, std::get<HostControl>(env->input)};
    const std::string text = canonical(write_normalized_input(n));
    // The time must come out as the same decimal string, not as a JSON number.
    EXPECT_NE(text.find(R"("observed_at_ms":"18446744073709551615")"), std::string::npos);
    EXPECT_EQ(read_normalized_input_text(text).value(), n) << text;
    EXPECT_EQ(read_normalized_input_value(json::parse_value_text(text).value()).value(), n) << text;
  }
}

// The host configuration sets only host_effect_support. resolve_operation_config merges it with
// the default operation configuration within the absolute input bounds.
TEST(NormalizedInput, ConfigureOperationWritesTheResolvedConfiguration) {
  auto env = read_wire_envelope(envelope(R"({"kind":"configure_operation","config":{"host_effect_support":{"supported":["call_provider"]}}})"));
  ASSERT_TRUE(env.ok()) << env.error().to_string();
  const auto& host_config = std::get<config::ConfigureOperation>(env->input).config;
  auto resolved_or = config::resolve_operation_config(host_config, config::default_operation_config(), config::absolute_input_bounds());
  ASSERT_TRUE(resolved_or.ok());
  const auto resolved = *resolved_or;
  // Builds the normalized input directly with observed_at_ms 0 and the resolved configuration as
  // its payload.
  NormalizedInput n{wire::OperationId::parse("op").value(), wire::InputId::parse("in").value(), 0,
                    config::ResolvedConfiguration{resolved}};
  // These checks compare JSON values rather than text, so member order does not matter.
  json::Json v = write_normalized_input(n);
  const json::Json* input = v.get("input");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(*input->get("kind"), json::Json("configure_operation"));
  // The written config is the whole resolved configuration, not the host's partial one.
  EXPECT_EQ(*input->get("config"), config::write_operation_config(resolved));
  // Zero is still written as the decimal string "0".
  EXPECT_EQ(*v.get("observed_at_ms"), json::Json("0"));
}

// from_value reports payload and NormalizedInput refusals without a position. The TextReader path
// below does report one.
TEST(NormalizedInput, ReaderRefusals) {
  struct Case { std::string_view text, expected; };
  const Case payloads[] = {
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"command":{"kind":"force_compact"},"kind":"host_control"})", "ok"},
      {R"({"command":{"kind":"force_compact"}})", "missing field `kind`"},
      {R"({"kind":"configure"})", "unknown variant `configure`, expected one of `configure_operation`, `start_operation`, "
                                  "`resolve_effect`, `deliver_external_event`, `host_control`"},
      {R"(null)", "invalid type: null, expected internally tagged enum NormalizedPayload"},
  };
  for (const auto& c : payloads) EXPECT_EQ(testing::from_value<NormalizedPayload>(c.text), c.expected) << c.text;
  // A duplicated entry is refused at column 94, where the second entry's value has been read.
  json::TextReader reader(R"({"kind":"start_operation","entry":{"kind":"dynamic_workflow"},"entry":{},"initial_context":{}})");
  EXPECT_EQ(testing::outcome(read_normalized_payload(reader)), "duplicate field `entry` at line 1 column 94");

  // Each text is refused in the envelope itself. A numeric observed_at_ms is refused before the
  // input is reached. Once the time is a string, the extra member is what gets reported. A
  // three-element array is too short, and a five-element array is refused only after its fourth
  // element reads.
  const std::string_view inputs[] = {
      R"({"operation_id":"o","input_id":"i","observed_at_ms":5000,"input":{"kind":"host_control","command":{"kind":1}}})",
      R"({"operation_id":"o","input_id":"i","observed_at_ms":"5000","input":{"kind":"host_control","command":{"kind":1}},"extra":1})",
      R"(["o","i","5"])",
      R"(["o","i","5",{"kind":"host_control","command":[1]},1])",
      R"(5)",
  };
  const std::string_view expected[] = {
      "wire scalar rejected: u64 must be a decimal string, got the JSON number 5000",
      "unknown field `extra`, expected one of `operation_id`, `input_id`, `observed_at_ms`, `input`",
      "invalid length 3, expected struct NormalizedInput with 4 elements",
      "invalid length 5, expected fewer elements in array",
      "invalid type: integer `5`, expected struct NormalizedInput",
  };
  for (std::size_t i = 0; i < std::size(inputs); ++i)
    EXPECT_EQ(testing::from_value<NormalizedInput>(inputs[i]), expected[i]) << inputs[i];
  // The normalized-input field table recognizes observed_at_ms by name.
  EXPECT_EQ(testing::outcome(identify_normalized_input_field("observed_at_ms")), "ok");
}

}  // namespace
}  // namespace tc::input::envelope_test
