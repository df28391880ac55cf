// The result of one loop round of a task: how it ended, its final message, its usage and
// what the round decided (continue, branch label, pace decision, tournament winner). Round
// end builds it, a task-graph node keeps the one its task ended with, and a child
// completion carries one. Distinct from the agent terminal's loop result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "json/record.hpp"
#include "runtime/kernel/wire/effect/terminal.hpp"
#include "types/core_message.hpp"

namespace tc::sched {

struct LoopResult {
  LoopTermination termination = LoopTermination::Completed;
  std::optional<CoreMessage> final_message;
  std::uint32_t turns_used = 0;
  std::uint64_t total_tokens_used = 0;
  std::optional<bool> loop_continue;
  std::optional<std::string> classify_branch;
  std::optional<effect::PaceDecision> pace_decision;
  std::optional<std::string> tournament_winner;
  friend bool operator==(const LoopResult&, const LoopResult&) = default;
};

// A child's join result: the sub-agent's id and its loop round's result.
struct SubAgentResult {
  std::string agent_id;
  LoopResult result;
  friend bool operator==(const SubAgentResult&, const SubAgentResult&) = default;
};

// The loop round's JSON form, in a child's join result: `total_tokens_used` and a pace
// decision's `delay_ms` are plain numbers, absent optional members are left out (the final
// message is written as null), and unknown members are skipped on reading.
json::Read<LoopResult> read_loop_round_result(const json::Json& value);
json::Json write_loop_result_value(const LoopResult& result);

// The pace decision member of that form (null or absent is none).
Status<json::Error> read_round_pace_decision(json::Source& s, std::optional<effect::PaceDecision>& out);
json::Json round_pace_decision_value(const std::optional<effect::PaceDecision>& d);
void write_round_pace_decision(json::CompactWriter& w, const std::optional<effect::PaceDecision>& d);

// A join result document {"agent_id", "result"} (unknown members skipped on reading).
json::Read<SubAgentResult> read_sub_agent_result(const json::Json& value);
json::Json write_sub_agent_result(const SubAgentResult& result);

}  // namespace tc::sched

template <>
struct tc::json::RecordSpec<tc::sched::LoopResult> {
  using R = tc::sched::LoopResult;
  static constexpr std::string_view name = "LoopResult";
  static constexpr auto fields = Fields{
      req("termination", &R::termination),
      opt("final_message", &R::final_message).always(),
      req("turns_used", &R::turns_used),
      req("total_tokens_used", &R::total_tokens_used),
      opt("loop_continue", &R::loop_continue),
      opt("classify_branch", &R::classify_branch),
      opt("pace_decision", &R::pace_decision)
          .read_with(&tc::sched::read_round_pace_decision)
          .write_with(&tc::sched::round_pace_decision_value, &tc::sched::write_round_pace_decision),
      opt("tournament_winner", &R::tournament_winner)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct tc::json::RecordSpec<tc::sched::SubAgentResult> {
  using R = tc::sched::SubAgentResult;
  static constexpr std::string_view name = "SubAgentResult";
  static constexpr auto fields = Fields{req("agent_id", &R::agent_id), req("result", &R::result)};
  static constexpr Unknown unknown = Unknown::Skip;
};
