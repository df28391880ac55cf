// A runtime signal as the host delivers it to an operation: its id, where it comes from,
// whom it targets, how urgent it is, a free payload, its timestamp, a de-duplication key
// and an escalation delay. Declared once for the JSON record toolkit below.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/record.hpp"
#include "json/value.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "runtime/kernel/wire/scalar/wire_u64.hpp"
#include "types/agent.hpp"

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
  friend bool operator==(const SignalTarget& a, const SignalTarget& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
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

namespace detail {
inline SignalTarget operation_target() { return OperationTarget{}; }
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
