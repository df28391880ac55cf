// Where a token count comes from (`MeasurementSource`) and how exact it is
// (`MeasurementConfidence`), and the two enumerations of the context budget that kernel
// observations carry (`ContextOverflowKind`, `CompactionAction`) with their writers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "context/formats/common.hpp"
#include "context/formats/digest.hpp"
#include "util/variant_members.hpp"

namespace tc::context {

// Variants of MeasurementSource. A variant ignores members it does not name.
struct NativeMeasurement {
  std::string provider;
  friend bool operator==(const NativeMeasurement&, const NativeMeasurement&) = default;
};
struct LocalExactMeasurement {
  std::string tokenizer;
  friend bool operator==(const LocalExactMeasurement&, const LocalExactMeasurement&) = default;
};
struct PostflightMeasurement {
  friend bool operator==(const PostflightMeasurement&, const PostflightMeasurement&) = default;
};
struct HeuristicMeasurement {
  friend bool operator==(const HeuristicMeasurement&, const HeuristicMeasurement&) = default;
};
struct HostProvidedMeasurement {
  friend bool operator==(const HostProvidedMeasurement&, const HostProvidedMeasurement&) = default;
};

// Tagged by "kind": native {provider}, local_exact {tokenizer}, postflight, heuristic,
// host_provided (ordinals 0 to 4).
struct MeasurementSource
    : std::variant<NativeMeasurement, LocalExactMeasurement, PostflightMeasurement, HeuristicMeasurement,
                   HostProvidedMeasurement> {
  using variant::variant;
  TC_VARIANT_MEMBERS(MeasurementSource);
};

enum class MeasurementConfidence : std::uint8_t { Exact, HighConfidence, LowConfidence };

enum class ContextOverflowKind : std::uint8_t { FixedContext, ProtectedTail };

// Compaction levels in increasing strength.
enum class CompactionAction : std::uint8_t { None, SnipCompact, MicroCompact, ContextCollapse, AutoCompact };

// How many input tokens one provider request has, who counted them and how exactly; the
// request is named by its fingerprint. Members are in camel case on the wire.
struct ContextPromptMeasurement {
  ContentDigest request_fingerprint;  // "requestFingerprint"
  std::uint64_t input_tokens = 0;     // "inputTokens"
  MeasurementSource source;
  MeasurementConfidence confidence = MeasurementConfidence::Exact;
  friend bool operator==(const ContextPromptMeasurement&, const ContextPromptMeasurement&) = default;
};

json::Read<ContextPromptMeasurement> parse_context_prompt_measurement(json::TextReader& r);
// Compact text: requestFingerprint, inputTokens, source (kind first), confidence.
void write_context_prompt_measurement_json(json::CompactWriter& w, const ContextPromptMeasurement& m);
// The value form of the four members.
json::Json context_prompt_measurement_to_json(const ContextPromptMeasurement& m);

// The source variant named by `kind` (exact), or the unknown-variant refusal listing the
// five names.
json::Read<std::size_t> parse_measurement_source_kind(std::string_view kind);
json::Read<std::size_t> identify_measurement_source_kind(std::string_view kind);
// The confidence named by `name` (exact), or the unknown-variant refusal listing the three.
json::Read<MeasurementConfidence> identify_measurement_confidence(std::string_view name);

// Readers from a parsed JSON value (a token measurement's members): the source's tag is
// found among the value's members and the rest read as buffered content; the confidence is
// a word or a one-member object {"word": null}.
json::Read<MeasurementSource> read_measurement_source_value(const json::Json& value);
json::Read<MeasurementConfidence> read_measurement_confidence_value(const json::Json& value);
// The variants with a member, from the buffered content set aside after the tag.
json::Read<NativeMeasurement> read_native_measurement_source(const json::Json& content);
json::Read<LocalExactMeasurement> read_local_exact_measurement_source(const json::Json& content);

// Readers from JSON text at the reader's position.
json::Read<MeasurementSource> parse_measurement_source(json::TextReader& r);
json::Read<MeasurementConfidence> parse_measurement_confidence(json::TextReader& r);

std::string_view measurement_source_kind_name(const MeasurementSource& s);
std::string_view measurement_confidence_name(MeasurementConfidence c);
std::string_view overflow_kind_name(ContextOverflowKind k);
std::string_view compaction_action_name(CompactionAction a);

// Append "overflow_kind":"<name>" / "action":"<name>" to an object being written (a comma
// first when the object already has a member).
void write_overflow_kind_json(json::CompactWriter& w, ContextOverflowKind k);
void write_compaction_action_json(json::CompactWriter& w, CompactionAction a);

}  // namespace tc::context

namespace tc::json {

template <>
struct RecordSpec<tc::context::NativeMeasurement> {
  static constexpr std::string_view name = "variant MeasurementSource::Native";
  static constexpr auto fields = Fields{req("provider", &tc::context::NativeMeasurement::provider)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::context::LocalExactMeasurement> {
  static constexpr std::string_view name = "variant MeasurementSource::LocalExact";
  static constexpr auto fields = Fields{req("tokenizer", &tc::context::LocalExactMeasurement::tokenizer)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::context::PostflightMeasurement> {
  static constexpr std::string_view name = "variant MeasurementSource::Postflight";
  static constexpr auto fields = Fields{};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::context::HeuristicMeasurement> {
  static constexpr std::string_view name = "variant MeasurementSource::Heuristic";
  static constexpr auto fields = Fields{};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::context::HostProvidedMeasurement> {
  static constexpr std::string_view name = "variant MeasurementSource::HostProvided";
  static constexpr auto fields = Fields{};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct UnionSpec<tc::context::MeasurementSource> {
  static constexpr std::string_view name = "MeasurementSource";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 5> names = {"native", "local_exact", "postflight", "heuristic",
                                                            "host_provided"};
  static constexpr TagIndex index = TagIndex::Never;
};

template <>
struct EnumSpec<tc::context::MeasurementConfidence> {
  static constexpr std::array<std::string_view, 3> names = {"exact", "high_confidence", "low_confidence"};
};
template <>
struct Codec<tc::context::MeasurementConfidence> : tc::context::ContextWordCodec<tc::context::MeasurementConfidence> {};

template <>
struct RecordSpec<tc::context::ContextPromptMeasurement> {
  using M = tc::context::ContextPromptMeasurement;
  static constexpr std::string_view name = "ContextPromptMeasurement";
  static constexpr auto fields = Fields{req("requestFingerprint", &M::request_fingerprint),
                                        req("inputTokens", &M::input_tokens), req("source", &M::source),
                                        req("confidence", &M::confidence)};
};
template <>
struct Codec<tc::context::ContextPromptMeasurement>
    : tc::context::StrictRecordCodec<tc::context::ContextPromptMeasurement> {};

template <>
struct EnumSpec<tc::context::ContextOverflowKind> {
  static constexpr std::array<std::string_view, 2> names = {"fixed_context", "protected_tail"};
};
template <>
struct EnumSpec<tc::context::CompactionAction> {
  static constexpr std::array<std::string_view, 5> names = {"none", "snip_compact", "micro_compact",
                                                            "context_collapse", "auto_compact"};
};

}  // namespace tc::json
