// The context VM member of the logical state: the measurement ledgers of the system and
// history partitions, the payload handle table and outstanding payload loads, the skill
// leases, the knowledge slots, the signal texts, the stored messages, the task state, the
// token totals per partition, the history lengths and two timestamps. All eighteen keys are
// always written; five are required on reading. Three more are written only when they
// differ from their value at genesis: the last observed input token count, the renewal count
// and the knowledge sweeps no observation has reported yet.
//
// The task state and the ledger entries share the context manager's own records
// (`context::TaskState`, `context::TokenMeasurement`); the declarations here give them their
// logical-state form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context/manager.hpp"
#include "context/partitions.hpp"
#include "json/record.hpp"
#include "runtime/kernel/wire/config/codecs.hpp"
#include "json/member_readers.hpp"
#include "runtime/kernel/wire/state/stored_message.hpp"
#include "util/special_members.hpp"

namespace tc::state {

using LogicalTaskState = context::TaskState;
using LogicalPlanStep = context::PlanStep;
using LogicalCompressionEntry = context::CompressionLogEntry;
using context::TokenMeasurement;

// A payload handle: its id, kind and residency in their stored form, and the members kept
// as the handle holds them (flattened: tokens, source).
struct HandleState {
  std::uint32_t handle_id = 0;
  std::string kind;       // a handle kind word, checked at restore
  std::string residency;  // a residency word, checked at restore
  std::optional<std::string> payload_ref;
  std::optional<std::string> digest;
  std::optional<std::uint64_t> original_size;  // a decimal string
  context::PayloadHandlePlainState plain;
  friend bool operator==(const HandleState&, const HandleState&) = default;
};

// A payload load in flight: the manager's entry under its effect id (flattened).
struct PendingPayloadLoadState {
  wire::EffectId effect_id;
  context::PendingPayloadLoad load;
  friend bool operator==(const PendingPayloadLoadState&, const PendingPayloadLoadState&) = default;
};

struct SkillLeaseState {
  std::string skill;
  std::optional<std::uint32_t> lease_until_turn;
  friend bool operator==(const SkillLeaseState&, const SkillLeaseState&) = default;
};

// What one knowledge boundary removed and no observation has reported yet, as the context
// manager holds it.
using KnowledgeSweepState = context::KnowledgeSweepRecord;

struct PartitionTokenState {
  std::uint32_t system = 0;
  std::uint32_t knowledge = 0;
  std::uint32_t history = 0;
  friend bool operator==(const PartitionTokenState&, const PartitionTokenState&) = default;
};

struct ContextVmState {
  // state_generation, knowledge_reference_step, knowledge_budget_warned, next_handle_id,
  // signals, task_state and frozen_history_len .. knowledge_sweeps (flattened).
  context::ContextPlainState plain;
  std::vector<TokenMeasurement> system_measurements;
  std::vector<TokenMeasurement> history_measurements;
  std::vector<HandleState> handles;
  std::vector<PendingPayloadLoadState> pending_payload_loads;
  std::vector<SkillLeaseState> active_skills;
  std::vector<KnowledgeSlotState> knowledge;
  std::vector<StoredMessageState> messages;
  PartitionTokenState partition_tokens;
  std::uint32_t history_len = 0;
  TC_RECORD_MEMBERS(ContextVmState);
};

json::Json write_context_vm_state(const ContextVmState& state);
json::Read<ContextVmState> read_context_vm_state(const json::Json& value);
// Inserts "task_state" into the context VM object under construction.
void write_logical_task_state(json::Json& obj, const LogicalTaskState& task);
json::Read<LogicalTaskState> read_logical_task_state(const json::Json& value);
json::Read<std::vector<LogicalPlanStep>> read_logical_plan_steps(const json::Json& value);
json::Read<std::vector<LogicalCompressionEntry>> read_logical_compression_entries(const json::Json& value);
json::Read<TokenMeasurement> read_token_measurement(const json::Json& value);

// A count left out of the written form while it is 0.
inline bool is_zero_count(const std::uint32_t& n) { return n == 0; }

// An optional 64-bit member whose values must fit 32 bits ("expected u32").
Status<json::Error> read_optional_u32_into_u64(json::Source& s, std::optional<std::uint64_t>& out);

}  // namespace tc::state

