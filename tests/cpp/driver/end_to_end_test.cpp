// Whole operations driven input by input through plan_and_commit_step, as journal replay
// drives them: an agent operation and a workflow operation from configuration to their
// terminals, every effect kind resolved, with successes and host failures.
#include <gtest/gtest.h>

#include "driver/driver_fixture.hpp"
#include "driver/outcome_texts.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace tc::driver::testing::end_to_end_test {
namespace {

// Effect kind as text, used both to match pending effects and to build trail entries.
std::string kind_name(const effect::KernelEffect& e) { return std::string(effect_kind_name(effect::effect_kind_of(e.effect))); }

// "effects [k1,k2]", "terminal <kind>" or the fault.
std::string describe(const Result<obs::PlannedStep, KernelFault>& r) {
  // Faults come back through show, so a failed step reads as its fault text.
  if (!r) return show(r);
  if (const auto* t = std::get_if<effect::TerminalDisposition>(&r->disposition)) {
    // The terminal variant's index picks the label, so this array must list the alternatives in
    // the variant's declared order.
    static constexpr std::array<std::string_view, 4> names = {"agent", "workflow", "cancelled", "failed"};
    return "terminal " + std::string(names[t->terminal.index()]);
  }
  std::string out = "effects [";
  const auto& effects = std::get<effect::EffectsDisposition>(r->disposition).effects;
  // A comma goes before every name but the first; two effects give "effects
  // [persist_memory,spawn_tasks]".
  for (std::size_t i = 0; i < effects.size(); ++i) out += (i ? "," : "") + kind_name(effects[i]);
  return out + "]";
}

// A driver fixture that keeps a trail of "kind -> outcome" lines, so a whole operation is checked
// in one comparison.
struct Operation : DriverFixture {
  using DriverFixture::DriverFixture;
  std::vector<std::string> trail;

  // The one pending effect of the kind; fails the test when there is none.
  effect::KernelEffect take(std::string_view kind) {
    // Returns a copy of the first pending effect of that kind. If there is none, it records a
    // failure and returns a default effect, and the test goes on.
    for (const effect::KernelEffect& e : pending) {
      if (kind_name(e) == kind) return e;
    }
    ADD_FAILURE() << "no pending " << kind;
    return effect::KernelEffect{};
  }
  std::string answer(std::string_view kind, std::string_view outcome) {
    effect::KernelEffect e = take(kind);
    // Moves the clock forward by 10 ms before each resolution, so each step is taken at a later
    // time than the one before.
    now_ms += 10;
    std::string r = describe(step(resolve(e, outcome)));
    trail.push_back(std::string(kind) + " -> " + r);
    return r;
  }
};

// Host success for a tools effect with one recoverable inline result. The id and output are
// spliced in unescaped, so they must not contain quotes or backslashes.
std::string inline_result(std::string_view id, std::string_view output) {
  return succeeded(R"({"kind":"tools","results":[{"kind":"inline","call_id":")" + std::string(id) +
                   R"(","result":{"output":")" + std::string(output) + R"(","disposition":"recoverable"}}]})");
}

