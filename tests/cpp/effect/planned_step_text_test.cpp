// The planned step's compact text for the host, its reader, and the two views a host takes
// from that text (the projection of the next action and the manifest of published effects).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/kernel/wire/effect/planned_step.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"

namespace tc::effect::planned_step_text_test {
namespace {

using TextStep = obs::PlannedStep;

// Every effect built here shares causation input "in-1", which the expected texts below rely on.
KernelEffect effect_with_id(std::string id, EffectKind kind) {
  return KernelEffect{wire::EffectId::parse(std::move(id)).value(), wire::InputId::parse("in-1").value(), std::move(kind)};
}
// The preempt effect always names task t1 with attempt t1:attempt:1; only the reason varies.
PreemptTasksEffect preempt(std::string reason) {
  return PreemptTasksEffect{{TaskAttemptRef{wire::TaskId::parse("t1").value(), wire::AttemptId::parse("t1:attempt:1").value()}},
                            std::move(reason)};
}
LoadPayloadEffect load(std::string handle) {
  return LoadPayloadEffect{wire::HandleId::parse(std::move(handle)).value(), wire::PayloadRef::parse("ref-1").value()};
}
// These counts match kUsageText exactly; the empty fourth member means no "cached_input_tokens"
// key.
const UsageReport kUsageReport{5, 7, 2, {}};
constexpr std::string_view kUsageText = R"("usage":{"input_tokens":"5","output_tokens":"7","turns":2})";

// The text of what was read, rewritten, or the refusal.
std::string reread_text(std::string_view text) {
  // reread_text returns the rewritten compact form on success and the error's to_string otherwise,
  // so each case compares one string.
  auto step = read_planned_step<obs::KernelObservation>(text);
  return step ? write_planned_step_json(*step) : step.error().to_string();
}

TEST(PlannedStepText, WrittenFormsAndRoundTrip) {
  TextStep root;
  root.root_kind = RootKind::Agent;
  root.focus = AgentTurnFocus{wire::TaskId::parse("root").value()};
  // The compact host text keeps declaration order (root_kind, focus, observations, disposition),
  // unlike the sorted canonical text on the next line.
  EXPECT_EQ(write_planned_step_json(root),
            R"({"root_kind":"agent","focus":{"kind":"agent_turn","task_id":"root"},"disposition":{"kind":"effects"}})");
  EXPECT_EQ(encode_planned_step(root).value(),
            R"({"disposition":{"kind":"effects"},"focus":{"kind":"agent_turn","task_id":"root"},"root_kind":"agent"})");
  EXPECT_EQ(write_planned_step_json(TextStep{}), R"({"disposition":{"kind":"effects"}})");

  TextStep wf;
  wf.root_kind = RootKind::Workflow;
  wf.focus = WorkflowControllerFocus{wire::WorkflowId::parse("op:workflow:1").value(), {}};
  // Observation fields also keep declaration order: "turn" before "depth" and "kind" first.
  wf.observations = {obs::SignalsPending{1, 2}, obs::Renewed{3}};
  wf.disposition = TerminalDisposition{FailedTerminal{{KernelFailureCode::ResourceExhausted, ""}, kUsageReport}};
  // The compact text keeps the empty failure message as "message":"", whereas the canonical text
  // checked next omits it.
  EXPECT_EQ(write_planned_step_json(wf),
            R"({"root_kind":"workflow","focus":{"kind":"workflow_controller","workflow_id":"op:workflow:1"},)"
            R"("observations":[{"kind":"signals_pending","turn":1,"depth":2},{"kind":"renewed","sprint":3}],"disposition":{"kind":"terminal","terminal":{"kind":"failed",)"
            R"("failure":{"code":"resource_exhausted","message":""},)" + std::string(kUsageText) + "}}}");
  // The digested form leaves the empty sentence out; both read back to the same step.
  EXPECT_EQ(encode_planned_step(wf).value().find(R"("message")"), std::string::npos);

  TextStep published;
  published.focus = WorkflowControllerFocus{wire::WorkflowId::parse("w").value(), wire::TaskId::parse("p").value()};
  published.disposition = EffectsDisposition{{effect_with_id("e0", preempt("r")), effect_with_id("e1", load("h"))}};
  // Inside each effect the compact order is effect_id, causation_input_id, effect, and a parent
  // task id follows workflow_id in the focus.
  EXPECT_EQ(write_planned_step_json(published),
            R"({"focus":{"kind":"workflow_controller","workflow_id":"w","parent_task_id":"p"},"disposition":{"kind":"effects",)"
            R"("effects":[{"effect_id":"e0","causation_input_id":"in-1","effect":{"kind":"preempt_tasks",)"
            R"("attempts":[{"task_id":"t1","attempt_id":"t1:attempt:1"}],"reason":"r"}},)"
            R"({"effect_id":"e1","causation_input_id":"in-1","effect":{"kind":"load_payload","handle_id":"h","payload_ref":"ref-1"}}]}})");

  // A whole float is written with its point here and as integer digits in the digested text.
  TextStep sampled;
  sampled.observations = {obs::EntropySample{4, 2.0, 0.5, 0.0, 1.0, 0, 8}};
  EXPECT_NE(write_planned_step_json(sampled).find(R"("score":2.0,"rho":0.5)"), std::string::npos)
      << write_planned_step_json(sampled);
  EXPECT_NE(encode_planned_step(sampled).value().find(R"("score":2,)"), std::string::npos) << encode_planned_step(sampled).value();

  // Each step must read back equal from both the compact and the canonical text, so the two forms
  // differ only in layout (key order, empty message, float spelling).
  for (const TextStep& step : {root, wf, published, sampled, TextStep{}}) {
    const std::string text = write_planned_step_json(step);
    auto back = read_planned_step<obs::KernelObservation>(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().to_string();
    EXPECT_EQ(*back, step) << text;
    auto canon = read_planned_step<obs::KernelObservation>(encode_planned_step(step).value());
    ASSERT_TRUE(canon.ok()) << canon.error().to_string();
    EXPECT_EQ(*canon, step);
  }
}

TEST(PlannedStepText, Reader) {
  const std::string idle = R"({"disposition":{"kind":"effects"}})";
  const std::string spawn = R"({"disposition":{"kind":"effects","effects":[{"effect_id":"e","causation_input_id":"i",)"
                            R"("effect":{"kind":"spawn_tasks","tasks":[]}}]}})";
  struct Case {
    std::string text;
    std::string expected;
  };
  // Each case pairs an input with either the compact rewrite of the step it reads as, or the exact
  // refusal including its line and column.
  const std::vector<Case> cases = {
      {idle, idle},
      {"\n " + idle + "\n", idle},
      {R"({"root_kind":null,"focus":null,"disposition":{"kind":"effects","effects":[]}})", idle},
      {R"({"note":{"deep":[1,{"x":null}]},"disposition":{"kind":"effects"},"observations":[{"depth":2,"turn":4,"kind":"signals_pending","extra":"x"}]})",
       R"({"observations":[{"kind":"signals_pending","turn":4,"depth":2}],"disposition":{"kind":"effects"}})"},
      {R"([null,null,[],["effects"]])", idle},
      {R"(["agent",["agent_turn","root"],[["renewed",3]],["effects",[]]])",
       R"({"root_kind":"agent","focus":{"kind":"agent_turn","task_id":"root"},"observations":[{"kind":"renewed","sprint":3}],"disposition":{"kind":"effects"}})"},
      // Effect kinds and terminals may name their variant by index; focus and disposition may not.
      {R"({"disposition":{"kind":"effects","effects":[{"effect_id":"e","causation_input_id":"i","effect":{"kind":3,"tasks":[]}}]}})",
       spawn},
      {R"({"disposition":{"kind":"effects","effects":[["e","i",["spawn_tasks",[]]]]}})", spawn},
      {R"({"disposition":{"kind":"effects","effects":[{"effect_id":"e","causation_input_id":"i","effect":{"kind":10}}]}})",
       "invalid value: integer `10`, expected variant index 0 <= i < 10 at line 1 column 110"},
      {R"({"disposition":{"kind":"terminal","terminal":{"kind":2,"reason":"user",)" + std::string(kUsageText) + "}}}",
       R"({"disposition":{"kind":"terminal","terminal":{"kind":"cancelled","reason":"user",)" + std::string(kUsageText) + "}}}"},
      {R"({"disposition":{"kind":"terminal","terminal":{"kind":4}}})",
       "invalid value: integer `4`, expected variant index 0 <= i < 4 at line 1 column 57"},
      {R"({"focus":{"kind":0,"task_id":"t"},"disposition":{"kind":"effects"}})",
       "invalid type: integer `0`, expected variant identifier at line 1 column 18"},
      {R"({"disposition":{"kind":0}})", "invalid type: integer `0`, expected variant identifier at line 1 column 24"},
      // Refusals.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"7", "invalid type: integer `7`, expected struct PlannedStep at line 1 column 1"},
      {idle + "x", "trailing characters at line 1 column 35"},
      {R"({"disposition":{"kind":"effects","effects":[],"note":1}})",
       "unknown field `note`, expected `effects` at line 1 column 56"},
      {R"({"disposition":{"kind":"effects","effects":[{"effect_id":"e","causation_input_id":"i","effect":{"kind":"load_payload","handle_id":"h","payload_ref":"r"},"x":1}]}})",
       "unknown field `x`, expected one of `effect_id`, `causation_input_id`, `effect` at line 1 column 162"},
      {R"({"disposition":{"kind":"effects","effects":[{"effect_id":"e","causation_input_id":null,"effect":{}}]}})",
       "wire scalar rejected: input id must be a branded string, got null at line 1 column 102"},
      {R"({"disposition":{"kind":"effects","effects":[{"effect_id":7,"causation_input_id":"i","effect":{}}]}})",
       "wire scalar rejected: effect id must be a branded string, got the number integer `7` at line 1 column 99"},
      {R"({"disposition":{"kind":"terminal"}})", "missing field `terminal` at line 1 column 35"},
      {R"({"root_kind":"agent"})", "missing field `disposition` at line 1 column 21"},
      {R"({"observations":null,"disposition":{"kind":"effects"}})",
       "invalid type: null, expected a sequence at line 1 column 20"},
      {R"({"observations":[{"kind":"renewed","sprint":"3"}],"disposition":{"kind":"effects"}})",
       "invalid type: string \"3\", expected u32 at line 1 column 49"},
      {R"({"root_kind":"Agent","disposition":{"kind":"effects"}})",
       "unknown variant `Agent`, expected `agent` or `workflow` at line 1 column 20"},
      {R"({"root_kind":5,"disposition":{"kind":"effects"}})", "expected value at line 1 column 14"},
      {R"({"root_kind":{"agent":null},"disposition":{"kind":"effects"}})", "expected value at line 1 column 13"},
      {R"({"focus":"agent_turn","disposition":{"kind":"effects"}})",
       "invalid type: string \"agent_turn\", expected internally tagged enum ExecutionFocus at line 1 column 21"},
      {R"({"disposition":{"kind":"effects"},"disposition":{"kind":"effects"}})",
       "duplicate field `disposition` at line 1 column 48"},
      {R"({"disposition":{"kind":"effects","kind":"effects"}})", "duplicate field `kind` at line 1 column 40"},
      {R"({"disposition":{"kind":"effects","effects":[{"effect_id":"e","causation_input_id":"i","effect":{"kind":"execute_tools","calls":[{"call_id":"c","name":"n","arguments":)" +
           std::string(130, '[') + std::string(130, ']') + "}]}}]}}",
       "recursion limit exceeded at line 1 column 288"},
  };
  // Reading accepts surrounding whitespace, null optional members, an empty effects array, a
  // four-element array form in field order and unknown top-level or observation keys. It refuses
  // unknown keys inside disposition or an effect, duplicate keys, wrong scalar types and nesting
  // past the recursion limit (130 brackets here). Effect kinds accept an index, so kind 3 reads as
  // spawn_tasks and 10 is refused against 10 variants; terminals accept one (index 2 reads as
  // cancelled), while focus and disposition refuse an integer kind.
  for (const auto& c : cases) EXPECT_EQ(reread_text(c.text), c.expected) << c.text;
}

// Each case gives a step's projection and its manifest, both taken from the step's compact text
// rather than from the step object.
TEST(PlannedStepProjection, StatesAndManifest) {
  struct Case {
    TextStep step;
    std::string projection;
    std::string manifest;
  };
  TextStep idle;
  TextStep three;
  // Three effects are published, yet the projection names only the first (effect:0) as the action,
  // while the manifest lists all three by id and kind in order.
  three.disposition = EffectsDisposition{{effect_with_id("op:step:2:effect:0", preempt("late")), effect_with_id("op:step:2:effect:1", load("h1")),
                                          effect_with_id("op:step:2:effect:2", ExecuteToolsEffect{})}};
  TextStep terminal;
  terminal.observations = {obs::Renewed{9}};
  // A terminal step projects to state "terminal" with the terminal body as the action, its
  // observation is not shown, and its manifest is empty.
  terminal.disposition = TerminalDisposition{CancelledTerminal{CancelReason::HostShutdown, kUsageReport}};
  const std::vector<Case> cases = {
      {idle, R"({"state":"idle"})", "[]"},
      {three,
       R"({"state":"action","action":{"kind":"preempt_tasks","effect_id":"op:step:2:effect:0","causation_input_id":"in-1",)"
       R"("payload":{"attempts":[{"task_id":"t1","attempt_id":"t1:attempt:1"}],"reason":"late"}}})",
       R"([{"effect_id":"op:step:2:effect:0","kind":"preempt_tasks"},{"effect_id":"op:step:2:effect:1","kind":"load_payload"},)"
       R"({"effect_id":"op:step:2:effect:2","kind":"execute_tools"}])"},
      {terminal, R"({"state":"terminal","action":{"kind":"cancelled","reason":"host_shutdown",)" + std::string(kUsageText) + "}}",
       "[]"},
  };
  for (const auto& c : cases) {
    const std::string text = write_planned_step_json(c.step);
    EXPECT_EQ(project_planned_step<obs::KernelObservation>(text).value(), c.projection) << text;
    EXPECT_EQ(published_effects_manifest<obs::KernelObservation>(text).value(), c.manifest) << text;
  }
  // An explicit empty effects list and a trailing newline both still project as idle.
  EXPECT_EQ(project_planned_step<obs::KernelObservation>(R"({"disposition":{"kind":"effects","effects":[]}})").value(), R"({"state":"idle"})");
  EXPECT_EQ(project_planned_step<obs::KernelObservation>(R"({"disposition":{"kind":"effects"}})" "\n").value(), R"({"state":"idle"})");

  // Both views run the same reader and prefix its refusal with "invalid planned step: ".
  for (auto view : {&project_planned_step<obs::KernelObservation>, &published_effects_manifest<obs::KernelObservation>}) {
    EXPECT_EQ(view(R"({"disposition":{"kind":"effects"}}x)").error(),
              "invalid planned step: trailing characters at line 1 column 35");
    EXPECT_EQ(view("not json").error(), "invalid planned step: expected ident at line 1 column 2");
    EXPECT_EQ(view("[]").error(), "invalid planned step: invalid length 3, expected struct PlannedStep with 4 elements at line 1 column 2");
  }
}

// For every kind, the projection's payload is the compact effect form under "effect" less
// its "kind" entry, byte for byte.
TEST(PlannedStepProjection, PayloadIsTheCompactEffectBody) {
  // The check lambda compares two writers' output for one effect: the projection must be the kind,
  // id and causation head followed by the compact effect body without its kind.
  auto check = [](const KernelEffect& e) {
    json::CompactWriter ew;
    write_kernel_effect_json(ew, e);
    const std::string compact = ew.take();
    const std::string tag = R"("effect":{"kind":")" + std::string(effect_kind_name(effect_kind_of(e.effect))) + "\"";
    const std::size_t at = compact.find(tag);
    ASSERT_NE(at, std::string::npos) << compact;
    // For load_payload the compact text ends
    // `"effect":{"kind":"load_payload","handle_id":"h","payload_ref":"ref-1"}}`. The substring
    // after the tag, stopping before the last "}", is `,"handle_id":"h","payload_ref":"ref-1"}`.
    std::string body = compact.substr(at + tag.size(), compact.size() - 1 - (at + tag.size()));  // up to the envelope's "}"
    // Dropping the leading comma and prepending "{" gives
    // `{"handle_id":"h","payload_ref":"ref-1"}`. For a kind with no other members, the body is
    // "}", which becomes "{}".
    if (!body.empty() && body.front() == ',') body.erase(0, 1);
    body = "{" + body;
    json::CompactWriter pw;
    project_kernel_effect(pw, e);
    const std::string projected = pw.take();
    const std::string head = R"({"kind":")" + std::string(effect_kind_name(effect_kind_of(e.effect))) +
                             R"(","effect_id":")" + e.effect_id.text() + R"(","causation_input_id":"in-1","payload":)";
    EXPECT_EQ(projected, head + body + "}");
  };
  // Expands one check per variant alternative, default-built through in_place_index, so every
  // effect kind is covered whatever the variant's size.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (check(effect_with_id("e", EffectKind{std::in_place_index<I>})), ...);
  }(std::make_index_sequence<std::variant_size_v<EffectKind::variant>>{});
  // Default-built effects have empty payloads, so these three add effects with filled members to
  // check non-trivial bodies.
  check(effect_with_id("e", preempt("why")));
  check(effect_with_id("e", load("h")));
  check(effect_with_id("e", SpawnTasksEffect{{}, WorkflowBudget{{}, 0, 0}}));
}

}  // namespace
}  // namespace tc::effect::planned_step_text_test
