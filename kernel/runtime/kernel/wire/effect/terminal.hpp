// The kernel terminal: how an operation ended (agent loop result, workflow outcome,
// cancellation or failure), always with the operation's usage. The records with their
// canonical value writer and member writers; every member left out when absent or empty
// as the record declarations below say.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/config/codecs.hpp"
#include "runtime/kernel/wire/effect/cancel.hpp"
#include "runtime/kernel/wire/effect/child_status.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "types/message.hpp"
#include "util/variant_members.hpp"

namespace tc::effect {

enum class TerminalTermination : std::uint8_t {
  Completed, MaxTurns, TokenBudget, Deadline, ContextOverflow, NoProgress, MilestoneExceeded
};
inline constexpr std::array<std::string_view, 7> kTerminalTerminationNames = {
    "completed", "max_turns", "token_budget", "deadline", "context_overflow", "no_progress", "milestone_exceeded"};

enum class PaceAction : std::uint8_t { Continue, Sleep, Stop };
inline constexpr std::array<std::string_view, 3> kPaceActionNames = {"continue", "sleep", "stop"};


enum class KernelFailureCode : std::uint8_t {
  ProviderRecoveryExhausted, OutputRecoveryExhausted, HostEffectFailed, ResourceExhausted, InvariantViolated
};
inline constexpr std::array<std::string_view, 5> kKernelFailureCodeNames = {
    "provider_recovery_exhausted", "output_recovery_exhausted", "host_effect_failed", "resource_exhausted",
    "invariant_violated"};

// The decision about the next loop round.
struct PaceDecision {
  PaceAction action = PaceAction::Continue;
  std::optional<std::uint64_t> delay_ms;  // a decimal string; left out when absent
  std::string reason;                     // always written
  std::optional<std::string> coerced_from;
  friend bool operator==(const PaceDecision&, const PaceDecision&) = default;
};

// The result of an agent operation's loop.
struct LoopResult {
  TerminalTermination termination = TerminalTermination::Completed;
  std::optional<ProviderMessage> final_message;
  std::uint32_t turns_used = 0;
  std::optional<PaceDecision> pace_decision;
  friend bool operator==(const LoopResult&, const LoopResult&) = default;
};

struct WorkflowOutcome {
  wire::WorkflowId workflow_id;
  ChildStatus status = ChildStatus::Completed;
  std::vector<wire::NodeId> completed_nodes;  // left out when empty
  std::vector<wire::NodeId> failed_nodes;     // left out when empty
  friend bool operator==(const WorkflowOutcome&, const WorkflowOutcome&) = default;
};

struct KernelFailure {
  KernelFailureCode code = KernelFailureCode::InvariantViolated;
  std::string message;  // left out when empty (canonical form)
  friend bool operator==(const KernelFailure&, const KernelFailure&) = default;
};

// The operation's consumption: token counts as decimal strings, turns a plain number.
struct UsageReport {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint32_t turns = 0;
  std::optional<std::uint64_t> cached_input_tokens;
  friend bool operator==(const UsageReport&, const UsageReport&) = default;
};

struct AgentTerminal {
  LoopResult result;
  UsageReport usage;
  friend bool operator==(const AgentTerminal&, const AgentTerminal&) = default;
};
struct WorkflowTerminal {
  WorkflowOutcome outcome;
  UsageReport usage;
  friend bool operator==(const WorkflowTerminal&, const WorkflowTerminal&) = default;
};
struct CancelledTerminal {
  CancelReason reason = CancelReason::User;
  UsageReport usage;
  friend bool operator==(const CancelledTerminal&, const CancelledTerminal&) = default;
};
struct FailedTerminal {
  KernelFailure failure;
  UsageReport usage;
  friend bool operator==(const FailedTerminal&, const FailedTerminal&) = default;
};

// Tag "kind": agent, workflow, cancelled, failed.
struct KernelTerminal : std::variant<AgentTerminal, WorkflowTerminal, CancelledTerminal, FailedTerminal> {
  using variant::variant;
  TC_VARIANT_MEMBERS(KernelTerminal);
};

// The canonical value of a terminal: "kind" and the variant's members.
json::Json write_kernel_terminal(const KernelTerminal& terminal);
// Inserts "usage" with the usage object.
void write_usage_field(json::Json& obj, const UsageReport& usage);
// Inserts "workflow_id" with the id's text.
void write_workflow_id_field(json::Json& obj, const wire::WorkflowId& id);

// Compact text for the host (the terminal view, the terminal of a planned step and of the
// projection): keys in declaration order, "kind" first and "usage" last, members left out
// as the canonical form leaves them out, except a failure's "message", which is always
// written. Appends the terminal object.
void write_kernel_terminal_json(json::CompactWriter& w, const KernelTerminal& terminal);
// The terminal object alone as text.
std::string kernel_terminal_json(const KernelTerminal& terminal);
// Append one member to the object being written: "usage" with the usage object,
// "workflow_id" and "state" with a string.
void write_usage_field_json(json::CompactWriter& w, const UsageReport& usage);
void write_workflow_id_field_json(json::CompactWriter& w, std::string_view workflow_id);
void write_state_field_json(json::CompactWriter& w, std::string_view state);

// Readers. The terminal member of a transition state, from a parsed JSON value: null is
// absent; the tag is found among the value's members and must be a string; the variant's
// members are read as buffered content.
json::Read<std::optional<KernelTerminal>> read_optional_kernel_terminal_value(const json::Json& value);
// The variant position (0 to 3) of a "kind" word, or the unknown-variant refusal.
json::Read<std::size_t> identify_kernel_terminal_kind(std::string_view name);
// The variant records and the records nested in them, from buffered content.
json::Read<AgentTerminal> read_agent_terminal(const json::Json& content);
json::Read<WorkflowTerminal> read_workflow_terminal(const json::Json& content);
json::Read<CancelledTerminal> read_cancelled_terminal(const json::Json& content);
json::Read<FailedTerminal> read_failed_terminal(const json::Json& content);
json::Read<KernelFailure> read_kernel_failure(const json::Json& content);
json::Read<KernelFailureCode> read_kernel_failure_code(const json::Json& content);
json::Read<UsageReport> read_usage_report(const json::Json& content);
json::Read<LoopResult> read_terminal_loop_result(const json::Json& content);
json::Read<PaceDecision> read_pace_decision(const json::Json& content);
json::Read<WorkflowOutcome> read_workflow_outcome(const json::Json& content);
json::Read<wire::WorkflowId> read_workflow_id_content(const json::Json& content);
// The three word sets of a terminal, from buffered content.
json::Read<TerminalTermination> read_terminal_termination(const json::Json& content);
json::Read<PaceAction> read_pace_action(const json::Json& content);
json::Read<ChildStatus> read_outcome_status(const json::Json& content);
// A final message: null is absent, anything else a provider message (buffered content).
json::Read<std::optional<ProviderMessage>> next_provider_message_value(const json::Json& content);
// The next element of a sequence being read: nullopt when none is left, then absent for a
// null element or the provider message.
json::Read<std::optional<std::optional<ProviderMessage>>> next_provider_message_element(json::Source& s);

}  // namespace tc::effect

