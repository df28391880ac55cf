// The members of the semantic kernel that a checkpoint keeps as they are, in one struct that
// the kernel and the scheduler section of the logical state both hold, with its field table
// (flattened into that section, no codec of its own).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "runtime/kernel/wire/config/codecs.hpp"
#include "runtime/kernel/wire/effect/terminal.hpp"
#include "scheduler/entropy_state.hpp"
#include "scheduler/member_records.hpp"
#include "types/agent.hpp"
#include "scheduler/graph/loop_result.hpp"
#include "types/message.hpp"

namespace tc::sched {

// The agent spec of the run as it was given: the scheduler reads its capability filter,
// exposure baseline and loop round; the rest is kept for the logical state.
using RunSpec = LogicalAgentSpec;

// The members of the kernel that the scheduler section of a checkpoint keeps as they are:
// state::SchedulerState holds this struct too and flattens it (field table below). Counters
// and flags at their genesis values.
struct KernelPlainState {
  std::optional<RunSpec> run_spec;  // the root agent's, once the root entry brings one
  std::uint32_t turn = 0;
  std::uint64_t total_tokens = 0;
  std::uint32_t rounds_completed = 0;
  std::optional<std::uint64_t> started_at_ms;
  std::optional<std::uint64_t> wall_budget_ms;  // the wall-clock limit the turn limits compare with
  EntropyState entropy;
  std::uint64_t prompts_rendered = 0;
  bool output_limit_hit = false;
  std::uint8_t output_resumes = 0;
  std::uint8_t overflow_recoveries = 0;
  std::optional<LoopTermination> pending_termination;
  bool criteria_gate_spent = false;
  bool dynamic_workflow_open = false;  // a dynamic-workflow root the host has not closed yet
  std::optional<std::string> repeat_signature;  // the call signature of the last counted batch
  std::uint32_t repeat_count = 0;
  std::optional<std::vector<ToolCall>> pending_tool_calls;
  std::optional<PendingApproval> pending_approval;
  std::optional<effect::PaceDecision> pending_pace_decision;
  // Nodes became ready while a launch batch waited for its answer: they are launched when
  // that answer comes (one spawn_tasks at a time).
  bool workflow_launch_deferred = false;
  // User messages (a recall, a loaded body) that came while the turn's calls still lacked
  // results: they follow those results into the history, so that every call is answered
  // right after the turn that made it.
  std::vector<std::string> held_turn_messages;
  friend bool operator==(const KernelPlainState&, const KernelPlainState&) = default;
};

}  // namespace tc::sched

// Flattened into the scheduler section of the logical state (no codec of its own).
template <>
struct tc::json::RecordSpec<tc::sched::KernelPlainState> {
  using R = tc::sched::KernelPlainState;
  static constexpr std::string_view name = "KernelPlainState";
  static constexpr auto fields = Fields{
      opt("run_spec", &R::run_spec).always(),
      req("turn", &R::turn),
      tc::config::fields::u64("total_tokens", &R::total_tokens),
      req("rounds_completed", &R::rounds_completed),
      tc::config::fields::opt_u64("started_at_ms", &R::started_at_ms).always(),
      tc::config::fields::opt_u64("wall_budget_ms", &R::wall_budget_ms).always(),
      def("entropy", &R::entropy).always(),
      def("prompts_rendered", &R::prompts_rendered)
          .read_with(&tc::wire::read_u64_decimal_member)
          .write_with(&tc::wire::u64_decimal_value, &tc::wire::write_u64_decimal)
          .omit_when(&tc::sched::is_zero_count),
      def("output_limit_hit", &R::output_limit_hit),
      def("output_resumes", &R::output_resumes).omit_when(&tc::sched::is_zero_u8),
      def("overflow_recoveries", &R::overflow_recoveries).omit_when(&tc::sched::is_zero_u8),
      opt("pending_termination", &R::pending_termination),
      def("criteria_gate_spent", &R::criteria_gate_spent),
      def("dynamic_workflow_open", &R::dynamic_workflow_open),
      opt("repeat_signature", &R::repeat_signature),
      def("repeat_count", &R::repeat_count).omit_when(&tc::sched::is_zero_u32),
      opt("pending_tool_calls", &R::pending_tool_calls),
      opt("pending_approval", &R::pending_approval),
      opt("pending_pace_decision", &R::pending_pace_decision),
      def("workflow_launch_deferred", &R::workflow_launch_deferred),
      def("held_turn_messages", &R::held_turn_messages)};
};
