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
#include "runtime/kernel/wire/config/codecs.hpp"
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
  std::optional<PaceDecision> pace_decision;
  std::optional<std::string> tournament_winner;
  friend bool operator==(const LoopResult&, const LoopResult&) = default;
};

// A loop result from a parsed JSON value (total_tokens_used a decimal string).
json::Read<LoopResult> read_loop_result_value(const json::Json& value);
// Its JSON value: absent members left out.
json::Json write_loop_result_value(const LoopResult& result);

}  // namespace tc::sched

template <>
struct tc::json::RecordSpec<tc::sched::LoopResult> {
  using R = tc::sched::LoopResult;
  static constexpr std::string_view name = "LoopResult";
  static constexpr auto fields = Fields{
      req("termination", &R::termination),         opt("final_message", &R::final_message),
      req("turns_used", &R::turns_used),           tc::config::fields::u64("total_tokens_used", &R::total_tokens_used),
      opt("loop_continue", &R::loop_continue),     opt("classify_branch", &R::classify_branch),
      opt("pace_decision", &R::pace_decision),     opt("tournament_winner", &R::tournament_winner)};
};
