/*
 * Tests the kernel's terminal writers and the canonical planned-step encoder, comparing exact
 * canonical text. Terminals go through write_kernel_terminal and then canonical, which sorts keys,
 * writes u64 token counts as quoted decimals and drops empty optional members. reread parses
 * written text back and rewrites it, so the same call checks both round trips and the reader's
 * refusal messages. The encode_planned_step cases use BasicPlannedStep over the local Note
 * observation, whose writer either fails or yields an out-of-range integer, so both failure paths
 * surface as NotCanonical errors. Other cases show that the order of observations and effects
 * reaches the text and the digest.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effect/helpers.hpp"
#include "runtime/kernel/wire/effect/planned_step.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace tc::effect::planned_step_test {
namespace {

using effect_test::canonical;
using effect_test::canonical_of;
using effect_test::reread;

// A stand-in observation: its writer fails for a note of "bad", and writes an integer
// beyond the exact range for "huge".
struct Note {
  std::string text;
};
Result<json::Json, std::string> write_kernel_observation(const Note& n) {
  if (n.text == "bad") return Err{std::string("observation rejected")};
  json::Json obj = json::Json::object();
  obj.set("kind", json::Json("note"));
  obj.set("text", n.text == "huge" ? json::Json::u64(9007199254740992ull) : json::Json(n.text));
  return obj;
}
using Step = BasicPlannedStep<Note>;

UsageReport usage(std::uint64_t in, std::uint64_t out, std::uint32_t turns) { return UsageReport{in, out, turns, {}}; }

TEST(KernelTerminal, CanonicalForms) {
  // Keys come out sorted ("kind", then "reason", then "usage"), and token counts are quoted
  // strings while turns stays a bare number.
  EXPECT_EQ(canonical(write_kernel_terminal(CancelledTerminal{CancelReason::User, usage(10, 5, 1)})),
            R"({"kind":"cancelled","reason":"user","usage":{"input_tokens":"10","output_tokens":"5","turns":1}})");
  EXPECT_EQ(canonical(write_kernel_terminal(FailedTerminal{{KernelFailureCode::InvariantViolated, ""}, usage(0, 0, 0)})),
            R"({"failure":{"code":"invariant_violated"},"kind":"failed","usage":{"input_tokens":"0","output_tokens":"0","turns":0}})");
  // 18446744073709551615 is the largest u64. It survives exactly because it is written as a
  // decimal string rather than as a JSON number.
  UsageReport big{18446744073709551615ull, 1, 2, 3};
  EXPECT_EQ(canonical(write_kernel_terminal(FailedTerminal{{KernelFailureCode::HostEffectFailed, "m"}, big})),
            R"({"failure":{"code":"host_effect_failed","message":"m"},"kind":"failed","usage":{"cached_input_tokens":"3",)"
            R"("input_tokens":"18446744073709551615","output_tokens":"1","turns":2}})");

  WorkflowOutcome wf{wire::WorkflowId::parse("op:workflow:3").value(), effect::ChildStatus::Failed, {}, {}};
  EXPECT_EQ(canonical(write_kernel_terminal(WorkflowTerminal{wf, usage(1, 1, 1)})),
            R"({"kind":"workflow","outcome":{"status":"failed","workflow_id":"op:workflow:3"},)"
            R"("usage":{"input_tokens":"1","output_tokens":"1","turns":1}})");
  wf.failed_nodes = {wire::NodeId::parse("n1").value()};
  EXPECT_EQ(canonical_of(wf), R"({"failed_nodes":["n1"],"status":"failed","workflow_id":"op:workflow:3"})");

  // With no pace decision and no final message, only termination and turns_used are written.
  LoopResult loop{TerminalTermination::MaxTurns, {}, 4, {}};
  EXPECT_EQ(canonical_of(loop), R"({"termination":"max_turns","turns_used":4})");
  loop.pace_decision = PaceDecision{PaceAction::Sleep, 60000, "", {}};
  loop.final_message = ProviderMessage{MessageRole::Assistant, "done", {}, {}, false, {}};
  EXPECT_EQ(canonical(write_kernel_terminal(AgentTerminal{loop, usage(2, 3, 4)})),
            R"({"kind":"agent","result":{"final_message":{"content":"done","role":"assistant"},)"
            R"("pace_decision":{"action":"sleep","delay_ms":"60000","reason":""},"termination":"max_turns","turns_used":4},)"
            R"("usage":{"input_tokens":"2","output_tokens":"3","turns":4}})");

  // Written forms read back (the compact form keeps declaration order, "kind" first).
  EXPECT_EQ(json::to_compact(KernelTerminal{CancelledTerminal{CancelReason::LeaseLost, usage(1, 2, 3)}}),
            R"({"kind":"cancelled","reason":"lease_lost","usage":{"input_tokens":"1","output_tokens":"2","turns":3}})");
  // The canonical text, including the u64-max usage, reads back and rewrites to itself, so nothing
  // is lost either way.
  EXPECT_EQ(reread<KernelTerminal>(canonical(write_kernel_terminal(AgentTerminal{loop, big}))),
            canonical(write_kernel_terminal(AgentTerminal{loop, big})));
  // When reading fails, reread returns the reader's error text, so a missing field is checked by
  // its message alone.
  EXPECT_EQ(reread<KernelTerminal>(R"({"kind":"cancelled","usage":{"input_tokens":"1","output_tokens":"1","turns":1}})"),
            "missing field `reason`");
  EXPECT_EQ(reread<KernelTerminal>(R"({"kind":"cancelled","reason":"user","reason":"user","usage":{}})", false),
            "duplicate field `reason`");

  // Each field writer adds one named member to an existing object, and canonical still sorts them:
  // "usage" before "workflow_id".
  json::Json obj = json::Json::object();
  write_usage_field(obj, usage(1, 2, 3));
  write_workflow_id_field(obj, wire::WorkflowId::parse("w").value());
  EXPECT_EQ(canonical(obj), R"({"usage":{"input_tokens":"1","output_tokens":"2","turns":3},"workflow_id":"w"})");
}

TEST(PlannedStep, CanonicalText) {
  Step empty;
  // A default step has no root kind, focus or observations, and its effects list is empty; only
  // "disposition" with its kind remains.
  EXPECT_EQ(encode_planned_step(empty).value(), R"({"disposition":{"kind":"effects"}})");
  // The digest of the encoded step equals the digest of the same literal text, so it depends on
  // the canonical bytes alone.
  EXPECT_EQ(wire::compute_digest(encode_planned_step(empty).value()),
            wire::compute_digest(R"({"disposition":{"kind":"effects"}})"));

  Step root;
  root.root_kind = RootKind::Agent;
  root.focus = AgentTurnFocus{wire::TaskId::parse("root").value()};
  EXPECT_EQ(encode_planned_step(root).value(),
            R"({"disposition":{"kind":"effects"},"focus":{"kind":"agent_turn","task_id":"root"},"root_kind":"agent"})");
  // Encoding the same step twice gives the same text.
  EXPECT_EQ(encode_planned_step(root).value(), encode_planned_step(root).value());

  Step wf;
  wf.root_kind = RootKind::Workflow;
  wf.focus = WorkflowControllerFocus{wire::WorkflowId::parse("op:workflow:1").value(), {}};
  // A terminal disposition nests the terminal body under "terminal", beside "kind":"terminal".
  wf.disposition = TerminalDisposition{CancelledTerminal{CancelReason::Deadline, usage(0, 0, 0)}};
  EXPECT_EQ(encode_planned_step(wf).value(),
            R"({"disposition":{"kind":"terminal","terminal":{"kind":"cancelled","reason":"deadline",)"
            R"("usage":{"input_tokens":"0","output_tokens":"0","turns":0}}},)"
            R"("focus":{"kind":"workflow_controller","workflow_id":"op:workflow:1"},"root_kind":"workflow"})");
  wf.focus = WorkflowControllerFocus{wire::WorkflowId::parse("op:workflow:1").value(), wire::TaskId::parse("t").value()};
  EXPECT_NE(encode_planned_step(wf).value().find(R"("parent_task_id":"t")"), std::string::npos);

  // Observations and effects keep their order, and the order reaches the digest.
  auto effect = [](std::string id) {
    return KernelEffect{wire::EffectId::parse(std::move(id)).value(), wire::InputId::parse("i").value(), ExecuteToolsEffect{}};
  };
  Step a;
  a.observations = {{"x"}, {"y"}};
  a.disposition = EffectsDisposition{{effect("e0"), effect("e1")}};
  Step b = a;
  std::swap(b.observations[0], b.observations[1]);
  Step c = a;
  std::swap(std::get<EffectsDisposition>(c.disposition).effects[0], std::get<EffectsDisposition>(c.disposition).effects[1]);
  const std::string ta = encode_planned_step(a).value();
  // Canonical order puts "disposition" first (position 0), and within each effect
  // "causation_input_id" comes before "effect" and "effect_id".
  EXPECT_EQ(ta.find(R"({"disposition":{"effects":[{"causation_input_id":"i","effect":{"calls":[],"kind":"execute_tools"},"effect_id":"e0"},)"),
            0u);
  EXPECT_NE(ta.find(R"("observations":[{"kind":"note","text":"x"},{"kind":"note","text":"y"}])"), std::string::npos);
  // Swapping either the two observations or the two effects changes the text, so neither list is
  // sorted.
  EXPECT_NE(ta, encode_planned_step(b).value());
  EXPECT_NE(ta, encode_planned_step(c).value());

  // Failures: the observation writer's, and the canonical writer's own refusal.
  Step bad;
  bad.observations = {{"bad"}};
  auto r = encode_planned_step(bad);
  ASSERT_FALSE(r.ok());
  // A failing observation writer becomes a NotCanonical error, and its text is prefixed with
  // "value is not serialisable: ".
  EXPECT_EQ(r.error().kind, wire::RecordChainError::Kind::NotCanonical);
  EXPECT_EQ(r.error().message, "value is not serialisable: observation rejected");
  bad.observations = {{"huge"}};
  // The range refusal carries no prefix, which tells it apart from a writer failure.
  EXPECT_EQ(encode_planned_step(bad).error().message,
            "integer 9007199254740992 exceeds the cross-language exact-integer range (±9007199254740991); logical u64 "
            "travels as a decimal string");

  // The logical-state member writers write null for an absent value.
  json::Json state = json::Json::object();
  write_root_kind_field(state, std::nullopt);
  write_execution_focus_field(state, std::nullopt);
  EXPECT_EQ(canonical(state), R"({"focus":null,"root_kind":null})");
}

}  // namespace
}  // namespace tc::effect::planned_step_test