TEST(EndToEnd, AnAgentOperationResolvesEveryAgentEffectKindToItsTerminal) {
  Operation op(kAgentConfig);
  ASSERT_EQ(show(op.configure()), "ok");
  // A 5000-byte body whose digest is computed identically for the external result and the later
  // load, so the loaded body verifies.
  const std::string body(5000, 'b');
  ASSERT_EQ(describe(op.step(agent_start("find the answer", R"("run_spec":{"goal":"g","verification_contract_id":"c"})"))),
            "effects [call_provider]");
  op.answer("call_provider", provider_turn("looking", "[" + call("c1", "search", R"({"q":"x"})") + "]"));
  // A failed tool execution still answers the pending calls and moves on to the next provider
  // call.
  op.answer("execute_tools", failed("protocol_error", ""));
  op.answer("call_provider", provider_turn("again", "[" + call("c2", "search", R"({"q":"y"})") + "]"));
  op.answer("execute_tools", succeeded(R"({"kind":"tools","results":[{"kind":"external","call_id":"c2","payload_ref":"store://c2","digest":")" +
                                       wire::compute_digest(body).text() + R"(","original_size":"5000","preview":"bbb","disposition":"recoverable"}]})"));
  // A read_result call on c2 makes the kernel plan a load_payload for c2's external body.
  op.answer("call_provider", provider_turn("read it", "[" + call("c3", "read_result", R"({"call_id":"c2"})") + "]"));
  op.answer("load_payload", failed("storage_unavailable", "gone"));
  op.answer("call_provider", provider_turn("read it again", "[" + call("c4", "read_result", R"({"call_id":"c2"})") + "]"));
  op.answer("load_payload", succeeded(R"({"kind":"payload_loaded","handle_id":"c2","payload":{"content":")" + body + R"(","digest":")" +
                                      wire::compute_digest(body).text() + R"(","original_size":"5000"}})"));
  op.answer("call_provider", provider_turn("careful", "[" + call("c5", "danger") + "]"));
  op.answer("request_approval", failed("transport_exhausted", "nobody answered"));
  op.answer("call_provider", provider_turn("careful again", "[" + call("c6", "danger") + "]"));
  // Only c6 is approved, so tool execution follows with c6 as the call to run.
  op.answer("request_approval", succeeded(R"({"kind":"approval","approved_call_ids":["c6"]})"));
  op.answer("execute_tools", inline_result("c6", "done"));
  // The clock is advanced by hand here because step is called directly, not through answer.
  op.now_ms += 10;
  // A forced compaction archives history beside the pending provider call.
  ASSERT_EQ(describe(op.step(R"({"kind":"host_control","command":{"kind":"force_compact"}})")), "effects [archive_page_out]");
  {
    // The receipt echoes the handle id, digest and size of the published archive effect, with the
    // size written as a string.
    const effect::KernelEffect published = op.take("archive_page_out");
    const auto& archive = std::get<effect::ArchivePageOutEffect>(published.effect);
    op.answer("archive_page_out", succeeded(R"({"kind":"page_out_archived","receipt":{"handle_id":")" + archive.handle_id.text() +
                                            R"(","payload_ref":"store://archive","digest":")" + archive.payload.digest.text() +
                                            R"(","original_size":")" + std::to_string(archive.payload.original_size.value) + R"("}})"));
  }
  op.answer("call_provider", provider_turn("recall", "[" + call("c7", "memory", R"({"query":"facts"})") + "]"));
  op.answer("query_memory", failed("storage_unavailable", "offline"));
  op.answer("call_provider", provider_turn("recall again", "[" + call("c8", "memory", R"({"query":"facts"})") + "]"));
  op.answer("query_memory", succeeded(R"({"kind":"memory_queried","recalls":[{"record_ref":"r1","name":"n","kind":"user","content":"the sky is blue"}]})"));
  // A forced compaction archives history beside the pending provider call.
  ASSERT_EQ(describe(op.step(R"({"kind":"host_control","command":{"kind":"force_compact"}})")), "effects [archive_page_out]");
  // A failed archive plans no new effects while the provider call is still out.
  op.answer("archive_page_out", failed("storage_unavailable", "full"));
  // A turn with no tool calls ends the agent's work. Because run_spec names contract c, milestone
  // evaluation follows.
  op.answer("call_provider", provider_turn("The answer is blue."));
  op.answer("evaluate_milestone", succeeded(R"({"kind":"milestone_evaluated","result":{"phase_id":"p1","passed":true}})"));
  EXPECT_EQ(op.trail, (std::vector<std::string>{
                          "call_provider -> effects [execute_tools]",
                          "execute_tools -> effects [call_provider]",  // failed: the calls answered, next turn
                          "call_provider -> effects [execute_tools]",
                          "execute_tools -> effects [call_provider]",  // an external result
                          "call_provider -> effects [load_payload]",
                          "load_payload -> effects [call_provider]",  // failed
                          "call_provider -> effects [load_payload]",
                          "load_payload -> effects [call_provider]",
                          "call_provider -> effects [request_approval]",
                          "request_approval -> effects [call_provider]",  // failed: denied
                          "call_provider -> effects [request_approval]",
                          "request_approval -> effects [execute_tools]",
                          "execute_tools -> effects [call_provider]",
                          "archive_page_out -> effects []",  // the provider call is still out
                          "call_provider -> effects [query_memory]",
                          "query_memory -> effects [call_provider]",  // failed
                          "call_provider -> effects [query_memory]",
                          "query_memory -> effects [call_provider]",
                          "archive_page_out -> effects []",  // failed
                          "call_provider -> effects [evaluate_milestone]",
                          "evaluate_milestone -> terminal agent",
                      }));
  EXPECT_TRUE(op.pending.empty());
  ASSERT_TRUE(op.terminal);
  const auto* agent = std::get_if<effect::AgentTerminal>(&*op.terminal);
  ASSERT_NE(agent, nullptr);
  EXPECT_EQ(agent->result.termination, effect::TerminalTermination::Completed);
  // The conversation holds the loaded body and the recalled record.
  std::string history;
  // Only string-content messages are joined, one per line, to search for the loaded body and the
  // recalled record.
  for (const CoreMessage& m : op.kernel().context.history.messages) {
    if (const auto* text = std::get_if<std::string>(&m.content)) history += *text + "\n";
  }
  EXPECT_NE(history.find("[PAYLOAD handle_id=c2]\n" + body), std::string::npos);
  EXPECT_NE(history.find("[MEMORY record_ref=r1 kind=user] the sky is blue"), std::string::npos);
  // A clean run leaves the driver unpoisoned and holding no planned step.
  EXPECT_FALSE(op.driver.poison);
  EXPECT_FALSE(op.driver.held_plan);
}

}  // namespace
}  // namespace tc::driver::testing::end_to_end_test

