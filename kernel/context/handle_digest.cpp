#include "context/handle_digest.hpp"

#include <openssl/evp.h>

#include <string_view>

#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "util/invariant.hpp"

namespace tc::context {

namespace {

const EVP_MD* sha256_md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md ? md : EVP_sha256();
}

struct ContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using HashState = std::unique_ptr<EVP_MD_CTX, ContextFree>;

HashState new_state() {
  HashState s(EVP_MD_CTX_new());
  TC_INVARIANT(s != nullptr, "a SHA-256 context can be allocated");
  return s;
}

HashState copy_state(const EVP_MD_CTX* from) {
  HashState s = new_state();
  const int ok = EVP_MD_CTX_copy_ex(s.get(), from);
  TC_INVARIANT(ok == 1, "a SHA-256 state can be copied");
  return s;
}

void feed(EVP_MD_CTX* s, std::string_view bytes) {
  const int ok = EVP_DigestUpdate(s, bytes.data(), bytes.size());
  TC_INVARIANT(ok == 1, "hashing an in-memory buffer always succeeds");
}

std::string finish(EVP_MD_CTX* s) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const int ok = EVP_DigestFinal_ex(s, hash, &len);
  TC_INVARIANT(ok == 1 && len == 32, "SHA-256 of an in-memory buffer always succeeds");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "sha256:";
  out.reserve(7 + 64);
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[hash[i] >> 4];
    out += hex[hash[i] & 15];
  }
  return out;
}

constexpr std::string_view kOpening = "[{\"handles\":[";

}  // namespace

json::Json payload_handle_value(const PayloadHandle& h) {
  json::Json v = json::Json::object();
  v.set("id", json::Json::u64(h.id));
  v.set("kind", json::Json(payload_handle_kind_name(h.kind)));
  write_handle_residency(v, h.residency);
  v.set("tokens", json::Json::u64(h.tokens));
  if (h.source) v.set("source", *h.source);
  return v;
}

// The hash state after the opening and every handle of chunks 0..k, and chunk k's stamp.
struct HandleListDigest::Mark {
  std::uint64_t stamp = 0;
  HashState state;
};

HandleListDigest::HandleListDigest() = default;
HandleListDigest::~HandleListDigest() = default;
HandleListDigest::HandleListDigest(const HandleListDigest&) {}
HandleListDigest& HandleListDigest::operator=(const HandleListDigest& other) {
  if (this != &other) marks_.clear();
  return *this;
}
HandleListDigest::HandleListDigest(HandleListDigest&&) noexcept = default;
HandleListDigest& HandleListDigest::operator=(HandleListDigest&&) noexcept = default;

std::optional<std::string> HandleListDigest::digest(const PayloadHandleTable& handles, const json::Json& rest) {
  const std::size_t full_chunks = handles.size() / PayloadHandleTable::kChunkHandles;
  std::size_t valid = 0;
  while (valid < marks_.size() && valid < full_chunks && marks_[valid]->stamp == handles.chunk_stamp(valid)) ++valid;
  marks_.resize(valid);

  HashState state;
  if (valid == 0) {
    state = new_state();
    const int ok = EVP_DigestInit_ex2(state.get(), sha256_md(), nullptr);
    TC_INVARIANT(ok == 1, "a SHA-256 context can be set up");
    feed(state.get(), kOpening);
  } else {
    state = copy_state(marks_.back()->state.get());
  }

  std::string text;
  for (std::size_t k = valid; k < handles.chunk_count(); ++k) {
    text.clear();
    const std::vector<PayloadHandle>& chunk = handles.chunk(k);
    for (std::size_t j = 0; j < chunk.size(); ++j) {
      if (k != 0 || j != 0) text += ',';
      if (!wire::write_canonical_json(payload_handle_value(chunk[j]), 1, text)) return std::nullopt;
    }
    feed(state.get(), text);
    if (chunk.size() == PayloadHandleTable::kChunkHandles)
      marks_.push_back(std::make_unique<Mark>(Mark{handles.chunk_stamp(k), copy_state(state.get())}));
  }

  text = "]}";
  std::string rest_text;
  if (!wire::write_canonical_json(rest, 1, rest_text)) return std::nullopt;
  TC_INVARIANT(rest_text.size() >= 2 && rest_text.front() == '[', "the rest of the runtime inputs is an array");
  if (rest_text != "[]") text += ',';
  text.append(rest_text, 1);
  feed(state.get(), text);
  return finish(state.get());
}

}  // namespace tc::context
