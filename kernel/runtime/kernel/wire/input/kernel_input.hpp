// The input document: the envelope every prepare call carries (operation, input id, the
// host's clock reading, the input) and the five kinds of kernel input with their payload
// records. The four payload readers other than configure_operation also serve the
// normalized input read back from records and checkpoints.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "runtime/kernel/wire/config/codecs.hpp"
#include "runtime/kernel/wire/config/types.hpp"
#include "runtime/kernel/wire/effect/outcome.hpp"
#include "runtime/kernel/wire/input/external_event.hpp"
#include "runtime/kernel/wire/input/host_command.hpp"
#include "runtime/kernel/wire/input/start_operation.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "runtime/kernel/wire/scalar/wire_u64.hpp"
#include "util/variant_members.hpp"

namespace tc::input {

struct ResolveEffect {
  wire::EffectId effect_id;
  effect::EffectOutcome outcome;
  friend bool operator==(const ResolveEffect&, const ResolveEffect&) = default;
};
struct DeliverExternalEvent {
  ExternalEvent event;
  friend bool operator==(const DeliverExternalEvent&, const DeliverExternalEvent&) = default;
};
struct HostControl {
  HostCommand command;
  friend bool operator==(const HostControl&, const HostControl&) = default;
};

inline constexpr std::array<std::string_view, 5> kKernelInputKindNames = {
    "configure_operation", "start_operation", "resolve_effect", "deliver_external_event", "host_control"};

// Tagged by "kind" (a name only, never an index).
struct KernelInput
    : std::variant<config::ConfigureOperation, StartOperation, ResolveEffect, DeliverExternalEvent, HostControl> {
  using variant::variant;
  TC_VARIANT_MEMBERS(KernelInput);
};

struct WireEnvelope {
  wire::OperationId operation_id;
  wire::InputId input_id;
  std::uint64_t observed_at_ms = 0;
  KernelInput input;
  friend bool operator==(const WireEnvelope&, const WireEnvelope&) = default;
};

// Reads a whole input document: the envelope with nothing but whitespace around it. A
// refusal carries the reader's position (its to_string() appends " at line {} column {}").
// Free JSON values hold their numbers in canonical form (json::CanonicalNumbers), as the
// input's canonical text reads back.
json::Read<WireEnvelope> read_wire_envelope(std::string_view text);
// Reads the input value at the reader's position.
json::Read<KernelInput> read_kernel_input(json::TextReader& reader);
// Reads one JSON string at the reader's position and maps it to the kind's index.
json::Read<std::size_t> identify_kernel_input_kind(json::TextReader& reader);

// The payload records, from a held value (buffered content, or a parsed value).
Status<json::Error> read_resolve_effect(json::Source& s, ResolveEffect& out);
Status<json::Error> read_deliver_external_event(json::Source& s, DeliverExternalEvent& out);
Status<json::Error> read_host_control(json::Source& s, HostControl& out);

}  // namespace tc::input

template <>
struct tc::json::RecordSpec<tc::input::ResolveEffect> {
  static constexpr std::string_view name = "ResolveEffect";
  static constexpr auto fields = Fields{
      req("effect_id", &tc::input::ResolveEffect::effect_id),
      req("outcome", &tc::input::ResolveEffect::outcome)};
};
template <>
struct tc::json::RecordSpec<tc::input::DeliverExternalEvent> {
  static constexpr std::string_view name = "DeliverExternalEvent";
  static constexpr auto fields = Fields{req("event", &tc::input::DeliverExternalEvent::event)};
};
template <>
struct tc::json::RecordSpec<tc::input::HostControl> {
  static constexpr std::string_view name = "HostControl";
  static constexpr auto fields = Fields{req("command", &tc::input::HostControl::command).read_with(tc::input::read_host_command)};
};
template <>
struct tc::json::UnionSpec<tc::input::KernelInput> {
  static constexpr std::string_view name = "KernelInput";
  static constexpr std::string_view tag = "kind";
  static constexpr auto names = tc::input::kKernelInputKindNames;
  static constexpr TagIndex index = TagIndex::Never;
};
template <>
struct tc::json::RecordSpec<tc::input::WireEnvelope> {
  static constexpr std::string_view name = "WireEnvelope";
  static constexpr auto fields = Fields{
      req("operation_id", &tc::input::WireEnvelope::operation_id), req("input_id", &tc::input::WireEnvelope::input_id),
      req("observed_at_ms", &tc::input::WireEnvelope::observed_at_ms)
          .read_with(tc::wire::read_u64_decimal_member)
          .write_with(tc::wire::u64_decimal_value, tc::wire::write_u64_decimal),
      req("input", &tc::input::WireEnvelope::input)};
};
