/*
 * Checks that the wire readers for logical tasks, agent specs, capability filters, loop-round
 * specs and workflow nodes accept both the keyed object form and the positional array form, and
 * that every refusal gives its exact message. Most cases run through both from_content and
 * from_value, so each table shows where the two readers agree and where they differ: repeated
 * keys, extra array elements, and unit variants given an empty object. Writers are checked by
 * rewriting or by writing and reading back, which shows that absent members are left out and that
 * keys come out in byte order. Metadata is also held to the payload's depth and entry bounds.
 */
#include <gtest/gtest.h>

#include <string>

#include "helpers.hpp"
#include "runtime/kernel/wire/effect/agent_spec.hpp"
#include "runtime/kernel/wire/input/spec.hpp"

namespace tc::input::spec_test {
namespace {

using testing::canonical;
using testing::content_of;
using testing::from_content;
using testing::from_value;
using testing::rewritten;

// Puts depth opening brackets, then inner, then depth closing brackets; nested_arrays(2, "1")
// gives "[[1]]".
std::string nested_arrays(int depth, std::string_view inner) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += '[';
  s += inner;
  for (int i = 0; i < depth; ++i) s += ']';
  return s;
}

// Builds a flat array of n ones with no trailing comma; number_array(3) gives "[1,1,1]".
std::string number_array(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? ",1" : "1");
  return s + "]";
}

TEST(LogicalTask, ReadsBothFormsAndWritesOnlyWhatIsGiven) {
  // The array form is positional: goal, criteria, lane, metadata.
  auto t = content_of<LogicalTask>(R"(["g",["c"],"fast",{"k":1}])");
  EXPECT_EQ(t.criteria, std::vector<std::string>{"c"});
  EXPECT_EQ(t.lane, "fast");
  EXPECT_EQ(canonical(t.metadata), R"({"k":1})");
  // A null lane, a null metadata and an empty criteria list all write back exactly as a bare goal
  // would.
  for (auto text : {R"({"goal":"g"})", R"({"goal":"g","lane":null})", R"({"goal":"g","metadata":null})",
                    R"({"goal":"g","criteria":[]})"})
    EXPECT_EQ(rewritten<LogicalTask>(text), R"({"goal":"g"})") << text;
  // Keys are written in byte order whatever the input order. An empty goal string and an empty
  // metadata object are still written, unlike an empty criteria list.
  EXPECT_EQ(rewritten<LogicalTask>(R"({"metadata":{},"goal":"","lane":"l"})"), R"({"goal":"","lane":"l","metadata":{}})");
}

TEST(LogicalTask, RefusalsFromContentAndFromValues) {
  struct Case { std::string_view text, content, value; };
  // Each case holds the content reader's message and then the value reader's. A repeated goal is
  // refused only by the content reader. A fifth array element is refused by both readers but
  // described differently.
  const Case cases[] = {
      {R"({"criteria":["a"]})", "missing field `goal`", "missing field `goal`"},
      {R"({"goal":"g","priority":1})", "unknown field `priority`, expected one of `goal`, `criteria`, `lane`, `metadata`",
       "unknown field `priority`, expected one of `goal`, `criteria`, `lane`, `metadata`"},
      {R"({"goal":"g","criteria":null})", "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence"},
      {R"({"goal":"g","goal":"h"})", "duplicate field `goal`", "ok"},
      {R"({"goal":5})", "invalid type: integer `5`, expected a string", "invalid type: integer `5`, expected a string"},
      {R"([])", "invalid length 0, expected struct LogicalTask with 4 elements",
       "invalid length 0, expected struct LogicalTask with 4 elements"},
      {R"(["g",[],null,null,1])", "invalid length 5, expected 4 elements in sequence",
       "invalid length 5, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected struct LogicalTask", "invalid type: null, expected struct LogicalTask"},
      // The value reader meets members in the byte order of their names.
      {R"({"lane":5,"criteria":7,"goal":"g"})", "invalid type: integer `5`, expected a string",
       "invalid type: integer `7`, expected a sequence"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_content<LogicalTask>(c.text), c.content) << c.text;
    EXPECT_EQ(from_value<LogicalTask>(c.text), c.value) << c.text;
  }
}