namespace tc::driver::testing::end_to_end_test {
namespace {

// The launches of the pending spawn_tasks effect, as "task_id attempt_id".
std::vector<std::pair<std::string, std::string>> launches(Operation& op) {
  std::vector<std::pair<std::string, std::string>> out;
  // The launch list is read from a copy of the pending spawn_tasks effect, in the order the kernel
  // listed the tasks.
  const effect::KernelEffect spawn = op.take("spawn_tasks");
  for (const effect::TaskLaunch& t : std::get<effect::SpawnTasksEffect>(spawn.effect).tasks) out.emplace_back(t.task_id.text(), t.attempt_id.text());
  return out;
}

// Builds an external event reporting a child attempt's completion with output "out", plus any
// requests the child makes of its parent (none by default).
std::string child_completed(const std::string& task, const std::string& attempt, std::string_view status,
                            std::string_view parent_requests = "[]") {
  return R"({"kind":"deliver_external_event","event":{"kind":"child_completed","task_id":")" + task +
         R"(","attempt_id":")" + attempt + R"(","result":{"status":")" + std::string(status) +
         R"(","output":"out"},"parent_requests":)" + std::string(parent_requests) + "}}";
}

// One attempt entry of a host answer, pairing a launch's task and attempt ids with the given
// outcome JSON.
std::string attempt_json(const std::pair<std::string, std::string>& launch, std::string_view outcome) {
  return R"({"task_id":")" + launch.first + R"(","attempt_id":")" + launch.second + R"(","outcome":)" + std::string(outcome) + "}";
}
constexpr std::string_view kStarted = R"({"status":"started"})";
// A child's request that its parent persist one memory record.
constexpr std::string_view kMemoryWrite =
    R"([{"kind":"request_memory_write","proposal":{"name":"n","kind":"user","content":"remember"}}])";

