// Tool results: the host's answer to an execute_tools effect (`ToolsSuccess`), its results
// inline or stored outside (`ToolResultPayload`), and its token measurements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "runtime/kernel/wire/scalar/wire_u64.hpp"
#include "types/durable_content.hpp"
#include "util/variant_members.hpp"

namespace tc {

// The explicit values 0 and 1 are indexes into kToolResultDispositionNames, used both by the enum
// codec and by write_tool_disposition_field, so a new enumerator needs its name at the same index.
enum class ToolResultDisposition : std::uint8_t { Recoverable = 0, Fatal = 1 };
inline constexpr std::array<std::string_view, 2> kToolResultDispositionNames = {"recoverable", "fatal"};

// The output of one tool call as the inline form carries it. On read, output and disposition are
// required, durable_content may be absent and is_error defaults to false.
struct ToolResult {
  std::string output;
  std::optional<DurableContent> durable_content;
  bool is_error = false;
  ToolResultDisposition disposition = ToolResultDisposition::Recoverable;
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

// Binds a result to the call it answers; both members are required.
struct InlineToolResult {
  wire::CallId call_id;
  ToolResult result;
  friend bool operator==(const InlineToolResult&, const InlineToolResult&) = default;
};

// A result held outside the message under payload_ref, with its digest, original size and a
// preview text. All members are required on read except is_error, which defaults to false.
struct ExternalToolResult {
  wire::CallId call_id;
  wire::PayloadRef payload_ref;
  wire::Digest digest;
  wire::WireU64 original_size;
  std::string preview;
  bool is_error = false;
  ToolResultDisposition disposition = ToolResultDisposition::Recoverable;
  friend bool operator==(const ExternalToolResult&, const ExternalToolResult&) = default;
};

// Tag "kind": inline, external.
struct ToolResultPayload : std::variant<InlineToolResult, ExternalToolResult> {
  using variant::variant;
  TC_VARIANT_MEMBERS(ToolResultPayload);
};

// A host's token count of one result; call_id is plain text, not a branded call id.
struct ToolMeasurement {
  std::string call_id;
  // Required on read; the 0 initializer does not stand in for an absent member.
  std::uint32_t tokens = 0;
  friend bool operator==(const ToolMeasurement&, const ToolMeasurement&) = default;
};

// On read, results must be present even when empty, while measurements may be absent and then read
// as an empty list.
struct ToolsSuccess {
  std::vector<ToolResultPayload> results;
  std::vector<ToolMeasurement> measurements;
  friend bool operator==(const ToolsSuccess&, const ToolsSuccess&) = default;
};

// Readers over buffered content.
json::Read<std::vector<ToolResultPayload>> read_tool_result_payloads(const json::Json& content);
json::Read<std::vector<ToolMeasurement>> read_tool_measurement(const json::Json& content);
json::Read<ToolResultPayload> read_tool_result_payload(const json::Json& content);
json::Read<ToolResult> read_tool_result(const json::Json& content);
// Reads one disposition name, "recoverable" or "fatal", as the enum spec below lists them.
json::Read<ToolResultDisposition> read_tool_result_disposition(const json::Json& content);
// Member matcher of `ToolsSuccess`: `results` 0, `measurements` 1, else the unknown-field error.
json::Read<std::size_t> identify_tools_success_field_bytes(std::string_view name);

// Inserts "disposition" with "recoverable" or "fatal".
void write_tool_disposition_field(json::Json& obj, ToolResultDisposition d);
// The members of the tools success (without its "kind"): "results" always, "measurements"
// only when not empty; each result tagged "kind" with the written omissions.
void write_tools_success_members(json::Json& obj, const ToolsSuccess& s);
// The object value of one payload, tagged by "kind" as the union spec below gives it.
json::Json write_tool_result_payload(const ToolResultPayload& p);

}  // namespace tc

namespace tc::json {

template <>
struct EnumSpec<ToolResultDisposition> {
  // The enum codec reads and writes these names, so index i names the enumerator with value i.
  static constexpr std::array<std::string_view, 2> names = kToolResultDispositionNames;
};
template <>
struct RecordSpec<ToolResult> {
  static constexpr std::string_view name = "ToolResult";
  // Disposition is required even though the struct defaults it to Recoverable, so an object
  // without it fails to read. Only is_error falls back to false.
  static constexpr auto fields =
      Fields{req("output", &ToolResult::output), opt("durable_content", &ToolResult::durable_content),
             def("is_error", &ToolResult::is_error), req("disposition", &ToolResult::disposition)};
};
template <>
struct RecordSpec<InlineToolResult> {
  static constexpr std::string_view name = "InlineToolResult";
  static constexpr auto fields =
      Fields{req("call_id", &InlineToolResult::call_id), req("result", &InlineToolResult::result)};
};
template <>
struct RecordSpec<ExternalToolResult> {
  static constexpr std::string_view name = "ExternalToolResult";
  // Only is_error uses def; the other six members are required.
  static constexpr auto fields = Fields{
      req("call_id", &ExternalToolResult::call_id),         req("payload_ref", &ExternalToolResult::payload_ref),
      req("digest", &ExternalToolResult::digest),           req("original_size", &ExternalToolResult::original_size),
      req("preview", &ExternalToolResult::preview),         def("is_error", &ExternalToolResult::is_error),
      req("disposition", &ExternalToolResult::disposition)};
};
template <>
struct UnionSpec<ToolResultPayload> {
  static constexpr std::string_view name = "ToolResultPayload";
  static constexpr std::string_view tag = "kind";
  // Tag values follow the variant's alternative order: "inline" selects InlineToolResult and
  // "external" selects ExternalToolResult.
  static constexpr std::array<std::string_view, 2> names = {"inline", "external"};
};
template <>
struct RecordSpec<ToolMeasurement> {
  static constexpr std::string_view name = "ToolMeasurement";
  static constexpr auto fields = Fields{req("call_id", &ToolMeasurement::call_id), req("tokens", &ToolMeasurement::tokens)};
};
template <>
struct RecordSpec<ToolsSuccess> {
  static constexpr std::string_view name = "ToolsSuccess";
  // def lets measurements be absent on read; write_tools_success_members mirrors this by omitting
  // an empty list.
  static constexpr auto fields =
      Fields{req("results", &ToolsSuccess::results), def("measurements", &ToolsSuccess::measurements)};
};

}  // namespace tc::json
