// Signals. A logical signal as the host delivers it to an operation: its id, where it comes
// from, whom it targets, how urgent it is, a free payload, its timestamp, a de-duplication
// key and an escalation delay. A runtime signal as the signal queue holds it: its id,
// source, type, urgency, summary, payload, dedupe and coalescing keys, deadline, merged
// count, recipient and timestamp. Both declared once for the JSON record toolkit below.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/result.hpp"

#include "json/record.hpp"
#include "json/value.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "runtime/kernel/wire/scalar/wire_u64.hpp"
#include "types/agent.hpp"
#include "util/variant_members.hpp"

namespace tc {

enum class SignalSource : std::uint8_t { Cron, Gateway, Heartbeat, Custom };
enum class SignalUrgency : std::uint8_t { Low, Normal, High, Critical };

inline constexpr std::array<std::string_view, 4> kSignalSourceNames = {"cron", "gateway", "heartbeat", "custom"};
inline constexpr std::array<std::string_view, 4> kSignalUrgencyNames = {"low", "normal", "high", "critical"};

// The operation as a whole.
struct OperationTarget {
  friend bool operator==(const OperationTarget&, const OperationTarget&) = default;
};
// One task of the operation.
struct TaskTarget {
  wire::TaskId task_id;
  friend bool operator==(const TaskTarget&, const TaskTarget&) = default;
};

// Tagged by "kind": operation, task.
struct SignalTarget : std::variant<OperationTarget, TaskTarget> {
  using variant::variant;
  TC_VARIANT_MEMBERS(SignalTarget);
};

struct LogicalSignal {
  wire::SignalId signal_id;
  std::optional<SignalSource> source;
  SignalTarget target = OperationTarget{};
  std::optional<SignalUrgency> urgency;
  json::Json payload;
  std::optional<std::uint64_t> source_timestamp_ms;
  std::optional<std::string> dedupe_key;
  std::optional<std::uint64_t> escalate_after_ms;
  friend bool operator==(const LogicalSignal&, const LogicalSignal&) = default;
};

enum class SignalType : std::uint8_t { Event, Job, Alert };
inline constexpr std::array<std::string_view, 3> kSignalTypeNames = {"event", "job", "alert"};

// The members of a runtime signal besides its id and words, which a queued signal's
// checkpoint record keeps as they are (under rules of its own).
struct SignalPlainState {
  std::string summary;
  json::Json payload;  // null by default
  std::optional<std::string> dedupe_key;
  std::optional<std::uint64_t> deadline_ms;
  std::optional<std::string> coalesce_key;
  std::uint32_t coalesced_count = 1;
  std::optional<std::string> recipient;
  std::uint64_t timestamp_ms = 0;  // 0: unknown
  friend bool operator==(const SignalPlainState&, const SignalPlainState&) = default;
};

struct RuntimeSignal {
  std::string id;  // "signal_id" in checkpoints
  SignalSource source = SignalSource::Custom;
  SignalType signal_type = SignalType::Event;
  SignalUrgency urgency = SignalUrgency::Normal;
  SignalPlainState plain;
  friend bool operator==(const RuntimeSignal&, const RuntimeSignal&) = default;
};

// A version 4 UUID from 16 bytes of the operating system's random source, as hyphenated
// lower-case text; "could not retrieve random bytes for uuid: {}" when the source fails.
Result<std::string, std::string> new_uuid_v4_text();
// The text form of a version 4 UUID made from the given bytes (version and variant set).
std::string uuid_v4_text(const std::array<std::uint8_t, 16>& bytes);

// A signal with a fresh UUID id, null payload, no keys, deadline or recipient, count 1 and
// timestamp 0.
Result<RuntimeSignal, std::string> new_runtime_signal(SignalSource source, SignalType signal_type,
                                                      SignalUrgency urgency, std::string summary);
RuntimeSignal with_dedupe_key(RuntimeSignal signal, std::string key);
// The summary, or "[x{}] {}" with the count when the signal stands for two or more.
std::string render_signal_text(const RuntimeSignal& signal);

// Readers and writers of a runtime signal's parsed JSON value (u64 members as decimal
// strings, the id under "signal_id").
json::Read<RuntimeSignal> read_runtime_signal_value(const json::Json& value);
json::Json write_runtime_signal_value(const RuntimeSignal& signal);

namespace detail {
inline SignalTarget operation_target() { return OperationTarget{}; }
inline std::uint32_t one_signal() { return 1; }
}  // namespace detail

}  // namespace tc