TEST(EndToEnd, AWorkflowOperationResolvesEveryWorkflowEffectKindToItsTerminal) {
  // Memory access with read and write capability, so children's write requests become
  // persist_memory effects.
  Operation op(R"("memory_access":{"binding_id":"mem","capabilities":{"read":true,"write":true}})");
  ASSERT_EQ(show(op.configure()), "ok");
  // b depends on a and d on c, while a and c have no dependencies, so the first spawn launches
  // exactly those two.
  ASSERT_EQ(describe(op.step(
                R"({"kind":"start_operation","entry":{"kind":"workflow","spec":{"name":"w","nodes":[)"
                R"({"node_id":"a","task":{"goal":"first"}},{"node_id":"b","task":{"goal":"after a"},"depends_on":["a"]},)"
                R"({"node_id":"c","task":{"goal":"beside a"}},{"node_id":"d","task":{"goal":"after c"},"depends_on":["c"]}]}},)"
                R"("initial_context":{}})")),
            "effects [spawn_tasks]");
  const auto first = launches(op);
  ASSERT_EQ(first.size(), 2u);
  // The first launch is node a, named wf-node0, on its first attempt.
  EXPECT_EQ(first[0], (std::pair<std::string, std::string>{"wf-node0", "wf-node0:attempt:1"}));
  op.answer("spawn_tasks", succeeded(R"({"kind":"tasks_spawned","attempts":[)" + attempt_json(first[0], kStarted) + "," +
                                     attempt_json(first[1], kStarted) + "]}"));
  // a completes and asks its parent to write a memory: the write and b's launch go out.
  op.now_ms += 10;
  op.trail.push_back("a completed -> " + describe(op.step(child_completed(first[0].first, first[0].second, "completed", kMemoryWrite))));
  // The receipt digest is computed over "remember", the content of the proposal being persisted.
  op.answer("persist_memory", succeeded(R"({"kind":"memory_persisted","receipt":{"binding_id":"mem","record_ref":"m1","digest":")" +
                                        wire::compute_digest("remember").text() + R"("}})"));
  const auto second = launches(op);
  ASSERT_EQ(second.size(), 1u);
  // b fails to launch with resource_exhausted, so it is counted failed and nothing more is planned
  // for it.
  op.answer("spawn_tasks", succeeded(R"({"kind":"tasks_spawned","attempts":[)" +
                                     attempt_json(second[0], R"({"status":"failed","failure":{"kind":"resource_exhausted","message":"no slot"}})") +
                                     "]}"));
  op.now_ms += 10;
  op.trail.push_back("c completed -> " + describe(op.step(child_completed(first[1].first, first[1].second, "completed", kMemoryWrite))));
  // After c completes, its memory write and d's launch both fail. With no node left to run, the
  // workflow reaches its terminal.
  op.answer("persist_memory", failed("storage_unavailable", "read-only store"));
  op.answer("spawn_tasks", failed("transport_exhausted", "host down"));
  EXPECT_EQ(op.trail, (std::vector<std::string>{
                          "spawn_tasks -> effects []",
                          "a completed -> effects [persist_memory,spawn_tasks]",
                          "persist_memory -> effects []",
                          "spawn_tasks -> effects []",  // b failed to launch
                          "c completed -> effects [persist_memory,spawn_tasks]",
                          "persist_memory -> effects []",      // failed
                          "spawn_tasks -> terminal workflow",  // failed: d never ran
                      }));
  EXPECT_TRUE(op.pending.empty());
  ASSERT_TRUE(op.terminal);
  // The workflow made no provider calls, so its usage is all zero. Nodes a and c completed, while
  // b and d failed.
  EXPECT_EQ(json::to_compact(*op.terminal),
            R"({"kind":"workflow","outcome":{"workflow_id":"op:workflow:1","status":"failed","completed_nodes":["a","c"],)"
            R"("failed_nodes":["b","d"]},"usage":{"input_tokens":"0","output_tokens":"0","turns":0}})");
  // Every memory write has been settled by a receipt or a failure, so none remain tracked.
  EXPECT_TRUE(op.driver.memory_writes.empty());
  EXPECT_FALSE(op.driver.poison);
}

// Builds a critical signal delivery whose delivery id also serves as the signal id.
std::string critical_signal(std::string_view delivery) {
  return R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal","delivery_id":")" + std::string(delivery) +
         R"(","attempt":1,"signal":{"signal_id":")" + std::string(delivery) + R"(","urgency":"critical"}}})";
}