TEST(BoundedPayload, MetadataIsHeldToThePayloadBounds) {
  struct Case { std::string metadata, expected; };
  // Sixty-four empty arrays pass, but one scalar inside them is refused as too deep, so the scalar
  // counts as a level. The last case carries 2048 entries in all but at most 1024 in any one
  // container, and it passes, so the entry bound applies to each container.
  const Case cases[] = {
      {nested_arrays(64, ""), "ok"},
      {nested_arrays(64, "1"), "wire scalar rejected: payload nests deeper than 64"},
      {nested_arrays(65, ""), "wire scalar rejected: payload nests deeper than 64"},
      {number_array(1024), "ok"},
      {number_array(1025), "wire scalar rejected: payload container has 1025 entries; the bound is 1024"},
      {"[" + number_array(1024) + "," + number_array(1024) + "]", "ok"},
  };
  for (const auto& c : cases) {
    // The same metadata goes into a task and into an agent spec, so both types are held to the
    // same bounds.
    const std::string task = R"({"goal":"g","metadata":)" + c.metadata + "}";
    EXPECT_EQ(from_content<LogicalTask>(task), c.expected);
    EXPECT_EQ(from_value<LogicalTask>(task), c.expected);
    const std::string spec = R"({"goal":"g","metadata":)" + c.metadata + "}";
    EXPECT_EQ(from_content<LogicalAgentSpec>(spec), c.expected);
  }
  // Calling read_bounded_payload_value directly on the parsed value gives the same refusal as
  // reading it through a task.
  EXPECT_EQ(testing::outcome(read_bounded_payload_value(json::parse_value_text(nested_arrays(64, "1")).value())),
            "wire scalar rejected: payload nests deeper than 64");
}

