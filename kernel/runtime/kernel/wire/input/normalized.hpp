// The normalized input: the form in which an accepted input is kept, recorded and digested.
// It carries the envelope's three scalars and a payload whose configure_operation arm holds
// the resolved configuration instead of the host's configuration; the other four payloads
// are the records as read. Its canonical JSON is a record's canonical input and the input
// of a checkpoint's tail entry; the readers here bring it back from both.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "runtime/kernel/wire/config/resolved.hpp"
#include "runtime/kernel/wire/config/types.hpp"
#include "runtime/kernel/wire/input/kernel_input.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "util/variant_members.hpp"

namespace tc::input {

// Tagged by "kind" with the names of KernelInput (a name only).
struct NormalizedPayload : std::variant<config::ResolvedConfiguration, StartOperation, ResolveEffect,
                                        DeliverExternalEvent, HostControl> {
  using variant::variant;
  TC_VARIANT_MEMBERS(NormalizedPayload);
};

struct NormalizedInput {
  wire::OperationId operation_id;
  wire::InputId input_id;
  std::uint64_t observed_at_ms = 0;
  NormalizedPayload input;
  friend bool operator==(const NormalizedInput&, const NormalizedInput&) = default;
};

// ---- writers

// {"operation_id", "input_id", "observed_at_ms" (decimal string), "input"}.
json::Json write_normalized_input(const NormalizedInput& input);
// "kind" and the payload's members: the resolved configuration under "config", the root
// entry and initial context, the effect id and outcome, the event, or the command.
json::Json write_normalized_payload(const NormalizedPayload& payload);

// ---- readers

// The payload at the reader's position (text of a record's canonical input).
json::Read<NormalizedPayload> read_normalized_payload(json::TextReader& reader);
// The payload from a parsed JSON value.
json::Read<NormalizedPayload> read_normalized_payload_value(const json::Json& value);
// A whole normalized input from a parsed JSON value (a checkpoint tail entry's input).
json::Read<NormalizedInput> read_normalized_input_value(const json::Json& value);
// A whole normalized input from canonical text.
json::Read<NormalizedInput> read_normalized_input_text(std::string_view text);

json::Read<std::size_t> identify_normalized_input_field(std::string_view name);
json::Read<std::size_t> identify_normalized_payload_kind(std::string_view name);

}  // namespace tc::input

template <>
struct tc::json::UnionSpec<tc::input::NormalizedPayload> {
  static constexpr std::string_view name = "NormalizedPayload";
  static constexpr std::string_view tag = "kind";
  static constexpr auto names = tc::input::kKernelInputKindNames;
  static constexpr TagIndex index = TagIndex::Never;
};
template <>
struct tc::json::RecordSpec<tc::input::NormalizedInput> {
  static constexpr std::string_view name = "NormalizedInput";
  static constexpr auto fields = Fields{
      req("operation_id", &tc::input::NormalizedInput::operation_id), req("input_id", &tc::input::NormalizedInput::input_id),
      req("observed_at_ms", &tc::input::NormalizedInput::observed_at_ms)
          .read_with(tc::wire::read_u64_decimal_member)
          .write_with(tc::wire::u64_decimal_value, tc::wire::write_u64_decimal),
      req("input", &tc::input::NormalizedInput::input)};
};
