#include "verifiable/request.hpp"

#include "json/record_impl.hpp"

namespace tc::verifiable {

namespace {

Status<json::Error> read_byte_string(json::Source& s, EvidenceBytes& out) {
  std::vector<std::uint8_t> bytes;
  TC_TRY(json::Codec<std::vector<std::uint8_t>>::read(s, bytes));
  out.assign(bytes.begin(), bytes.end());
  return Ok{};
}

// A list whose elements are read by `element`, refusing anything but an array.
template <class T>
Status<json::Error> read_list(json::Source& s, std::vector<T>& out,
                                    Status<json::Error> (*element)(json::Source&, T&)) {
  TC_TRY_ASSIGN(json::Type t, s.peek());
  if (t != json::Type::Array) return Err{json::unexpected_here(s, "a sequence")};
  TC_TRY(s.begin_array());
  out.clear();
  for (;;) {
    auto more = s.next_element();
    if (!more) return Err{s.fail_in_container(std::move(more).error(), false)};
    if (!*more) break;
    T v{};
    if (auto r = element(s, v); !r) return Err{s.fail_in_container(std::move(r).error(), false)};
    out.push_back(std::move(v));
  }
  if (auto r = s.end_array(out.size()); !r) return Err{s.fix(std::move(r).error())};
  return Ok{};
}

}  // namespace

Status<json::Error> read_byte_string_list(json::Source& s, std::vector<EvidenceBytes>& out) {
  return read_list<EvidenceBytes>(s, out, &read_byte_string);
}

Status<json::Error> read_byte_string_streams(json::Source& s, std::vector<std::vector<EvidenceBytes>>& out) {
  return read_list<std::vector<EvidenceBytes>>(s, out, &read_byte_string_list);
}

json::Read<JsonOperationRequest> read_verifiable_request(std::string_view text) {
  return json::read_text<JsonOperationRequest>(text);
}

}  // namespace tc::verifiable

TC_JSON_RECORD_CODEC(tc::verifiable::JsonEvidence)
TC_JSON_RECORD_CODEC(tc::verifiable::JsonOperationRequest)
