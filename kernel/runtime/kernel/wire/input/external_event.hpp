// External events: the delivery of a runtime signal to the operation or one of its tasks,
// and the completion of a child task with its result, usage and the syscall requests it
// left for its parent.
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
#include "runtime/kernel/wire/effect/child_status.hpp"
#include "runtime/kernel/wire/input/syscall_request.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "runtime/kernel/wire/scalar/ppm.hpp"
#include "runtime/kernel/wire/scalar/wire_u64.hpp"
#include "types/signal.hpp"
#include "util/variant_members.hpp"

namespace tc::input {

// Every member is required on read: delivery_id, attempt and signal.
struct DeliverSignal {
  wire::DeliveryId delivery_id;
  std::uint32_t attempt = 0;
  LogicalSignal signal;
  friend bool operator==(const DeliverSignal&, const DeliverSignal&) = default;
};

// Every member may be absent and is left out when absent. The three token counts are read and
// written through the wire decimal u64 helpers. turns uses the plain number codec.
struct UsageFacts {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> total_tokens;
  std::optional<std::uint32_t> turns;
  friend bool operator==(const UsageFacts&, const UsageFacts&) = default;
};

// A missing status reads as Completed. Because of always(), status is still written when it equals
// that default.
struct ChildResult {
  effect::ChildStatus status = effect::ChildStatus::Completed;
  std::optional<std::string> output;
  std::optional<std::string> error;
  std::optional<UsageFacts> usage;
  // Read through detail::read_optional_observation_float, so null means absent.
  std::optional<double> score;
  friend bool operator==(const ChildResult&, const ChildResult&) = default;
};

// task_id, attempt_id and result are required. Because parent_requests is declared with def, a
// missing list reads as empty.
struct ChildCompleted {
  wire::TaskId task_id;
  wire::AttemptId attempt_id;
  ChildResult result;
  std::vector<SyscallRequest> parent_requests;
  friend bool operator==(const ChildCompleted&, const ChildCompleted&) = default;
};

// Tagged by "kind": deliver_signal, child_completed.
struct ExternalEvent : std::variant<DeliverSignal, ChildCompleted> {
  using variant::variant;
  // Lets the event expose the members shared by its alternatives, as the macro defines in the
  // source file.
  TC_VARIANT_MEMBERS(ExternalEvent);
};

// Each reader fills out from the next value of s, or returns the json error.
Status<json::Error> read_external_event(json::Source& s, ExternalEvent& out);
Status<json::Error> read_logical_signal(json::Source& s, LogicalSignal& out);
Status<json::Error> read_signal_target(json::Source& s, SignalTarget& out);
Status<json::Error> read_signal_source(json::Source& s, SignalSource& out);
Status<json::Error> read_signal_urgency(json::Source& s, SignalUrgency& out);
Status<json::Error> read_child_result(json::Source& s, ChildResult& out);
Status<json::Error> read_usage_facts(json::Source& s, UsageFacts& out);
Status<json::Error> read_child_status(json::Source& s, effect::ChildStatus& out);
Status<json::Error> read_parent_requests(json::Source& s, std::vector<SyscallRequest>& out);

// The canonical values: the event ("kind" first), the signal, its target, the child result
// and the usage, each leaving absent members out.
json::Json write_external_event(const ExternalEvent& event);
json::Json write_logical_signal(const LogicalSignal& signal);
// Inserts "signal_id" with the id's text.
void write_signal_id_field(json::Json& obj, const wire::SignalId& id);

namespace detail {
// Backs the score field of ChildResult.
Status<json::Error> read_optional_observation_float(json::Source& s, std::optional<double>& out);
}  // namespace detail

}  // namespace tc::input

// The field order here sets the key order of the written record.
template <>
struct tc::json::RecordSpec<tc::input::DeliverSignal> {
  static constexpr std::string_view name = "DeliverSignal";
  static constexpr auto fields = Fields{req("delivery_id", &tc::input::DeliverSignal::delivery_id),
                                        req("attempt", &tc::input::DeliverSignal::attempt),
                                        req("signal", &tc::input::DeliverSignal::signal)};
};
template <>
struct tc::json::RecordSpec<tc::input::UsageFacts> {
  static constexpr std::string_view name = "UsageFacts";
  // The custom read and write functions replace the default number codec for the token counts
  // only. turns keeps the default.
  static constexpr auto fields = Fields{
      opt("input_tokens", &tc::input::UsageFacts::input_tokens)
          .read_with(tc::wire::read_optional_u64_decimal_member)
          .write_with(tc::wire::optional_u64_decimal_value, tc::wire::write_optional_u64_decimal),
      opt("output_tokens", &tc::input::UsageFacts::output_tokens)
          .read_with(tc::wire::read_optional_u64_decimal_member)
          .write_with(tc::wire::optional_u64_decimal_value, tc::wire::write_optional_u64_decimal),
      opt("total_tokens", &tc::input::UsageFacts::total_tokens)
          .read_with(tc::wire::read_optional_u64_decimal_member)
          .write_with(tc::wire::optional_u64_decimal_value, tc::wire::write_optional_u64_decimal),
      opt("turns", &tc::input::UsageFacts::turns)};
};
template <>
struct tc::json::RecordSpec<tc::input::ChildResult> {
  static constexpr std::string_view name = "ChildResult";
  // score overrides only its reader. Writing uses the default for an optional double.
  static constexpr auto fields = Fields{
      def("status", &tc::input::ChildResult::status).always(), opt("output", &tc::input::ChildResult::output),
      opt("error", &tc::input::ChildResult::error), opt("usage", &tc::input::ChildResult::usage),
      opt("score", &tc::input::ChildResult::score).read_with(tc::input::detail::read_optional_observation_float)};
};
template <>
struct tc::json::RecordSpec<tc::input::ChildCompleted> {
  static constexpr std::string_view name = "ChildCompleted";
  static constexpr auto fields =
      Fields{req("task_id", &tc::input::ChildCompleted::task_id), req("attempt_id", &tc::input::ChildCompleted::attempt_id),
             req("result", &tc::input::ChildCompleted::result), def("parent_requests", &tc::input::ChildCompleted::parent_requests)};
};
// The names are in variant order: "deliver_signal" selects DeliverSignal at index 0 and
// "child_completed" selects ChildCompleted at index 1.
template <>
struct tc::json::UnionSpec<tc::input::ExternalEvent> {
  static constexpr std::string_view name = "ExternalEvent";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 2> names = {"deliver_signal", "child_completed"};
};