// An enumeration member is read from a lowercase variant name or from a one-member object keyed by
// that name. Names are case-sensitive, and a null member reads as absent.
TEST(LogicalAgentSpec, EnumerationsFromStringsAndOneMemberObjects) {
  struct Case { std::string_view text, content, value; };
  // {"full":{}} passes the content reader, but the value reader wants null as the unit payload. In
  // the six-element array the sixth slot is capability_filter, so its null is refused even though
  // the nulls for role and isolation before it pass.
  const Case cases[] = {
      {R"({"goal":"g","role":"plan"})", "ok", "ok"},
      {R"({"goal":"g","role":{"plan":null}})", "ok", "ok"},
      {R"({"goal":"g","role":null})", "ok", "ok"},
      {R"({"goal":"g","role":"Plan"})", "unknown variant `Plan`, expected one of `explore`, `plan`, `implement`, `verify`, `custom`",
       "unknown variant `Plan`, expected one of `explore`, `plan`, `implement`, `verify`, `custom`"},
      {R"({"goal":"g","role":{"plan":null,"verify":null}})", "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key"},
      {R"({"goal":"g","role":1})", "invalid type: integer `1`, expected string or map",
       "invalid type: integer `1`, expected string or map"},
      {R"({"goal":"g","isolation":"readonly"})",
       "unknown variant `readonly`, expected one of `shared`, `read_only`, `worktree`, `remote`",
       "unknown variant `readonly`, expected one of `shared`, `read_only`, `worktree`, `remote`"},
      {R"({"goal":"g","context_inheritance":{"full":{}}})", "ok", "invalid type: map, expected unit"},
      {R"({"goal":"g","context_inheritance":"partial"})",
       "unknown variant `partial`, expected one of `none`, `system_only`, `full`",
       "unknown variant `partial`, expected one of `none`, `system_only`, `full`"},
      {R"({"goal":"g","capability_filter":null})", "invalid type: null, expected struct CapabilityFilter",
       "invalid type: null, expected struct CapabilityFilter"},
      {R"({"goal":"g","exposure_baseline":"x"})", "invalid type: string \"x\", expected a sequence",
       "invalid type: string \"x\", expected a sequence"},
      {R"({"goal":"g","verification_contract_id":"c1"})", "ok", "ok"},
      {R"({"goal":"g","owner":"x"})",
       "unknown field `owner`, expected one of `goal`, `role`, `isolation`, `context_inheritance`, "
       "`verification_contract_id`, `capability_filter`, `exposure_baseline`, `loop_round`, `metadata`",
       "unknown field `owner`, expected one of `goal`, `role`, `isolation`, `context_inheritance`, "
       "`verification_contract_id`, `capability_filter`, `exposure_baseline`, `loop_round`, `metadata`"},
      {R"([])", "invalid length 0, expected struct LogicalAgentSpec with 9 elements",
       "invalid length 0, expected struct LogicalAgentSpec with 9 elements"},
      {R"(["g",null,null,null,null,{},null,null,null,1])", "invalid length 10, expected 9 elements in sequence",
       "invalid length 10, expected fewer elements in array"},
      {R"(["g",null,null,null,null,null])", "invalid type: null, expected struct CapabilityFilter",
       "invalid type: null, expected struct CapabilityFilter"},
  };
  // The three reads after this loop show that a default-constructed Json gives an empty result
  // rather than a refusal.
  for (const auto& c : cases) {
    EXPECT_EQ(from_content<LogicalAgentSpec>(c.text), c.content) << c.text;
    EXPECT_EQ(from_value<LogicalAgentSpec>(c.text), c.value) << c.text;
  }
  auto v = read_logical_agent_spec_value(json::Json());
  ASSERT_TRUE(v.ok());
  EXPECT_FALSE(v->has_value());
}

TEST(LogicalAgentSpec, WrittenFormLeavesOutAbsentAndEmptyMembers) {
  struct Case { std::string_view in, out; };
  // Null members and an empty capability_filter object are dropped, but an empty exposure_baseline
  // list and an empty loop_round object are kept. In the positional filter,
  // [[{"tool":null},"tool"]] fills only allowed_kinds, and both spellings come out as strings,
  // duplicates included. The nine-element case shows that min_sleep_ms above max_sleep_ms is
  // passed through unchanged.
  const Case cases[] = {
      {R"({"goal":"g"})", R"({"goal":"g"})"},
      {R"({"goal":"g","capability_filter":{},"exposure_baseline":null,"loop_round":null,"metadata":null})", R"({"goal":"g"})"},
      {R"({"goal":"g","exposure_baseline":[]})", R"({"exposure_baseline":[],"goal":"g"})"},
      {R"({"goal":"g","loop_round":{}})", R"({"goal":"g","loop_round":{}})"},
      {R"({"goal":"g","capability_filter":{"allowed_ids":["search"]}})",
       R"({"capability_filter":{"allowed_ids":["search"]},"goal":"g"})"},
      {R"({"goal":"g","capability_filter":[[{"tool":null},"tool"]]})",
       R"({"capability_filter":{"allowed_kinds":["tool","tool"]},"goal":"g"})"},
      {R"(["g","verify","read_only",{"system_only":{}},"c",[["agent"],["x"]],["b"],[5,"1000","500","sleep"],{"m":[]}])",
       R"({"capability_filter":{"allowed_ids":["x"],"allowed_kinds":["agent"]},"context_inheritance":"system_only",)"
       R"("exposure_baseline":["b"],"goal":"g","isolation":"read_only","loop_round":{"default_action":"sleep",)"
       R"("max_rounds":5,"max_sleep_ms":"500","min_sleep_ms":"1000"},"metadata":{"m":[]},"role":"verify",)"
       R"("verification_contract_id":"c"})"},
  };
  // Each written text must read back to an equal spec through both the content reader and the
  // value reader.
  for (const auto& c : cases) {
    auto spec = content_of<LogicalAgentSpec>(c.in);
    const std::string written = canonical(effect::write_logical_agent_spec(spec));
    EXPECT_EQ(written, c.out) << c.in;
    EXPECT_EQ(content_of<LogicalAgentSpec>(written), spec) << c.in;
    EXPECT_EQ(read_logical_agent_spec_value(json::parse_value_text(written).value()).value(), spec) << c.in;
  }
}