template <>
struct tc::json::EnumSpec<tc::SignalSource> {
  static constexpr auto names = tc::kSignalSourceNames;
};
template <>
struct tc::json::EnumSpec<tc::SignalUrgency> {
  static constexpr auto names = tc::kSignalUrgencyNames;
};
template <>
struct tc::json::RecordSpec<tc::OperationTarget> {
  static constexpr std::string_view name = "OperationTarget";
  static constexpr auto fields = Fields{};
};
template <>
struct tc::json::RecordSpec<tc::TaskTarget> {
  static constexpr std::string_view name = "TaskTarget";
  static constexpr auto fields = Fields{req("task_id", &tc::TaskTarget::task_id)};
};
template <>
struct tc::json::UnionSpec<tc::SignalTarget> {
  static constexpr std::string_view name = "SignalTarget";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 2> names = {"operation", "task"};
};
template <>
struct tc::json::RecordSpec<tc::LogicalSignal> {
  static constexpr std::string_view name = "LogicalSignal";
  static constexpr auto fields = Fields{
      req("signal_id", &tc::LogicalSignal::signal_id),
      opt("source", &tc::LogicalSignal::source),
      def("target", &tc::LogicalSignal::target).default_to(tc::detail::operation_target).always(),
      opt("urgency", &tc::LogicalSignal::urgency),
      def("payload", &tc::LogicalSignal::payload)
          .read_with(tc::detail::read_payload_member)
          .omit_when(tc::detail::json_is_null),
      opt("source_timestamp_ms", &tc::LogicalSignal::source_timestamp_ms)
          .read_with(tc::wire::read_optional_u64_decimal_member)
          .write_with(tc::wire::optional_u64_decimal_value, tc::wire::write_optional_u64_decimal),
      opt("dedupe_key", &tc::LogicalSignal::dedupe_key),
      opt("escalate_after_ms", &tc::LogicalSignal::escalate_after_ms)
          .read_with(tc::wire::read_optional_u64_decimal_member)
          .write_with(tc::wire::optional_u64_decimal_value, tc::wire::write_optional_u64_decimal)};
};
template <>
struct tc::json::EnumSpec<tc::SignalType> {
  static constexpr auto names = tc::kSignalTypeNames;
};
template <>
struct tc::json::RecordSpec<tc::SignalPlainState> {
  using R = tc::SignalPlainState;
  static constexpr std::string_view name = "SignalPlainState";
  static constexpr auto fields = Fields{
      req("summary", &R::summary),
      def("payload", &R::payload).read_with(tc::detail::read_payload_member).omit_when(tc::detail::json_is_null),
      opt("dedupe_key", &R::dedupe_key),
      opt("deadline_ms", &R::deadline_ms)
          .read_with(tc::wire::read_optional_u64_decimal_member)
          .write_with(tc::wire::optional_u64_decimal_value, tc::wire::write_optional_u64_decimal),
      opt("coalesce_key", &R::coalesce_key),
      def("coalesced_count", &R::coalesced_count).default_to(tc::detail::one_signal).always(),
      opt("recipient", &R::recipient),
      req("timestamp_ms", &R::timestamp_ms)
          .read_with(tc::wire::read_u64_decimal_member)
          .write_with(tc::wire::u64_decimal_value, tc::wire::write_u64_decimal)};
};
template <>
struct tc::json::RecordSpec<tc::RuntimeSignal> {
  using R = tc::RuntimeSignal;
  static constexpr std::string_view name = "RuntimeSignal";
  static constexpr auto fields = Fields{req("signal_id", &R::id), req("source", &R::source),
                                        req("signal_type", &R::signal_type), req("urgency", &R::urgency),
                                        flat(&R::plain)};
};