namespace tc::json {

template <>
struct RecordSpec<tc::context::TokenMeasurement> {
  using R = tc::context::TokenMeasurement;
  static constexpr std::string_view name = "TokenMeasurement";
  static constexpr auto fields =
      Fields{req("fingerprint", &R::fingerprint), req("tokens", &R::tokens),
             req("source", &R::source).read_with(&tc::json::as_content<tc::context::MeasurementSource>),
             req("confidence", &R::confidence)};
};
template <>
struct RecordSpec<tc::context::PayloadHandlePlainState> {
  using R = tc::context::PayloadHandlePlainState;
  static constexpr std::string_view name = "PayloadHandlePlainState";
  static constexpr auto fields = Fields{req("tokens", &R::tokens), opt("source", &R::source).always()};
};
template <>
struct RecordSpec<tc::state::HandleState> {
  using R = tc::state::HandleState;
  static constexpr std::string_view name = "HandleState";
  static constexpr auto fields = Fields{
      req("handle_id", &R::handle_id),  req("kind", &R::kind),
      req("residency", &R::residency),  opt("payload_ref", &R::payload_ref).always(),
      opt("digest", &R::digest).always(),
      tc::config::fields::opt_u64("original_size", &R::original_size).always(),
      flat(&R::plain)};
};
template <>
struct RecordSpec<tc::context::PendingPayloadLoad> {
  using R = tc::context::PendingPayloadLoad;
  static constexpr std::string_view name = "PendingPayloadLoad";
  static constexpr auto fields = Fields{req("handle_id", &R::handle_id), req("digest", &R::digest),
                                        tc::config::fields::opt_u64("original_size", &R::original_size).always()};
};
template <>
struct RecordSpec<tc::state::PendingPayloadLoadState> {
  using R = tc::state::PendingPayloadLoadState;
  static constexpr std::string_view name = "PendingPayloadLoadState";
  static constexpr auto fields = Fields{req("effect_id", &R::effect_id), flat(&R::load)};
};
template <>
struct RecordSpec<tc::state::SkillLeaseState> {
  using R = tc::state::SkillLeaseState;
  static constexpr std::string_view name = "SkillLeaseState";
  static constexpr auto fields = Fields{req("skill", &R::skill), opt("lease_until_turn", &R::lease_until_turn).always()};
};
template <>
struct RecordSpec<tc::state::KnowledgeSweepState> {
  using R = tc::state::KnowledgeSweepState;
  static constexpr std::string_view name = "KnowledgeSweepState";
  static constexpr auto fields = Fields{def("removed_keys", &R::removed_keys).always(), req("tokens_freed", &R::tokens_freed)};
};
template <>
struct RecordSpec<tc::state::PartitionTokenState> {
  using R = tc::state::PartitionTokenState;
  static constexpr std::string_view name = "PartitionTokenState";
  static constexpr auto fields = Fields{req("system", &R::system), req("knowledge", &R::knowledge), req("history", &R::history)};
};
template <>
struct RecordSpec<tc::context::PlanStep> {
  static constexpr std::string_view name = "LogicalPlanStep";
  static constexpr auto fields = Fields{req("label", &tc::context::PlanStep::label), req("done", &tc::context::PlanStep::done)};
};
template <>
struct RecordSpec<tc::context::CompressionLogEntry> {
  using R = tc::context::CompressionLogEntry;
  static constexpr std::string_view name = "LogicalCompressionEntry";
  static constexpr auto fields = Fields{req("action", &R::action), req("summary", &R::summary)};
};
template <>
struct RecordSpec<tc::context::TaskState> {
  using R = tc::context::TaskState;
  static constexpr std::string_view name = "LogicalTaskState";
  static constexpr auto fields = Fields{
      def("goal", &R::goal).always(),
      def("criteria", &R::criteria).always(),
      def("plan", &R::plan).always(),
      opt("current_step", &R::current_step).read_with(&tc::state::read_optional_u32_into_u64).always(),
      def("progress", &R::progress).always(),
      def("scratchpad", &R::scratchpad).always(),
      def("blocked_on", &R::blocked_on).always(),
      def("directives", &R::directives).always(),
      def("preserved_refs", &R::preserved_refs).always(),
      def("recent_actions", &R::recent_actions).always(),
      def("compression_log", &R::compression_log).always(),
      def("compression_log_dropped", &R::compression_log_dropped)
          .read_with(&tc::wire::read_u64_decimal_member)
          .write_with(&tc::wire::u64_decimal_value, &tc::wire::write_u64_decimal)
          .always()};
};
template <>
struct RecordSpec<tc::context::ContextPlainState> {
  using R = tc::context::ContextPlainState;
  static constexpr std::string_view name = "ContextPlainState";
  static constexpr auto fields = Fields{
      def("state_generation", &R::state_generation).always(),
      def("knowledge_reference_step", &R::knowledge_reference_step).always(),
      def("knowledge_budget_warned", &R::knowledge_budget_warned).always(),
      req("next_handle_id", &R::next_handle_id),
      def("signals", &R::signals).always(),
      req("task_state", &R::task_state),
      def("frozen_history_len", &R::frozen_history_len).always(),
      tc::config::fields::u64("last_activity_ms", &R::last_activity_ms),
      tc::config::fields::opt_u64("last_compact_ms", &R::last_compact_ms).always(),
      opt("last_observed_input_tokens", &R::last_observed_input_tokens),
      def("sprint", &R::sprint).omit_when(&tc::state::is_zero_count),
      def("knowledge_sweeps", &R::knowledge_sweeps)};
};
template <>
struct RecordSpec<tc::state::ContextVmState> {
  using R = tc::state::ContextVmState;
  static constexpr std::string_view name = "ContextVmState";
  static constexpr auto fields = Fields{
      flat(&R::plain).only("state_generation"),
      def("system_measurements", &R::system_measurements).always(),
      def("history_measurements", &R::history_measurements).always(),
      flat(&R::plain).part("knowledge_reference_step", "knowledge_budget_warned"),
      def("handles", &R::handles).always(),
      flat(&R::plain).only("next_handle_id"),
      def("pending_payload_loads", &R::pending_payload_loads).always(),
      def("active_skills", &R::active_skills).always(),
      def("knowledge", &R::knowledge).always(),
      flat(&R::plain).only("signals"),
      def("messages", &R::messages).always(),
      flat(&R::plain).only("task_state"),
      req("partition_tokens", &R::partition_tokens),
      req("history_len", &R::history_len),
      flat(&R::plain).part("frozen_history_len", "knowledge_sweeps")};
};

}  // namespace tc::json