TEST(CapabilityFilterAndLoopRound, ReaderRules) {
  struct Case { std::string_view text, content, value; };
  // Kinds follow the same variant rules as role, so {"tool":{}} passes only the content reader.
  // The positional form is [allowed_kinds, allowed_ids].
  const Case filters[] = {
      {R"({})", "ok", "ok"},
      {R"({"allowed_kinds":null})", "invalid type: null, expected a sequence", "invalid type: null, expected a sequence"},
      {R"({"allowed_kinds":["Tool"]})",
       "unknown variant `Tool`, expected one of `tool`, `skill`, `memory`, `knowledge`, `mcp_server`, `command`, `agent`",
       "unknown variant `Tool`, expected one of `tool`, `skill`, `memory`, `knowledge`, `mcp_server`, `command`, `agent`"},
      {R"({"allowed_kinds":[{"tool":{}}]})", "ok", "invalid type: map, expected unit"},
      {R"({"allowed_kinds":[3]})", "invalid type: integer `3`, expected string or map",
       "invalid type: integer `3`, expected string or map"},
      {R"({"allowed_ids":[1]})", "invalid type: integer `1`, expected a string", "invalid type: integer `1`, expected a string"},
      {R"({"allowed_kinds":[],"allowed_ids":[],"extra":1})", "unknown field `extra`, expected `allowed_kinds` or `allowed_ids`",
       "unknown field `extra`, expected `allowed_kinds` or `allowed_ids`"},
      {R"([[],[],[]])", "invalid length 3, expected 2 elements in sequence", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : filters) {
    EXPECT_EQ(from_content<CapabilityFilter>(c.text), c.content) << c.text;
    EXPECT_EQ(from_value<CapabilityFilter>(c.text), c.value) << c.text;
  }
  // The sleep bounds are u64 values carried as decimal strings without leading zeros, so the JSON
  // number 1000 is refused. max_rounds must be a JSON number that fits a u32, and 4294967296 is
  // one past that range. default_action accepts any string, including "Sleep". The short array [5]
  // fills only max_rounds.
  const Case rounds[] = {
      {R"({"max_rounds":3,"min_sleep_ms":"1000","max_sleep_ms":"500","default_action":"Sleep"})", "ok", "ok"},
      {R"({"max_rounds":null,"default_action":null})", "ok", "ok"},
      {R"([5])", "ok", "ok"},
      {R"({"min_sleep_ms":1000})", "wire scalar rejected: u64 must be a decimal string, got the JSON number 1000",
       "wire scalar rejected: u64 must be a decimal string, got the JSON number 1000"},
      {R"({"min_sleep_ms":"01000"})", "wire scalar rejected: u64 decimal string must not have leading zeros, got \"01000\"",
       "wire scalar rejected: u64 decimal string must not have leading zeros, got \"01000\""},
      {R"({"max_rounds":true})", "invalid type: boolean `true`, expected u32", "invalid type: boolean `true`, expected u32"},
      {R"({"max_rounds":"5"})", "invalid type: string \"5\", expected u32", "invalid type: string \"5\", expected u32"},
      {R"({"max_rounds":4294967296})", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"rounds":1})", "unknown field `rounds`, expected one of `max_rounds`, `min_sleep_ms`, `max_sleep_ms`, `default_action`",
       "unknown field `rounds`, expected one of `max_rounds`, `min_sleep_ms`, `max_sleep_ms`, `default_action`"},
      {R"({"default_action":5})", "invalid type: integer `5`, expected a string", "invalid type: integer `5`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct LogicalLoopRoundSpec",
       "invalid type: string \"x\", expected struct LogicalLoopRoundSpec"},
  };
  for (const auto& c : rounds) {
    EXPECT_EQ(from_content<LogicalLoopRoundSpec>(c.text), c.content) << c.text;
    EXPECT_EQ(from_value<LogicalLoopRoundSpec>(c.text), c.value) << c.text;
  }
  EXPECT_FALSE(read_loop_round_spec_value(json::Json()).value().has_value());
  // Fields are numbered in declared order (max_rounds 0, min_sleep_ms 1), so max_sleep_ms is index
  // 2.
  EXPECT_EQ(testing::outcome(identify_loop_round_spec_field("max_sleep_ms")), "ok");
  EXPECT_EQ(identify_loop_round_spec_field("max_sleep_ms").value(), 2u);
}

