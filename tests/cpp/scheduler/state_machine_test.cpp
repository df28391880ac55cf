/*
 * Tests advance_state_machine, which turns one EffectRequest from the semantic kernel into a step
 * disposition. The result is either a list of effects, a terminal, or a KernelFault. Effect ids
 * are built from the operation id, the step sequence and a per-step index that the caller passes
 * by reference. Fixture builds a genesis kernel from the default operation config, with a chosen
 * set of supported host effect kinds and a StepContext for step 7. Later groups cover
 * provider-call preparation (request digests, cache prefixes, and the check that a request still
 * matches a fresh render), task launch tokens and specs, and page-out archiving that runs ahead of
 * a held request.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/state_machine/machine.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "context/token_counter.hpp"
#include "types/message_text.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "scheduler/rounds.hpp"
#include "scheduler/state_machine/launches.hpp"
#include "scheduler/state_machine/page_out.hpp"
#include "scheduler/state_machine/provider_call.hpp"
#include "context/formats/provider_request.hpp"

namespace tc::sched::state_machine_test {
namespace {

// Every host effect kind, the fixture's default set of supported effects.
const std::vector<HostEffectKind> kAllKinds = {
    HostEffectKind::CallProvider,   HostEffectKind::ExecuteTools, HostEffectKind::RequestApproval,
    HostEffectKind::SpawnTasks,     HostEffectKind::PreemptTasks, HostEffectKind::ArchivePageOut,
    HostEffectKind::EvaluateMilestone};

struct Fixture {
  config::ResolvedOperationConfig config = config::default_operation_config();
  SemanticKernel kernel;
  StepContext step;
  // The effect index within the current step. Minting an effect increases it, and tests reset it
  // to 0 whenever they start a new step.
  std::uint32_t index = 0;

  explicit Fixture(std::vector<HostEffectKind> supported = kAllKinds, std::string operation = "op") {
    // Only the supported kinds are changed. Everything else comes from the default operation
    // config.
    config.host_effect_support.supported = std::move(supported);
    kernel = build_genesis_kernel(config, context::process_token_counter());
    // A 250-character operation id still parses here; the length fault appears later, when the
    // effect id is built.
    step.operation_id = wire::OperationId::parse(std::move(operation)).value();
    step.input_id = wire::InputId::parse("in-1").value();
    step.step_seq = 7;
    step.config = &config;
  }
  // The boolean is passed straight through to advance_state_machine.
  Result<effect::StepDisposition, KernelFault> advance(EffectRequest r, bool check = false) {
    return advance_state_machine(&kernel, step, std::move(r), check, index);
  }
};

// Expects an EffectsDisposition holding exactly one effect. std::get throws if the step produced
// anything else.
const effect::KernelEffect& only_kernel_effect(const Result<effect::StepDisposition, KernelFault>& r) {
  const auto& effects = std::get<effect::EffectsDisposition>(*r).effects;
  EXPECT_EQ(effects.size(), 1u);
  return effects.at(0);
}

ToolCall tool_call(std::string id) {
  ToolCall c;
  // An empty id leaves call_id unset, which advance rejects with MalformedEnvelope.
  if (!id.empty()) c.call_id = wire::CallId::parse(std::move(id)).value();
  c.name = "t";
  return c;
}

TEST(StateMachine, EffectIdsCountPerStepAndFaultsKeepTheIndex) {
  Fixture f;
  // The first effect of step 7 gets index 0, and the index becomes 1.
  EXPECT_EQ(only_kernel_effect(f.advance(ExecuteToolsRequest{{tool_call("a")}})).effect_id.text(), "op:step:7:effect:0");
  auto fault = f.advance(ExecuteToolsRequest{{tool_call("b"), tool_call("")}});
  ASSERT_FALSE(fault.ok());
  EXPECT_EQ(fault.error(), (KernelFault{FaultCode::MalformedEnvelope, "call id must not be empty"}));
  // The request whose second call has an empty id faults without moving the index, so the next
  // effect still gets effect:1.
  EXPECT_EQ(f.index, 1u);
  EXPECT_EQ(only_kernel_effect(f.advance(PreemptTasksRequest{{"nobody"}, "why"})).effect_id.text(), "op:step:7:effect:1");
  f.step.step_seq = 8;
  f.index = 0;
  // A new step starts counting again from 0.
  EXPECT_EQ(only_kernel_effect(f.advance(ExecuteToolsRequest{})).effect_id.text(), "op:step:8:effect:0");

  Fixture other;
  auto preempt = other.advance(PreemptTasksRequest{{"nobody"}, "why"});
  // Preempting an unknown task yields an effect with an empty task list; the reason is kept.
  EXPECT_EQ(std::get<effect::PreemptTasksEffect>(only_kernel_effect(preempt).effect), (effect::PreemptTasksEffect{{}, "why"}));
}

TEST(StateMachine, OverlongOperationIdIsAFaultNotACrash) {
  // 250 bytes plus ":step:7:effect:0" (16 bytes) is 266, over the 256-byte bound.
  Fixture f(kAllKinds, std::string(250, 'o'));
  auto r = f.advance(ExecuteToolsRequest{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (KernelFault{FaultCode::MalformedEnvelope, "effect id is 266 bytes; the bound is 256"}));
  // The fault leaves the index at 0.
  EXPECT_EQ(f.index, 0u);
}

TEST(StateMachine, TerminalsByTermination) {
  LoopResult result;
  result.turns_used = 4;
  result.total_tokens_used = 99;
  result.termination = LoopTermination::Timeout;
  // Timeout becomes an agent terminal with a Deadline termination. Its usage carries the 99 tokens
  // and 4 turns from the loop result.
  const effect::KernelTerminal deadline = terminal_for_loop_result(result);
  EXPECT_EQ(std::get<effect::AgentTerminal>(deadline).result.termination, effect::TerminalTermination::Deadline);
  EXPECT_EQ(std::get<effect::AgentTerminal>(deadline).usage, (effect::UsageReport{99, 0, 4, std::nullopt}));
  result.termination = LoopTermination::UserAbort;
  EXPECT_EQ(std::get<effect::CancelledTerminal>(terminal_for_loop_result(result)).reason, effect::CancelReason::User);
  result.termination = LoopTermination::Error;
  EXPECT_EQ(std::get<effect::FailedTerminal>(terminal_for_loop_result(result)).failure,
            (effect::KernelFailure{effect::KernelFailureCode::InvariantViolated, "the agent loop ended in an error state"}));

  Fixture f;
  // A terminal request mints no effect, so the index stays at 0.
  auto r = f.advance(TerminalRequest{result});
  EXPECT_TRUE(std::holds_alternative<effect::TerminalDisposition>(*r));
  EXPECT_EQ(f.index, 0u);
}

TEST(StateMachine, RefusalsOfTheRequestKinds) {
  Fixture f;
  // A null kernel is refused before anything else is read.
  EXPECT_EQ(advance_state_machine(nullptr, f.step, AwaitingResumeRequest{}, false, f.index).error().message,
            "the operation has no genesis configuration, so it has no semantic kernel to drive");
  EXPECT_EQ(f.advance(PersistMemoryRequest{}).error().message,
            "the semantic kernel emitted unexpected persist_memory; memory effects must be minted by the P1 syscall that "
            "proposed them");
  // Evaluating a milestone with no milestone tracker is a lifecycle fault.
  EXPECT_EQ(f.advance(EvaluateMilestoneRequest{"p"}).error().code, FaultCode::InvalidLifecycle);

  // With a tracker naming "contract-1", the same request becomes an effect addressed to that
  // contract.
  f.kernel.milestones = MilestoneTracker{{"contract-1"}, {}, 0, 0};
  auto evaluate = f.advance(EvaluateMilestoneRequest{"p"});
  EXPECT_EQ(std::get<effect::EvaluateMilestoneEffect>(only_kernel_effect(evaluate).effect).request,
            (effect::MilestoneRequest{"contract-1", "p"}));

  Fixture no_provider({HostEffectKind::ExecuteTools});
  // With only tool execution supported, a provider call is refused with UnsupportedEffect.
  EffectRequest call = next_turn_or_terminate(no_provider.kernel);
  auto refused = no_provider.advance(std::move(call));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            (KernelFault{FaultCode::UnsupportedEffect,
                         "this operation's host does not declare support for call_provider effects, so the transition "
                         "that would publish one is refused before anything moves"}));
}

TEST(StateMachine, ApprovalsAndWorkflowCompletion) {
  Fixture f;
  auto approval = f.advance(RequestApprovalRequest{{ApprovalItem{"c1", "rm", "", json::Json(true)}}});
  const auto& requests = std::get<effect::RequestApprovalEffect>(only_kernel_effect(approval).effect).requests;
  ASSERT_EQ(requests.size(), 1u);
  // The empty reason string in the approval item becomes an absent reason.
  EXPECT_FALSE(requests[0].reason);

  f.kernel.outbox.push_back(obs::KernelObservation{obs::WorkflowCompleted{
      0, {obs::WorkflowNodeOutcome{"wf-node1", obs::NodeOutcomeStatus::CompletedPartial, std::nullopt, std::nullopt},
          obs::WorkflowNodeOutcome{"other", obs::NodeOutcomeStatus::SkippedUpstreamFailed, std::nullopt, std::nullopt}}}});
  // A workflow completion in the outbox produces no effects when the flag is false.
  EXPECT_TRUE(std::get<effect::EffectsDisposition>(*f.advance(AwaitingResumeRequest{}, false)).effects.empty());
  // With the flag set but no workflow id on the step, there are still no effects.
  EXPECT_TRUE(std::get<effect::EffectsDisposition>(*f.advance(AwaitingResumeRequest{}, true)).effects.empty());  // no workflow id
  f.step.workflow_id = wire::WorkflowId::parse("op:workflow:3").value();
  const std::vector<std::string> node_ids = {"a", "b"};
  f.step.workflow_node_ids = &node_ids;
  auto done = f.advance(AwaitingResumeRequest{}, true);
  // With the workflow id and node ids set, the completion becomes a workflow terminal.
  const auto& outcome = std::get<effect::WorkflowTerminal>(std::get<effect::TerminalDisposition>(*done).terminal).outcome;
  // One node completed partially and the other was skipped, and the overall status is Failed.
  EXPECT_EQ(outcome.status, effect::ChildStatus::Failed);
  // "wf-node1" maps to node_ids[1], "b", and its partial completion counts as completed. "other"
  // is not of the "wf-node" form and is reported as it stands.
  EXPECT_EQ(outcome.completed_nodes, std::vector<wire::NodeId>{wire::NodeId::parse("b").value()});
  EXPECT_EQ(outcome.failed_nodes, std::vector<wire::NodeId>{wire::NodeId::parse("other").value()});
}

// ---- provider call preparation ----

Fixture with_history() {
  // Six messages that alternate between user (even i) and assistant (odd i).
  Fixture f;
  for (int i = 0; i < 6; ++i) {
    context::append_history_message(f.kernel.context,
                                    CoreMessage{i % 2 ? MessageRole::Assistant : MessageRole::User,
                                                Content(std::string("turn ") + std::to_string(i)), {}},
                                    5);
  }
  return f;
}

TEST(ProviderCall, PreparedCallIsBoundToItsRequestDigest) {
  Fixture f = with_history();
  // next_turn_or_terminate derives the provider request from the kernel's current history.
  EffectRequest r = next_turn_or_terminate(f.kernel);
  auto published = f.advance(r);
  ASSERT_TRUE(published.ok()) << published.error().message;
  const effect::KernelEffect& effect = only_kernel_effect(published);
  const auto& call = std::get<context::CallProviderEffect>(effect.effect);
  const std::string request_text = context::encode_call_provider_request(call.context, call.tools).value();
  // The rendered snapshot digest is the sha256 tag of the encoded request text, so the call is
  // bound to exactly that request.
  EXPECT_EQ(call.context_candidate.rendered_snapshot.text(), wire::format_sha256_tag(request_text));
  EXPECT_FALSE(call.context_candidate.cache_prefix);  // no frozen prefix in the rendering
  // The prepared call is recorded under its effect id and attributed to the root task.
  ASSERT_TRUE(f.kernel.provider_calls.contains(effect.effect_id.text()));
  EXPECT_EQ(f.kernel.provider_calls[effect.effect_id.text()].task_id.text(), "root");

  // Freezing the first 4 history entries makes the rendering carry a frozen prefix, and the
  // candidate gains a cache prefix.
  f.kernel.context.plain.frozen_history_len = 4;
  f.index = 0;
  auto frozen = f.advance(next_turn_or_terminate(f.kernel));
  ASSERT_TRUE(frozen.ok()) << frozen.error().message;
  const auto& with_prefix = std::get<context::CallProviderEffect>(only_kernel_effect(frozen).effect);
  ASSERT_TRUE(with_prefix.context.frozen_prefix_len);
  ASSERT_TRUE(with_prefix.context_candidate.cache_prefix);
  // The cache prefix covers the same number of entries as the rendering's frozen prefix.
  EXPECT_EQ(with_prefix.context_candidate.cache_prefix->entries, *with_prefix.context.frozen_prefix_len);
  // The streamed digests equal those of the texts written whole.
  EXPECT_EQ(with_prefix.context_candidate.rendered_snapshot.text(),
            wire::format_sha256_tag(context::encode_call_provider_request(with_prefix.context, with_prefix.tools).value()));
  const std::vector<ProviderMessage> prefix(with_prefix.context.turns.begin(),
                                            with_prefix.context.turns.begin() + *with_prefix.context.frozen_prefix_len);
  // The prefix digest covers the stable system text, the knowledge text and the frozen turns, but
  // none of the later turns.
  EXPECT_EQ(with_prefix.context_candidate.cache_prefix->digest.text(),
            wire::format_sha256_tag(encode_provider_fingerprint_input(with_prefix.context.system_stable,
                                                                      with_prefix.context.system_knowledge, prefix)
                                        .value()));
}

// The request text reuses the projections and texts of turns the previous call on the
// thread had at the same position with the same stamp. Whatever changed in between (a
// message changed in place, one appended, another operation's history at the same
// positions), each call's digest is that of its request written whole.
TEST(ProviderCall, RequestDigestAfterTheHistoryChanges) {
  // Resets the index so every call is effect:0. Besides the digest, it checks that the published
  // context equals the projection of a fresh render of the kernel.
  auto request_digest_matches = [](Fixture& f, const char* what) {
    f.index = 0;
    auto published = f.advance(next_turn_or_terminate(f.kernel));
    ASSERT_TRUE(published.ok()) << what << ": " << published.error().message;
    const auto& call = std::get<context::CallProviderEffect>(only_kernel_effect(published).effect);
    EXPECT_EQ(call.context_candidate.rendered_snapshot.text(),
              wire::format_sha256_tag(context::encode_call_provider_request(call.context, call.tools).value()))
        << what;
    EXPECT_EQ(call.context, project_rendered_context(render_provider_context(f.kernel).rendered)) << what;
  };
  Fixture f = with_history();
  request_digest_matches(f, "first call");
  request_digest_matches(f, "repeated");
  f.kernel.context.history.messages.mut(2).content = Content(std::string("turn 2, edited"));
  // Editing message 2 in place must change both the request and its digest.
  request_digest_matches(f, "changed in place");
  context::append_history_message(f.kernel.context, CoreMessage{MessageRole::User, Content(std::string("later")), {}}, 5);
  // An appended message adds a turn, and the digest still matches the whole request.
  request_digest_matches(f, "appended");
  Fixture other = with_history();
  other.kernel.context.history.messages.mut(0).content = Content(std::string("another operation"));
  // A second fixture with different text at the same positions, sharing the thread's reused
  // projections.
  request_digest_matches(other, "another history");
  // Returning to the first history must not reuse the other operation's texts.
  request_digest_matches(f, "back to the first");
}

TEST(ProviderCall, PreparationFaults) {
  Fixture f = with_history();
  CallProviderRequest request = std::get<CallProviderRequest>(next_turn_or_terminate(f.kernel));
  CallProviderRequest changed = request;
  // Changing one character of a selected turn makes the request differ from a fresh render, so
  // preparation fails.
  std::get<std::string>(changed.context.turns.mut(1).content)[0] = 'T';
  EXPECT_EQ(f.advance(changed).error(),
            (KernelFault{FaultCode::InvalidLifecycle,
                         "provider context preparation failed: rendered projection changed after selection"}));

  // The comparison is of projection texts: a prompt that differs only in how a value is held
  // (-0.0 or the integer 0 for 0.0: one canonical text) passes, another value does not.
  for (const auto& [replacement, passes] : std::vector<std::pair<json::Json, bool>>{
           {json::Json::f64(0.0), true}, {json::Json::f64(-0.0), true}, {json::Json::u64(0), true},
           {json::Json::f64(0.5), false}}) {
    Fixture g = with_history();
    // The appended assistant turn carries one tool call whose argument x is 0.0 in the history.
    json::Json args = json::Json::object();
    args.set("x", json::Json::f64(0.0));
    CoreMessage call{MessageRole::Assistant, Content(std::string("calling")), {CoreToolCall{"c1", "search", args}}};
    context::append_history_message(g.kernel.context, call, 5);
    CallProviderRequest r = std::get<CallProviderRequest>(next_turn_or_terminate(g.kernel));
    CoreMessage& turn = r.context.turns.mut_back();
    ASSERT_EQ(turn.tool_calls.size(), 1u);
    // Only the request's copy of the argument is replaced. The history still holds 0.0.
    turn.tool_calls[0].arguments.set("x", replacement);
    auto advanced = g.advance(r);
    if (passes) {
      EXPECT_TRUE(advanced.ok()) << advanced.error().message;
    } else {
      ASSERT_FALSE(advanced.ok());
      EXPECT_EQ(advanced.error().message, "provider context preparation failed: rendered projection changed after selection");
    }
  }

  const context::RenderedContext projected = project_rendered_context(request.context);
  const auto n = static_cast<std::uint32_t>(projected.turns.size());
  // A boundary equal to the number of turns is accepted. One more is refused with a plain error
  // string.
  EXPECT_TRUE(derive_cache_prefix_boundary(projected, n).ok());
  EXPECT_EQ(derive_cache_prefix_boundary(projected, n + 1).error(), "cache prefix exceeds rendered projection");
}

TEST(ProviderCall, PolicyPromptBudgetDoesNotBreakTheSelectionCheck) {
  // The render and the assembly both use the manager's input budget; the policy's own
  // prompt budget (1000 of a 2000-token window) must not shrink one of them.
  Fixture f;
  f.config.execution_policy.max_context_tokens = 2000;
  f.config.context_policy.prompt_budget = config::PromptBudget{1000, 0, 0};
  f.kernel = build_genesis_kernel(f.config, context::process_token_counter());
  for (int i = 0; i < 15; ++i) {
    context::append_history_message(f.kernel.context,
                                    CoreMessage{i % 2 ? MessageRole::Assistant : MessageRole::User,
                                                Content(std::string("message ") + std::to_string(i)), {}},
                                    100);
  }
  // With the small prompt budget, all 15 turns are still selected and the selection check passes.
  auto published = f.advance(next_turn_or_terminate(f.kernel));
  ASSERT_TRUE(published.ok()) << published.error().message;
  EXPECT_EQ(std::get<context::CallProviderEffect>(only_kernel_effect(published).effect).context.turns.size(), 15u);
}

TEST(ProviderCall, APreparationFaultIsReportedBeforeMissingSupport) {
  Fixture f = with_history();
  // No effect kinds are supported, so a support check would refuse the call.
  f.config.host_effect_support.supported = {};
  CallProviderRequest request = std::get<CallProviderRequest>(next_turn_or_terminate(f.kernel));
  // A frozen prefix one past the number of turns cannot match the render. The resulting
  // preparation fault is reported instead of the missing support, so preparation is checked first.
  request.context.frozen_prefix_len = static_cast<std::uint32_t>(request.context.turns.size() + 1);
  auto r = f.advance(request);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (KernelFault{FaultCode::InvalidLifecycle,
                                    "provider context preparation failed: rendered projection changed after selection"}));
}

TEST(ProviderCall, MessageProjection) {
  ToolResultPart result;
  result.call_id = "c9";
  result.output = "out";
  result.is_error = true;
  CoreMessage tool_turn{MessageRole::Tool, Content{std::vector<ContentPart>{ContentPart{result}}}, {}};
  // A tool result part becomes the message content. Its call id and error flag move onto the
  // projected message.
  ProviderMessage projected = project_core_message(tool_turn);
  EXPECT_EQ(projected.content, "out");
  EXPECT_EQ(projected.tool_call_id, wire::CallId::parse("c9").value());
  EXPECT_TRUE(projected.is_error);
  EXPECT_EQ(projected.role, MessageRole::Tool);

  ImagePart image;
  CoreMessage mixed{MessageRole::User,
                    Content{std::vector<ContentPart>{ContentPart{TextPart{"look"}}, ContentPart{image}}},
                    {CoreToolCall{"", "bad", json::Json()}, CoreToolCall{"ok", "good", json::Json()}}};
  // A message that mixes text and an image projects to empty content.
  ProviderMessage flat = project_core_message(mixed);
  EXPECT_EQ(flat.content, "");
  EXPECT_FALSE(flat.tool_call_id);
  // The tool call with an empty id is left out, and the call with a valid id is kept.
  ASSERT_EQ(flat.tool_calls.size(), 1u);  // the call with an empty id is left out
  EXPECT_EQ(flat.tool_calls[0].name, "good");
}

TEST(ProjectionText, TruncationKeepsWholeCharacters) {
  EXPECT_EQ(truncate_at_char_boundary("abc", 10), "abc");
  // A limit of 2 falls inside the multi-byte sequence after "a", so the cut moves back to before
  // that sequence.
  EXPECT_EQ(truncate_at_char_boundary("a\xC3\xA9z", 2), "a");
  // A limit of 3 includes the whole sequence.
  EXPECT_EQ(truncate_at_char_boundary("a\xC3\xA9z", 3), "a\xC3\xA9");
  EXPECT_EQ(truncate_at_char_boundary("\xE2\x80\x94", 0), "");
}

// ---- task launches ----

TEST(TaskLaunches, IdsTokensSpecAndAttempts) {
  // The launch is built from three pieces. A finished dependency "wf-node0" with a joined final
  // message. A node "wf-node2" waiting to launch. A spawn that lists that dependency plus "ghost",
  // which has no task.
  Fixture f;
  obs::WorkflowSpawnInfo spawn;
  spawn.agent_id = "wf-node2";
  spawn.goal = "g";
  spawn.role = "custom";
  spawn.isolation = "shared";
  spawn.context_inheritance = "full";
  spawn.input_agent_ids = {"wf-node0", "ghost"};
  TaskControlBlock dep = new_task_control_block("wf-node0", LoopPolicy{});
  dep.process = ChildProcess{};
  dep.process->join_result = LoopResult{};
  dep.process->join_result->final_message = CoreMessage{MessageRole::Assistant, Content(std::string("result")), {}};
  insert_task_control_block(f.kernel.tasks, dep);
  TaskControlBlock node = new_task_control_block("wf-node2", LoopPolicy{});
  node.lifecycle = kLifecyclePendingLaunch;
  insert_task_control_block(f.kernel.tasks, node);
  const std::vector<std::string> node_ids = {"n0", "n1", "n2"};
  f.step.workflow_node_ids = &node_ids;

  // The budget sets only the concurrency limit, and the effect passes it on alone.
  SpawnTasksRequest request{obs::WorkflowBudgetStatus{}, {spawn}};
  request.budget->max_concurrent_subagents = 4;
  auto published = f.advance(request);
  const auto& effect = std::get<effect::SpawnTasksEffect>(only_kernel_effect(published).effect);
  ASSERT_EQ(effect.tasks.size(), 1u);
  const effect::TaskLaunch& launch = effect.tasks[0];
  // The first launch is attempt 1, and its token is the step prefix plus ":launch:" and the agent
  // id.
  EXPECT_EQ(launch.attempt_id.text(), "wf-node2:attempt:1");
  EXPECT_EQ(launch.launch_token.text(), "op:step:7:launch:wf-node2");
  // The node id is node_ids[2], taken from the "wf-node2" suffix.
  EXPECT_EQ(launch.node_id.text(), "n2");
  // The spawn's "custom" role and "shared" isolation leave both spec fields absent.
  EXPECT_FALSE(launch.spec.role);
  EXPECT_FALSE(launch.spec.isolation);
  EXPECT_EQ(launch.spec.context_inheritance, ContextInheritance::Full);
  EXPECT_EQ(json::to_compact_json(launch.spec.metadata),
            R"({"dependency_outputs":{"wf-node0":"result"},"input_agent_ids":["wf-node0","ghost"]})");
  EXPECT_EQ(effect.budget, (effect::WorkflowBudget{std::nullopt, std::nullopt, 4}));
  // Publishing the launch moves the node from pending launch to starting.
  EXPECT_EQ(find_task(f.kernel.tasks.tasks, "wf-node2")->lifecycle, kLifecycleStarting);

  f.step.step_seq = 9;
  auto relaunch = build_task_launch(f.kernel, f.step, spawn, 3);
  // A later attempt adds ":attempt:3" to the token and records the attempt id on the kernel.
  EXPECT_EQ(relaunch->launch_token.text(), "op:step:9:launch:wf-node2:attempt:3");
  EXPECT_EQ(f.kernel.attempts["wf-node2"], "wf-node2:attempt:3");

  Fixture long_op(kAllKinds, std::string(240, 'o'));
  auto refused = build_task_launch(long_op.kernel, long_op.step, spawn, 1);
  // 240 bytes plus ":step:7:launch:wf-node2" (23 bytes) is 263, over the 256-byte bound.
  EXPECT_EQ(refused.error(), (KernelFault{FaultCode::MalformedEnvelope, "launch token is 263 bytes; the bound is 256"}));
}

// ---- page-outs ----

PageOutRecord page_out(std::string text, std::optional<std::string> summary = std::nullopt) {
  // One user message with the given text and an optional summary. The other fields are fixed for
  // every test.
  return PageOutRecord{{CoreMessage{MessageRole::User, Content(std::move(text)), {}}}, "durable", std::move(summary), 2,
                       context::CompactionAction::SnipCompact};
}

TEST(PageOuts, PublishedAheadOfTheHeldRequestThenReleased) {
  Fixture f = with_history();
  f.kernel.deferred_host_effects = {page_out("first"), page_out("second", "sum")};
  EffectRequest call = next_turn_or_terminate(f.kernel);

  // The first deferred page-out is published before the provider call, which is held back.
  auto first = f.advance(call);
  const auto& archive = std::get<effect::ArchivePageOutEffect>(only_kernel_effect(first).effect);
  EXPECT_EQ(archive.handle_id.text(), "op:step:7:page-out:0");
  // The payload is the compact JSON of the paged-out messages, and original_size is its byte
  // length.
  EXPECT_EQ(archive.payload.content, R"([{"role":"user","content":"first"}])");
  EXPECT_EQ(archive.payload.original_size.value, archive.payload.content.size());
  // The continuation marks that the held request is still waiting.
  EXPECT_TRUE(f.kernel.host_effect_continuation);

  f.step.step_seq = 8;
  f.index = 0;
  // Accepting the first result with an archive reference releases the next page-out. Its preview
  // is the summary "sum".
  auto second = f.advance(accept_page_out_result(f.kernel, std::string("ref-1")));
  EXPECT_EQ(std::get<effect::ArchivePageOutEffect>(only_kernel_effect(second).effect).payload.preview, "sum");
  EXPECT_TRUE(f.kernel.host_effect_continuation);

  f.step.step_seq = 9;
  f.index = 0;
  EffectRequest released = accept_page_out_result(f.kernel, std::string("ref-2"));
  // After the last page-out, the held request is not reused as it was. It is derived again from
  // the kernel.
  ASSERT_TRUE(std::holds_alternative<CallProviderRequest>(released));  // re-derived by the next-turn logic
  auto published = f.advance(std::move(released));
  ASSERT_TRUE(published.ok()) << published.error().message;
  EXPECT_TRUE(std::holds_alternative<context::CallProviderEffect>(only_kernel_effect(published).effect));
  // Publishing the released request clears the continuation.
  EXPECT_FALSE(f.kernel.host_effect_continuation);
  // Nothing left to archive and nothing held: the loop goes on, here with its next turn.
  EXPECT_TRUE(std::holds_alternative<CallProviderRequest>(resume_deferred_request(f.kernel)));
}

TEST(PageOuts, WithoutHostSupportEachFailsThenTheRequestGoesOut) {
  Fixture f({HostEffectKind::ExecuteTools});
  f.kernel.deferred_host_effects = {page_out("first"), page_out("second")};
  auto r = f.advance(ExecuteToolsRequest{});
  // Without archive support, the tool request is still published in the same step.
  EXPECT_TRUE(std::holds_alternative<effect::ExecuteToolsEffect>(only_kernel_effect(r).effect));
  std::vector<obs::PageOutArchiveFailed> failed;
  // The only observations are the two archive failures; std::get would throw on anything else.
  for (const obs::KernelObservation& o : f.kernel.outbox) failed.push_back(std::get<obs::PageOutArchiveFailed>(o));
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].error, "this operation's host declares no archive_page_out support");
  EXPECT_EQ(failed[1].message_count, 1u);
  // No host effect is active, and nothing is waiting in a continuation.
  EXPECT_FALSE(f.kernel.active_host_effect);
  EXPECT_FALSE(f.kernel.host_effect_continuation);
}

TEST(PageOuts, PreviewStopsBeforeASplitCharacter) {
  Fixture f;
  // The content starts with the 27-byte text [{"role":"user","content":". Byte 28 is the first of
  // the two-byte character, so the preview stops after 27 bytes.
  f.config.payload_policy.preview_bytes = 28;  // inside the two-byte character
  auto effect = build_archive_page_out_effect(f.step, page_out("\xC3\xA9"), 0);
  EXPECT_EQ(effect->payload.content, "[{\"role\":\"user\",\"content\":\"\xC3\xA9\"}]");
  EXPECT_EQ(effect->payload.preview, "[{\"role\":\"user\",\"content\":\"");
}

}  // namespace
}  // namespace tc::sched::state_machine_test
