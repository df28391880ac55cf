/*
 * Hashes the canonical text of the runtime inputs, [{"handles":[...]}, rest...], with SHA-256
 * while rehashing as few handles as it can. The opening and each chunk's handles feed one hash
 * state, and after every full chunk a Mark saves that state with the chunk's stamp. The next
 * digest call keeps the leading marks whose stamps still match, resumes from the last of them,
 * hashes only the later chunks, then closes the handle list and appends the rest array's elements.
 */
#include "context/handle_digest.hpp"

#include <string_view>

#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/written_digest.hpp"
#include "util/invariant.hpp"

namespace tc::context {

namespace {

// Fed only when no mark is kept, since every saved state already contains it.
constexpr std::string_view kOpening = "[{\"handles\":[";

}  // namespace

// The "source" key is set only when the handle has one.
json::Json payload_handle_value(const PayloadHandle& h) {
  json::Json v = json::Json::object();
  v.set("id", json::Json::u64(h.id));
  v.set("kind", json::Json(payload_handle_kind_name(h.kind)));
  write_handle_residency(v, h.residency);
  v.set("tokens", json::Json::u64(h.plain.tokens));
  if (h.plain.source) v.set("source", *h.plain.source);
  return v;
}

// The hash state after the opening and every handle of chunks 0..k, and chunk k's stamp.
struct HandleListDigest::Mark {
  std::uint64_t stamp = 0;
  wire::Sha256State state;
};

HandleListDigest::HandleListDigest() = default;
HandleListDigest::~HandleListDigest() = default;
HandleListDigest::HandleListDigest(const HandleListDigest&) {}
HandleListDigest& HandleListDigest::operator=(const HandleListDigest& other) {
  // Copy assignment drops this object's own marks instead of taking the other's, so its next
  // digest starts from the opening.
  if (this != &other) marks_.clear();
  return *this;
}
HandleListDigest::HandleListDigest(HandleListDigest&&) noexcept = default;
HandleListDigest& HandleListDigest::operator=(HandleListDigest&&) noexcept = default;

std::optional<std::string> HandleListDigest::digest(const PayloadHandleTable& handles, const json::Json& rest) {
  std::string rest_text;
  if (!wire::write_canonical_json(rest, 1, rest_text)) return std::nullopt;
  return digest(handles, std::string_view(rest_text));
}

std::optional<std::string> HandleListDigest::digest(const PayloadHandleTable& handles, std::string_view rest_text) {
  const std::size_t full_chunks = handles.size() / PayloadHandleTable::kChunkHandles;
  std::size_t valid = 0;
  while (valid < marks_.size() && valid < full_chunks && marks_[valid]->stamp == handles.chunk_stamp(valid)) ++valid;
  // Marks from the first stale stamp on are dropped: each later state was built on that chunk's
  // old text.
  marks_.resize(valid);

  wire::Sha256State state = valid == 0 ? wire::Sha256State() : marks_.back()->state;
  if (valid == 0) state.update(kOpening);

  std::string text;
  for (std::size_t k = valid; k < handles.chunk_count(); ++k) {
    text.clear();
    const std::vector<PayloadHandle>& chunk = handles.chunk(k);
    for (std::size_t j = 0; j < chunk.size(); ++j) {
      // The comma goes before every handle but the list's first, so a chunk's text never depends
      // on the chunk after it.
      if (k != 0 || j != 0) text += ',';
      if (!wire::write_canonical_json(payload_handle_value(chunk[j]), 1, text)) return std::nullopt;
    }
    state.update(text);
    // A partial chunk gets no mark, as it can still grow; it is rehashed on each call.
    if (chunk.size() == PayloadHandleTable::kChunkHandles)
      marks_.push_back(std::make_unique<Mark>(Mark{handles.chunk_stamp(k), state}));
  }

  text = "]}";
  TC_INVARIANT(rest_text.size() >= 2 && rest_text.front() == '[', "the rest of the runtime inputs is an array");
  // E.g. rest "[]" yields "]}]" and rest "[1,2]" yields "]},1,2]": substr(1) drops the rest's "["
  // and keeps its "]", which closes the outer array.
  if (rest_text != "[]") text += ',';
  text.append(rest_text.substr(1));
  state.update(text);
  return state.finish();
}

}  // namespace tc::context