namespace tc::json {

template <>
struct EnumSpec<effect::TerminalTermination> {
  static constexpr auto names = effect::kTerminalTerminationNames;
};
template <>
struct EnumSpec<effect::PaceAction> {
  static constexpr auto names = effect::kPaceActionNames;
};
template <>
struct EnumSpec<effect::KernelFailureCode> {
  static constexpr auto names = effect::kKernelFailureCodeNames;
};

template <>
struct RecordSpec<effect::PaceDecision> {
  using R = effect::PaceDecision;
  static constexpr std::string_view name = "PaceDecision";
  static constexpr auto fields = Fields{req("action", &R::action), config::fields::opt_u64("delay_ms", &R::delay_ms),
                                        req("reason", &R::reason), opt("coerced_from", &R::coerced_from)};
};
template <>
struct RecordSpec<effect::LoopResult> {
  using R = effect::LoopResult;
  static constexpr std::string_view name = "LoopResult";
  static constexpr auto fields = Fields{req("termination", &R::termination), opt("final_message", &R::final_message),
                                        req("turns_used", &R::turns_used), opt("pace_decision", &R::pace_decision)};
};
template <>
struct RecordSpec<effect::WorkflowOutcome> {
  using R = effect::WorkflowOutcome;
  static constexpr std::string_view name = "WorkflowOutcome";
  static constexpr auto fields = Fields{req("workflow_id", &R::workflow_id), req("status", &R::status),
                                        def("completed_nodes", &R::completed_nodes),
                                        def("failed_nodes", &R::failed_nodes)};
};
template <>
struct RecordSpec<effect::KernelFailure> {
  static constexpr std::string_view name = "KernelFailure";
  static constexpr auto fields = Fields{req("code", &effect::KernelFailure::code), def("message", &effect::KernelFailure::message)};
};
template <>
struct RecordSpec<effect::UsageReport> {
  using R = effect::UsageReport;
  static constexpr std::string_view name = "UsageReport";
  static constexpr auto fields =
      Fields{config::fields::u64("input_tokens", &R::input_tokens), config::fields::u64("output_tokens", &R::output_tokens),
             req("turns", &R::turns), config::fields::opt_u64("cached_input_tokens", &R::cached_input_tokens)};
};
template <>
struct RecordSpec<effect::AgentTerminal> {
  static constexpr std::string_view name = "AgentTerminal";
  static constexpr auto fields = Fields{req("result", &effect::AgentTerminal::result), req("usage", &effect::AgentTerminal::usage)};
};
template <>
struct RecordSpec<effect::WorkflowTerminal> {
  static constexpr std::string_view name = "WorkflowTerminal";
  static constexpr auto fields =
      Fields{req("outcome", &effect::WorkflowTerminal::outcome), req("usage", &effect::WorkflowTerminal::usage)};
};
template <>
struct RecordSpec<effect::CancelledTerminal> {
  static constexpr std::string_view name = "CancelledTerminal";
  static constexpr auto fields =
      Fields{req("reason", &effect::CancelledTerminal::reason), req("usage", &effect::CancelledTerminal::usage)};
};
template <>
struct RecordSpec<effect::FailedTerminal> {
  static constexpr std::string_view name = "FailedTerminal";
  static constexpr auto fields =
      Fields{req("failure", &effect::FailedTerminal::failure), req("usage", &effect::FailedTerminal::usage)};
};
template <>
struct UnionSpec<effect::KernelTerminal> {
  static constexpr std::string_view name = "KernelTerminal";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 4> names = {"agent", "workflow", "cancelled", "failed"};
  static constexpr TagIndex index = TagIndex::Never;
};

}  // namespace tc::json
