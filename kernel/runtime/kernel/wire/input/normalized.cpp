/*
 * Gives the normalized input and its payload union readers from reader text, parsed values or
 * whole text, and writers to JSON values, all through the generic codecs. The payload is tagged by
 * "kind" using the kernel input kind names.
 */
#include "runtime/kernel/wire/input/normalized.hpp"

#include "json/record_impl.hpp"
#include "json/record_fields.hpp"

namespace tc::input {

TC_VARIANT_MEMBERS_DEFINE(NormalizedPayload)

json::Json write_normalized_input(const NormalizedInput& input) { return json::to_value(input); }

json::Json write_normalized_payload(const NormalizedPayload& payload) { return json::to_value(payload); }

json::Read<NormalizedPayload> read_normalized_payload(json::TextReader& reader) {
  json::TextSource src(reader);
  NormalizedPayload out;
  // A failed read returns its error as passed through reader.fix, and a successful one returns the
  // filled payload.
  if (auto r = json::Codec<NormalizedPayload>::read(src, out); !r) return Err{reader.fix(std::move(r).error())};
  return out;
}

json::Read<NormalizedPayload> read_normalized_payload_value(const json::Json& value) {
  return json::read_value<NormalizedPayload>(value);
}

json::Read<NormalizedInput> read_normalized_input_value(const json::Json& value) {
  return json::read_value<NormalizedInput>(value);
}

json::Read<NormalizedInput> read_normalized_input_text(std::string_view text) {
  return json::read_text<NormalizedInput>(text);
}

json::Read<std::size_t> identify_normalized_input_field(std::string_view name) {
  return json::identify_record_field<NormalizedInput>(name);
}

json::Read<std::size_t> identify_normalized_payload_kind(std::string_view name) {
  // The name is wrapped as a JSON string and matched against kKernelInputKindNames.
  return json::identify_variant(json::Json(name), kKernelInputKindNames, false, json::NullWord::Null);
}

}  // namespace tc::input

TC_JSON_UNION_CODEC(tc::input::NormalizedPayload)
TC_JSON_RECORD_CODEC(tc::input::NormalizedInput)