TEST(WorkflowNodes, ReadAndWrite) {
  auto nodes = content_of<std::vector<WorkflowNode>>(
      R"([{"node_id":"a","task":{"goal":"g"},"run_spec":null},["b",["h"],["a","a"],{"goal":"s"}]])");
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_FALSE(nodes[0].run_spec);
  EXPECT_EQ(nodes[1].depends_on.size(), 2u);
  json::Json obj = json::Json::object();
  // The nodes are added as a "nodes" member of the given object. The null run_spec and the missing
  // depends_on are left out of the output.
  write_workflow_nodes_field(obj, nodes);
  EXPECT_EQ(canonical(obj), R"({"nodes":[{"node_id":"a","task":{"goal":"g"}},)"
                            R"({"depends_on":["a","a"],"node_id":"b","run_spec":{"goal":"s"},"task":{"goal":"h"}}]})");
  // A default WorkflowSpec has nothing to write, so its written form is an empty object.
  EXPECT_EQ(canonical(write_workflow_spec(WorkflowSpec{})), "{}");

  struct Case { std::string_view text, content, value; };
  // Node ids must be non-empty strings both in node_id and in every depends_on entry. A top-level
  // object is refused because the nodes are read as a sequence.
  const Case cases[] = {
      {R"([{}])", "missing field `node_id`", "missing field `node_id`"},
      {R"([{"node_id":"a","task":{"goal":"g"},"depends_on":[""]}])", "wire scalar rejected: node id must not be empty",
       "wire scalar rejected: node id must not be empty"},
      {R"([{"node_id":"a","task":{"goal":"g"},"x":1}])",
       "unknown field `x`, expected one of `node_id`, `task`, `depends_on`, `run_spec`",
       "unknown field `x`, expected one of `node_id`, `task`, `depends_on`, `run_spec`"},
      {R"([["a"]])", "invalid length 1, expected struct WorkflowNode with 4 elements",
       "invalid length 1, expected struct WorkflowNode with 4 elements"},
      {R"([["a",{"goal":"g"},[],null,1]])", "invalid length 5, expected 4 elements in sequence",
       "invalid length 5, expected fewer elements in array"},
      {R"({})", "invalid type: map, expected a sequence", "invalid type: map, expected a sequence"},
      {R"(["a"])", "invalid type: string \"a\", expected struct WorkflowNode",
       "invalid type: string \"a\", expected struct WorkflowNode"},
      {R"([{"node_id":null,"task":{"goal":"g"}}])", "wire scalar rejected: node id must be a branded string, got null",
       "wire scalar rejected: node id must be a branded string, got null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_content<std::vector<WorkflowNode>>(c.text), c.content) << c.text;
    EXPECT_EQ(from_value<std::vector<WorkflowNode>>(c.text), c.value) << c.text;
  }
}

}  // namespace
}  // namespace tc::input::spec_test