TEST(EndToEnd, AnAgentsNestedWorkflowIsPreemptedAndAFailedProviderCallEndsTheOperation) {
  // start_workflow is listed as a stable core tool, so the agent is offered it and can delegate
  // nodes to a nested workflow.
  Operation op(R"("tool_catalog":[{"name":"start_workflow","description":"delegate","parameters":{}}],)"
               R"("feature_policy":{"stable_core_tool_ids":["start_workflow"]})");
  ASSERT_EQ(show(op.configure()), "ok");
  ASSERT_EQ(describe(op.step(agent_start("delegate"))), "effects [call_provider]");
  const std::string nodes = R"({"nodes":[{"node_id":"x","task":{"goal":"one"}},{"node_id":"y","task":{"goal":"two"}}]})";
  // A start_workflow call with two nodes makes the kernel plan spawn_tasks for both children.
  op.answer("call_provider", provider_turn("delegating", "[" + call("w1", "start_workflow", nodes) + "]"));
  const auto children = launches(op);
  ASSERT_EQ(children.size(), 2u);
  op.answer("spawn_tasks", succeeded(R"({"kind":"tasks_spawned","attempts":[)" + attempt_json(children[0], kStarted) + "," +
                                     attempt_json(children[1], kStarted) + "]}"));
  // A critical signal while the root awaits its children preempts them; the host fails it.
  op.now_ms += 10;
  op.trail.push_back("signal -> " + describe(op.step(critical_signal("s1"))));
  // The host refuses the first preemption, which plans nothing. The second signal then plans a
  // fresh preempt_tasks.
  op.answer("preempt_tasks", failed("permission_denied", "not yours"));
  op.now_ms += 10;
  op.trail.push_back("signal -> " + describe(op.step(critical_signal("s2"))));
  // x is preempted and y had already finished; with both children settled, control returns to the
  // agent's provider call.
  op.answer("preempt_tasks", succeeded(R"({"kind":"tasks_preempted","attempts":[)" +
                                       attempt_json(children[0], R"({"status":"preempted"})") + "," +
                                       attempt_json(children[1], R"({"status":"already_finished"})") + "]}"));
  // Back with the agent: its provider call fails on the host, which ends the operation.
  op.answer("call_provider", failed("transport_exhausted", "boom"));
  EXPECT_EQ(op.trail, (std::vector<std::string>{
                          "call_provider -> effects [spawn_tasks]",
                          "spawn_tasks -> effects []",
                          "signal -> effects [preempt_tasks]",
                          "preempt_tasks -> effects []",  // failed
                          "signal -> effects [preempt_tasks]",
                          "preempt_tasks -> effects [call_provider]",
                          "call_provider -> terminal failed",
                      }));
  EXPECT_TRUE(op.pending.empty());
  ASSERT_TRUE(op.terminal);
  const auto* failure = std::get_if<effect::FailedTerminal>(&*op.terminal);
  ASSERT_NE(failure, nullptr);
  // The failure message names the effect kind and the host's failure code, followed by the host's
  // message.
  EXPECT_EQ(failure->failure.message,
            "the host could not execute this operation's call_provider effect (transport_exhausted): boom");
  EXPECT_FALSE(op.driver.poison);
}

TEST(EndToEnd, AFailedMilestoneEvaluationEndsTheOperation) {
  // A contract with a single phase, p1, which the agent's run_spec references.
  Operation op(R"("verification_contracts":[{"contract_id":"c","phases":[{"phase_id":"p1"}]}])");
  ASSERT_EQ(show(op.configure()), "ok");
  ASSERT_EQ(describe(op.step(agent_start("g", R"("run_spec":{"goal":"g","verification_contract_id":"c"})"))),
            "effects [call_provider]");
  EXPECT_EQ(op.answer("call_provider", provider_turn("done")), "effects [evaluate_milestone]");
  // A failed milestone evaluation ends the operation with a failed terminal rather than planning a
  // retry.
  EXPECT_EQ(op.answer("evaluate_milestone", failed("unknown", "")), "terminal failed");
  // A replayed commit of a step already committed is refused and poisons.
  EXPECT_EQ(show(commit_planned_step(op.driver, op.next_step - 1)),
            "transaction_conflict: step " + std::to_string(op.next_step - 1) +
                " committed, but the driver planned no such step");
}

}  // namespace
}  // namespace tc::driver::testing::end_to_end_test
