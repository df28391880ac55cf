/*
 * Tests the capability and resource-budget readers and writers. The wrappers `from_value`,
 * `from_content` and `budget_message` turn each read into "ok" or the refusal message, so one
 * table can compare readers. Capabilities are read two ways: the value reader takes
 * `parse_value_text` output and the content reader takes `parse_content_text` output. The refusal
 * table pins where their messages differ. Round trips go through `written`, which emits canonical
 * text, and then read that text back with the value reader.
 */
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "types/capability.hpp"

namespace tc::capability_test {
namespace {

// The text must parse as JSON. Only the capability reader's outcome is folded into a string.
std::string from_value(std::string_view text) {
  auto r = read_capability_value(json::parse_value_text(text).value());
  return r ? "ok" : r.error().message;
}
// Same as `from_value`, but through the content parse and `read_capability`, whose refusals
// sometimes differ (duplicate fields, empty-map unit payloads).
std::string from_content(std::string_view text) {
  auto r = read_capability(json::parse_content_text(text).value());
  return r ? "ok" : r.error().message;
}
// Budget counterpart of `from_value`, using the value reader only.
std::string budget_message(std::string_view text) {
  auto r = read_resource_budget_value(json::parse_value_text(text).value());
  return r ? "ok" : r.error().message;
}
// Writes the list as the member "caps" of a scratch object, then canonicalizes just that member.
// Canonical text sorts object keys, so expected strings list keys alphabetically.
std::string written(const std::vector<Capability>& caps) {
  json::Json obj = json::Json::object();
  write_capability_list_field(obj, "caps", caps);
  return wire::canonical_json_text(*obj.get("caps")).value();
}

// Every field except `lease`, without braces, so cases can append `,"lease":...` and wrap the
// result in `{}`.
constexpr std::string_view kBase = R"("id":"c","kind":"tool","resource":"r","actions":[],"constraints":[],"delegatable":false,"issuer":"i")";

// Five lease spellings. Absent and null both give no lease. An empty object, and an object with a
// null `expires_at_turn` plus an unknown "note" member, both give an empty `Lease{}`. The
// one-element array [7] gives `Lease{7}`.
TEST(Capabilities, LeaseStatesAndSetsRoundTrip) {
  const std::string text = std::string("[{") + std::string(kBase) + "},{" + std::string(kBase) + R"(,"lease":null},{)" +
                           std::string(kBase) + R"(,"lease":{}},{)" + std::string(kBase) +
                           R"(,"lease":{"expires_at_turn":null,"note":[1]}},{)" + std::string(kBase) +
                           R"(,"lease":[7]}])";
  auto caps = read_capability(json::parse_content_text(text).value()).value();
  ASSERT_EQ(caps.size(), 5u);
  EXPECT_FALSE(caps[0].lease);
  EXPECT_FALSE(caps[1].lease);
  EXPECT_EQ(caps[2].lease, Lease{});
  EXPECT_EQ(caps[3].lease, Lease{});
  EXPECT_EQ(caps[4].lease, Lease{7});
  // The writer spells no lease as `"lease":null` and an empty lease as an object with a null
  // `expires_at_turn`. The output never omits the member.
  const std::string out = written(caps);
  EXPECT_NE(out.find(R"("lease":null)"), std::string::npos);
  EXPECT_NE(out.find(R"("lease":{"expires_at_turn":null})"), std::string::npos);
  EXPECT_NE(out.find(R"("lease":{"expires_at_turn":7})"), std::string::npos);
  // The written form reads back equal through the value reader.
  EXPECT_EQ(read_capability_value(json::parse_value_text(out).value()).value(), caps);

  // The positional form takes eight elements in order: id, kind, resource, actions, constraints,
  // lease, delegatable, issuer. Here kind is the one-key object {"tool":null}.
  auto sets = read_capability_value(json::parse_value_text(
      R"([["c",{"tool":null},"r",["write","read","read"],["z","a"],null,true,"i"]])").value()).value();
  // Actions and constraints behave as sets. ["write","read","read"] is written as ["read","write"]
  // and ["z","a"] as ["a","z"]: sorted, with duplicates dropped.
  EXPECT_EQ(written(sets),
            R"([{"actions":["read","write"],"constraints":["a","z"],"delegatable":true,"id":"c","issuer":"i","kind":"tool","lease":null,"resource":"r"}])");
}

// Each case holds the input and the expected messages from the value and content readers. They
// differ in four ways. A 9-element array names "fewer elements in array" versus "8 elements in
// sequence". Duplicate keys pass the value reader but not the content reader. `{"tool":{}}` is a
// unit payload only to the content reader. A short array always names eight required elements,
// although the map form may omit `lease`.
TEST(Capabilities, RefusalsOfTheTwoReaders) {
  struct Case { std::string text, value, content; };
  const std::string b(kBase);
  const Case cases[] = {
      {"{}", "invalid type: map, expected a sequence", "invalid type: map, expected a sequence"},
      {"[null]", "invalid type: null, expected struct Capability", "invalid type: null, expected struct Capability"},
      {R"([["c","tool","r",[],[],null,false]])", "invalid length 7, expected struct Capability with 8 elements",
       "invalid length 7, expected struct Capability with 8 elements"},
      {R"([["c","tool","r",[],[]]])", "invalid length 5, expected struct Capability with 8 elements",
       "invalid length 5, expected struct Capability with 8 elements"},
      {R"([["c","tool","r",[],[],null,false,"i",1]])", "invalid length 9, expected fewer elements in array",
       "invalid length 9, expected 8 elements in sequence"},
      {R"([{"id":"c","resource":"r"}])", "missing field `kind`", "missing field `kind`"},
      {"[{" + b + R"(,"kind":"tool"}])", "ok", "duplicate field `kind`"},
      {"[{" + b + R"(,"extra":{"deep":[null]}}])", "ok", "ok"},
      {R"([{"id":"c","kind":"Tool","resource":"r","actions":[],"constraints":[],"delegatable":false,"issuer":"i"}])",
       "unknown variant `Tool`, expected one of `tool`, `skill`, `memory`, `knowledge`, `mcp_server`, `command`, `agent`",
       "unknown variant `Tool`, expected one of `tool`, `skill`, `memory`, `knowledge`, `mcp_server`, `command`, `agent`"},
      {R"([{"id":"c","kind":{"tool":{}},"resource":"r","actions":[],"constraints":[],"delegatable":false,"issuer":"i"}])",
       "invalid type: map, expected unit", "ok"},
      {R"([{"id":"c","kind":{"tool":1},"resource":"r","actions":[],"constraints":[],"delegatable":false,"issuer":"i"}])",
       "invalid type: integer `1`, expected unit", "invalid type: integer `1`, expected unit"},
      {R"([{"id":"c","kind":{},"resource":"r","actions":[],"constraints":[],"delegatable":false,"issuer":"i"}])",
       "invalid value: map, expected map with a single key", "invalid value: map, expected map with a single key"},
      {R"([{"id":"c","kind":3,"resource":"r","actions":[],"constraints":[],"delegatable":false,"issuer":"i"}])",
       "invalid type: integer `3`, expected string or map", "invalid type: integer `3`, expected string or map"},
      {R"([{"id":"c","kind":"tool","resource":"r","actions":[],"constraints":[],"delegatable":null,"issuer":"i"}])",
       "invalid type: null, expected a boolean", "invalid type: null, expected a boolean"},
      {R"([{"id":1,"kind":"tool","resource":"r","actions":[],"constraints":[],"delegatable":false,"issuer":"i"}])",
       "invalid type: integer `1`, expected a string", "invalid type: integer `1`, expected a string"},
      {R"([{"id":"c","kind":"tool","resource":"r","actions":"a","constraints":[],"delegatable":false,"issuer":"i"}])",
       "invalid type: string \"a\", expected a sequence", "invalid type: string \"a\", expected a sequence"},
      {"[{" + b + R"(,"lease":{"expires_at_turn":4294967296}}])", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected u32"},
      {"[{" + b + R"(,"lease":{"expires_at_turn":5.0}}])", "invalid type: floating point `5.0`, expected u32",
       "invalid type: floating point `5.0`, expected u32"},
      {"[{" + b + R"(,"lease":[]}])", "invalid length 0, expected struct Lease with 1 element",
       "invalid length 0, expected struct Lease with 1 element"},
      {"[{" + b + R"(,"lease":[1,2]}])", "invalid length 2, expected fewer elements in array",
       "invalid length 2, expected 1 element in sequence"},
      {"[{" + b + R"(,"lease":"x"}])", "invalid type: string \"x\", expected struct Lease",
       "invalid type: string \"x\", expected struct Lease"},
      {"[{" + b + R"(,"lease":{"expires_at_turn":1,"expires_at_turn":2}}])", "ok", "duplicate field `expires_at_turn`"},
  };
  // Every input goes through both readers. The streamed text labels which case failed.
  for (const Case& c : cases) {
    EXPECT_EQ(from_value(c.text), c.value) << c.text;
    EXPECT_EQ(from_content(c.text), c.content) << c.text;
  }
  // Plain strings of any content are taken as read: ids are not branded.
  EXPECT_EQ(from_value(R"([{"id":"","kind":"agent","resource":"","actions":[],"constraints":[],"delegatable":true,"issuer":"\u0007"}])"),
            "ok");
}

// Field names match exactly and case-sensitively, so "Issuer" is refused. The numbers 8 and 6 are
// what these identifiers return for `issuer` and `lease`.
TEST(Capabilities, KindAndFieldMatchers) {
  EXPECT_EQ(identify_capability_field("issuer"), 8u);
  EXPECT_EQ(identify_capability_field_bytes("lease"), 6u);
  EXPECT_FALSE(identify_capability_field("Issuer"));
  EXPECT_EQ(match_capability_kind("mcp_server").value(), CapabilityKind::McpServer);
  // An invalid UTF-8 byte is shown in the message as the Unicode replacement character.
  EXPECT_EQ(match_capability_kind("x\xfe").error().message,
            "unknown variant `x\xEF\xBF\xBD`, expected one of `tool`, `skill`, `memory`, `knowledge`, `mcp_server`, "
            "`command`, `agent`");
  // A null Json and a null pointer both count as a unit payload. On this value path an empty
  // object is refused, yet the content reader below accepts {"skill":{}}.
  json::Json null_value;
  EXPECT_EQ(read_capability_kind_value("agent", &null_value).value(), CapabilityKind::Agent);
  EXPECT_EQ(read_capability_kind_value("agent", nullptr).value(), CapabilityKind::Agent);
  json::Json empty = json::Json::object();
  EXPECT_EQ(read_capability_kind_value("agent", &empty).error().message, "invalid type: map, expected unit");
  EXPECT_EQ(read_capability_kind(json::parse_content_text(R"({"skill":{}})").value()).value(), CapabilityKind::Skill);
  // A default-constructed Json is null and reads as no lease.
  EXPECT_EQ(read_optional_lease_value(json::Json()).value(), std::nullopt);
}

// The map form reads `tokens` up to `UINT64_MAX` exactly. A null count becomes absent, and the
// unknown member "other" is skipped.
TEST(ResourceBudgets, ReadAndWrite) {
  auto b = read_resource_budget_value(json::parse_value_text(
      R"({"tokens":18446744073709551615,"turns":null,"child_tasks":3,"other":"skipped"})").value()).value();
  EXPECT_EQ(b.tokens, UINT64_MAX);
  EXPECT_FALSE(b.turns);
  EXPECT_EQ(b.child_tasks, 3u);
  // An empty object gives the default budget, with every count absent.
  EXPECT_EQ(read_resource_budget_value(json::Json::object()).value(), ResourceBudget{});
  // The positional form has nine slots. Here slot 0 sets `tokens`=1, slot 2 sets `turns`=2 and
  // slot 8 sets `object_bytes`=9. The written form below confirms the other slots stay null.
  auto positional = read_resource_budget_value(
      json::parse_value_text("[1,null,2,null,null,null,null,null,9]").value()).value();
  EXPECT_EQ(positional.object_bytes, 9u);
  // The writer emits all nine keys, writing absent counts as null.
  EXPECT_EQ(wire::canonical_json_text(write_resource_budget(positional)).value(),
            R"({"child_tasks":null,"concurrent_children":null,"cost_microunits":null,"memory_writes":null,)"
            R"("object_bytes":9,"tokens":1,"tool_calls":null,"turns":2,"wall_ms":null})");
  // A count past the exact-integer range reads but cannot be written canonically.
  EXPECT_FALSE(wire::canonical_json_text(write_resource_budget(b)).ok());

  // Counts must be JSON integers in range. Strings, negatives, floats and 2^32 for u32 fields are
  // refused. 2^64 is beyond u64, so the parser holds it as a float and the message shows that
  // float's rounded value.
  struct Case { std::string text, message; };
  const Case cases[] = {
      {R"({"tokens":"5"})", "invalid type: string \"5\", expected u64"},
      {R"({"turns":"5"})", "invalid type: string \"5\", expected u32"},
      {R"({"wall_ms":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"concurrent_children":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"tool_calls":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"memory_writes":18446744073709551616})", "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {"[1,2]", "invalid length 2, expected struct ResourceBudget with 9 elements"},
      {"[1,2,3,4,5,6,7,8,9,10]", "invalid length 10, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct ResourceBudget"},
  };
  // The budget's text labels each failing case.
  for (const Case& c : cases) EXPECT_EQ(budget_message(c.text), c.message) << c.text;
}

}  // namespace
}  // namespace tc::capability_test
