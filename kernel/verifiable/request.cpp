/*
 * Reads a verifiable request through the record codecs declared in the header. The evidence fields
 * use the readers here: each one decodes byte arrays through the generic list-of-u8 codec and then
 * copies every array into a byte string.
 */
#include "verifiable/request.hpp"

#include "json/record_impl.hpp"

namespace tc::verifiable {

namespace {

using ByteArray = std::vector<std::uint8_t>;

EvidenceBytes to_bytes(const ByteArray& a) { return EvidenceBytes(a.begin(), a.end()); }

}  // namespace

// Byte arrays are read as lists of u8 by the list codec (its refusals are the request's),
// then held as byte strings.
Status<json::Error> read_byte_string_list(json::Source& s, std::vector<EvidenceBytes>& out) {
  std::vector<ByteArray> arrays;
  TC_TRY(json::Codec<std::vector<ByteArray>>::read(s, arrays));
  // out is cleared only after the whole list has been read, so a refused read leaves out
  // unchanged.
  out.clear();
  out.reserve(arrays.size());
  for (const ByteArray& a : arrays) out.push_back(to_bytes(a));
  return Ok{};
}

Status<json::Error> read_byte_string_streams(json::Source& s, std::vector<std::vector<EvidenceBytes>>& out) {
  std::vector<std::vector<ByteArray>> streams;
  TC_TRY(json::Codec<std::vector<std::vector<ByteArray>>>::read(s, streams));
  out.clear();
  out.reserve(streams.size());
  for (const std::vector<ByteArray>& stream : streams) {
    // Every stream, empty ones included, gets its own entry, so the stream count and order match
    // the request.
    std::vector<EvidenceBytes>& lines = out.emplace_back();
    lines.reserve(stream.size());
    for (const ByteArray& a : stream) lines.push_back(to_bytes(a));
  }
  return Ok{};
}

json::Read<JsonOperationRequest> read_verifiable_request(std::string_view text) {
  return json::read_text<JsonOperationRequest>(text);
}

}  // namespace tc::verifiable

TC_JSON_RECORD_CODEC(tc::verifiable::JsonEvidence)
TC_JSON_RECORD_CODEC(tc::verifiable::JsonOperationRequest)
