// Byte strings inside JSON: the projection {"encoding": "base64", "data": "<base64>"},
// standard padded base64 only (no line breaks, no URL alphabet, no missing padding).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/source.hpp"
#include "json/value.hpp"
#include "util/result.hpp"

namespace tc::wire {

enum class BytesEncoding : std::uint8_t { Base64 };

struct CanonicalBytesProjection {
  BytesEncoding encoding = BytesEncoding::Base64;
  std::string data;
};

// Standard base64 with "=" padding.
std::string base64_encode(std::string_view bytes);
// The same written at `out`, which has room for (bytes.size() + 2) / 3 * 4 characters;
// answers the end of what was written.
char* base64_encode_to(std::string_view bytes, char* out);
// The strict decoder: only the text base64_encode writes for the bytes decodes (a length
// that is a multiple of 4, padding only at the end, zero bits before it, nothing outside
// the alphabet). Its refusal is the bare fault text (no category), e.g. "base64 padding
// may only end the payload".
Result<std::string, std::string> base64_decode_strict(std::string_view text);

// {"data": base64, "encoding": "base64"} as a value for the canonical writer.
json::Json write_canonical_bytes_value(std::string_view bytes);
// The same for a std::string member declared with the record toolkit (`write_with`).
json::Json canonical_bytes_member_value(const std::string& bytes);
void write_canonical_bytes_member(json::CompactWriter& w, const std::string& bytes);

// Reads a projection from the next value of a source and decodes it; a decoding fault is
// "wire scalar rejected: <fault>". Bytes are returned in a std::string.
Status<json::Error> read_canonical_bytes_member(json::Source& s, std::string& out);
json::Read<std::string> read_canonical_bytes_json(json::TextReader& reader);
json::Read<BytesEncoding> read_bytes_encoding_json(json::TextReader& reader);

}  // namespace tc::wire

template <>
struct tc::json::EnumSpec<tc::wire::BytesEncoding> {
  static constexpr std::array<std::string_view, 1> names = {"base64"};
};
template <>
struct tc::json::RecordSpec<tc::wire::CanonicalBytesProjection> {
  static constexpr std::string_view name = "CanonicalBytesProjection";
  static constexpr auto fields = Fields{req("encoding", &tc::wire::CanonicalBytesProjection::encoding),
                                        req("data", &tc::wire::CanonicalBytesProjection::data)};
};
