// A child's join result (the loop round's result with its pace decision), the terminal's
// own word readers and element steps, the local runnable text and the projection view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/kernel/wire/effect/terminal.hpp"
#include "runtime/kernel/wire/observation/payload.hpp"
#include "runtime/kernel/wire/transaction/projection_view.hpp"
#include "scheduler/graph/loop_result.hpp"
#include "state/helpers.hpp"

namespace tc::loop_round_terminal_test {
namespace {

using state_test::check_cases;
using state_test::parse;

TEST(LoopRoundResult, FormAndRefusals) {
  // The cases show that unknown members like "usage" are dropped and that output is written in key
  // order with final_message as null even when absent. turns_used of 4294967296, which is 2^32, is
  // refused as out of u32 range. A u64 given as the string "9" is refused, because these counts
  // must be JSON numbers.
  check_cases<sched::LoopResult>({
      {R"({"termination":"timeout","turns_used":2,"total_tokens_used":9,"usage":{"x":1}})",
       R"({"final_message":null,"termination":"timeout","total_tokens_used":9,"turns_used":2})"},
      {R"({"termination":"deadline","turns_used":2,"total_tokens_used":9})",
       "unknown variant `deadline`, expected one of `completed`, `max_turns`, `token_budget`, `timeout`, "
       "`user_abort`, `error`, `milestone_exceeded`, `context_overflow`, `no_progress`"},
      {R"({"termination":"completed","turns_used":4294967296,"total_tokens_used":9})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"termination":"completed","turns_used":1,"total_tokens_used":"9"})", "invalid type: string \"9\", expected u64"},
      {R"(["completed",null,1])", "invalid length 3, expected struct LoopResult with 8 elements"},
      {R"(["completed",null,1,5])",
       R"({"final_message":null,"termination":"completed","total_tokens_used":5,"turns_used":1})"},
      {R"({"termination":"completed","turns_used":1,"total_tokens_used":5,"pace_decision":null})",
       R"({"final_message":null,"termination":"completed","total_tokens_used":5,"turns_used":1})"},
      {R"({"termination":"completed","turns_used":1,"total_tokens_used":5,)"
       R"("pace_decision":{"action":"sleep","delay_ms":250,"reason":"r","more":1}})",
       R"({"final_message":null,"pace_decision":{"action":"sleep","delay_ms":250,"reason":"r"},)"
       R"("termination":"completed","total_tokens_used":5,"turns_used":1})"},
      {R"({"termination":"completed","turns_used":1,"total_tokens_used":5,"pace_decision":{"action":"sleep"}})",
       "missing field `reason`"},
  });
  // A SubAgentResult needs both members: a missing result, a one-element array and a bare number
  // are all refused.
  check_cases<sched::SubAgentResult>({
      {R"({"agent_id":"a"})", "missing field `result`"},
      {R"(["a"])", "invalid length 1, expected struct SubAgentResult with 2 elements"},
      {"7", "invalid type: integer `7`, expected struct SubAgentResult"},
  });
  // Fills every optional member and sets total_tokens_used to 9007199254740991, the top of the
  // plain-number range. This lets the round trip cover the fullest form.
  sched::LoopResult result;
  result.termination = LoopTermination::NoProgress;
  result.final_message = CoreMessage{MessageRole::Assistant, Content{std::string("x")}, {}};
  result.turns_used = 3;
  result.total_tokens_used = 9007199254740991u;
  result.loop_continue = false;
  result.classify_branch = "b";
  result.pace_decision = effect::PaceDecision{effect::PaceAction::Sleep, 10, "r", "sleep 1"};
  result.tournament_winner = "w";
  sched::SubAgentResult full{"agent", result};
  state_test::expect_round_trip(full);
}

TEST(TerminalReaders, WordsWorkflowIdsAndProviderMessages) {
  // The terminal's termination words differ from the loop round's words: "timeout" exists only for
  // the loop and is refused here.
  auto termination = effect::read_terminal_termination(parse(R"("timeout")"));
  EXPECT_EQ(termination.error().to_string(),
            "unknown variant `timeout`, expected one of `completed`, `max_turns`, `token_budget`, `deadline`, "
            "`context_overflow`, `no_progress`, `milestone_exceeded`");
  // A word may also be given in object form, with {"deadline":{}} or {"stop":null} reading as that
  // variant.
  EXPECT_EQ(*effect::read_terminal_termination(parse(R"({"deadline":{}})")), effect::TerminalTermination::Deadline);
  EXPECT_EQ(*effect::read_pace_action(parse(R"({"stop":null})")), effect::PaceAction::Stop);
  EXPECT_EQ(effect::read_pace_action(parse(R"("halt")")).error().to_string(),
            "unknown variant `halt`, expected one of `continue`, `sleep`, `stop`");
  EXPECT_EQ(*effect::read_outcome_status(parse(R"("cancelled")")), effect::ChildStatus::Cancelled);
  EXPECT_EQ(wire::check_workflow_id("").error().to_string(), "wire scalar rejected: workflow id must not be empty");
  EXPECT_EQ(wire::check_workflow_id("wf")->text(), "wf");
  // A null JSON value reads successfully as no provider message. An object without "role" is
  // refused.
  EXPECT_FALSE(effect::next_provider_message_value(json::Json())->has_value());
  EXPECT_EQ(effect::next_provider_message_value(parse(R"({"content":"x"})")).error().to_string(), "missing field `role`");

  // The element reader returns a nested optional. The outer level is empty once the array is
  // exhausted, and the inner level is empty for a null element.
  json::Json elements = parse(R"([null,{"role":"user","content":"x"}])");
  json::TreeSource src(elements, json::Family::Content);
  ASSERT_TRUE(src.begin_array().ok());
  auto first = effect::next_provider_message_element(src);
  ASSERT_TRUE(first.ok() && first->has_value());
  EXPECT_FALSE(first->value().has_value());
  auto second = effect::next_provider_message_element(src);
  ASSERT_TRUE(second.ok() && second->has_value() && second->value().has_value());
  EXPECT_EQ(second->value()->role, MessageRole::User);
  auto none = effect::next_provider_message_element(src);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

// write_local_runnable_json writes its "runnable" member into an object the caller has already
// opened. An empty list still writes [].
TEST(TerminalText, LocalRunnables) {
  json::CompactWriter w;
  w.begin_object();
  obs::write_local_runnable_json(w, {});
  w.end_object();
  EXPECT_EQ(w.take(), R"({"runnable":[]})");
  json::CompactWriter w2;
  w2.begin_object();
  obs::write_local_runnable_json(w2, {obs::LocalRunnable{"n1", obs::RunnableKind::TimerWaiter, 7}});
  w2.end_object();
  EXPECT_EQ(w2.take(), R"({"runnable":[{"id":"n1","kind":"timer_waiter","source_rank":7}]})");
}

// Builds a load-payload effect for handle "h1" and payload reference "ref", caused by input "in",
// under the given effect id.
effect::KernelEffect load_effect(const std::string& id) {
  effect::LoadPayloadEffect payload;
  payload.handle_id = wire::HandleId::parse("h1").value();
  payload.payload_ref = wire::PayloadRef::parse("ref").value();
  return effect::KernelEffect{wire::EffectId::parse(id).value(), wire::InputId::parse("in").value(), effect::EffectKind{payload}};
}

TEST(ProjectionView, IdleActionAndTerminal) {
  // With no pending effects and no terminal, the projection is just the idle state.
  EXPECT_EQ(transaction::write_kernel_projection_json({}, std::nullopt), R"({"state":"idle"})");
  std::vector<effect::KernelEffect> pending = {load_effect("op:step:2:effect:1"), load_effect("op:step:10:effect:0"),
                                       load_effect("op:step:2:effect:0")};
  // Of the three pending effects, the projection shows op:step:2:effect:0. This is not plain text
  // order, where op:step:10 would sort first.
  EXPECT_EQ(transaction::write_kernel_projection_json(pending, std::nullopt),
            R"({"state":"action","action":{"kind":"load_payload","effect_id":"op:step:2:effect:0",)"
            R"("causation_input_id":"in","payload":{"handle_id":"h1","payload_ref":"ref"}}})");
  effect::KernelTerminal cancelled = effect::CancelledTerminal{effect::CancelReason::Deadline, effect::UsageReport{1, 2, 3, std::nullopt}};
  // A terminal takes precedence over pending effects. Its usage writes the token counts as strings
  // and turns as a number, and omits the absent fourth member.
  EXPECT_EQ(transaction::write_kernel_projection_json(pending, cancelled),
            R"({"state":"terminal","action":{"kind":"cancelled","reason":"deadline",)"
            R"("usage":{"input_tokens":"1","output_tokens":"2","turns":3}}})");
}

}  // namespace
}  // namespace tc::loop_round_terminal_test
