#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/record/written_digest.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <memory>

#include "json/writer.hpp"

#include "util/invariant.hpp"

namespace tc::wire {

namespace {

const EVP_MD* sha256_md() {
  // Fetched once; the implicit fetch of EVP_sha256() on every call is measurably slower
  // for small inputs.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md ? md : EVP_sha256();
}

// "sha256:" and the hex of a 32-byte hash, two digits per byte from a table.
std::string sha256_tag(const unsigned char* hash) {
  static constexpr auto kPairs = [] {
    constexpr char hex[] = "0123456789abcdef";
    std::array<char, 512> t{};
    for (int b = 0; b < 256; ++b) {
      t[2 * b] = hex[b >> 4];
      t[2 * b + 1] = hex[b & 15];
    }
    return t;
  }();
  std::string out(kDigestTextBytes, ':');
  std::memcpy(out.data(), "sha256:", 7);
  for (int i = 0; i < 32; ++i) std::memcpy(out.data() + 7 + 2 * i, kPairs.data() + 2 * hash[i], 2);
  return out;
}

// "sha256:" and 64 hex digits always pass the branded rule (printable ASCII, within
// the bound): the tag becomes the digest as it is.
Digest digest_of_tag(std::string tag) { return KernelMadeText::take<Digest>(std::move(tag)); }

// A SHA-256 computation fed piece by piece, on the library's SHA-256 functions with the
// state on the stack. The EVP interface of OpenSSL 3.0 frees and allocates its provider
// context on every initialisation (an allocation and a release per digest, three digests
// a step, beside its dispatch); these are the same block functions (the CPU's SHA
// instructions where it has them), deprecated in 3.0 but kept by it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
class Sha256 {
 public:
  Sha256() { SHA256_Init(&ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  static void drain(void* self, std::string_view bytes) {
    auto* hash = static_cast<Sha256*>(self);
    SHA256_Update(&hash->ctx_, bytes.data(), bytes.size());
    hash->drained_ += bytes.size();
  }
  // The number of bytes hashed so far.
  std::uint64_t drained() const { return drained_; }
  std::string tag() {
    unsigned char hash[SHA256_DIGEST_LENGTH];
    SHA256_Final(hash, &ctx_);
    return sha256_tag(hash);
  }

 private:
  SHA256_CTX ctx_;
  std::uint64_t drained_ = 0;
};
#pragma GCC diagnostic pop

}  // namespace

struct Sha256State::Context {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  Context() { TC_INVARIANT(ctx != nullptr, "a SHA-256 context can be allocated"); }
};

Sha256State::Sha256State() : ctx_(std::make_unique<Context>()) {
  const int ok = EVP_DigestInit_ex2(ctx_->ctx.get(), sha256_md(), nullptr);
  TC_INVARIANT(ok == 1, "a SHA-256 context can be set up");
}
Sha256State::~Sha256State() = default;
Sha256State::Sha256State(const Sha256State& other) : ctx_(std::make_unique<Context>()) {
  const int ok = EVP_MD_CTX_copy_ex(ctx_->ctx.get(), other.ctx_->ctx.get());
  TC_INVARIANT(ok == 1, "a SHA-256 state can be copied");
}
Sha256State::Sha256State(Sha256State&&) noexcept = default;
Sha256State& Sha256State::operator=(Sha256State&&) noexcept = default;

void Sha256State::update(std::string_view bytes) {
  const int ok = EVP_DigestUpdate(ctx_->ctx.get(), bytes.data(), bytes.size());
  TC_INVARIANT(ok == 1, "hashing an in-memory buffer always succeeds");
}

std::string Sha256State::finish() {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const int ok = EVP_DigestFinal_ex(ctx_->ctx.get(), hash, &len);
  TC_INVARIANT(ok == 1 && len == 32, "SHA-256 of an in-memory buffer always succeeds");
  return sha256_tag(hash);
}

std::string format_sha256_tag(std::string_view bytes) {
  Sha256 hash;
  Sha256::drain(&hash, bytes);
  return hash.tag();
}

Digest compute_digest(std::string_view bytes) { return digest_of_tag(format_sha256_tag(bytes)); }

Digest compute_digest(std::string_view first, std::string_view second) {
  Sha256 hash;
  Sha256::drain(&hash, first);
  Sha256::drain(&hash, second);
  return digest_of_tag(hash.tag());
}

namespace {

// The digest text of a value's canonical JSON. The text goes to the hash a block at a
// time; only a block is ever held.
Result<std::string, RecordChainError> canonical_digest_text(const json::Json& value) {
  Sha256 hash;
  {
    json::BlockOutput out(&Sha256::drain, &hash);
    TC_TRY(write_canonical_json(value, 1, out));
  }
  return hash.tag();
}

}  // namespace

Digest digest_of_written(BlockWriter write, const void* context, std::uint64_t* bytes) {
  Sha256 hash;
  {
    json::BlockOutput out(&Sha256::drain, &hash);
    write(out, context);
  }
  if (bytes) *bytes = hash.drained();
  return digest_of_tag(hash.tag());
}

Result<Digest, RecordChainError> compute_canonical_digest(const json::Json& value) {
  TC_TRY_ASSIGN(std::string tag, canonical_digest_text(value));
  return digest_of_tag(std::move(tag));
}

Result<std::string, std::string> digest_canonical_value(const json::Json& value) {
  auto tag = canonical_digest_text(value);
  if (!tag) return Err{"kernel record rejected: " + tag.error().message};
  return std::move(tag).value();
}

Result<std::string, std::string> digest_canonical_value(const Result<json::Json, std::string>& built) {
  if (!built) return Err{"kernel record rejected: value is not serialisable: " + built.error()};
  return digest_canonical_value(*built);
}

struct ContentDigestAccess {
  static ContentDigest make(std::string t) { return ContentDigest(std::move(t)); }
};

std::string EvolutionError::to_string() const {
  struct Visitor {
    std::string operator()(const InvalidDigest& v) const { return "invalid content digest: " + v.text; }
    std::string operator()(const Serialization& v) const {
      return "canonical evolution object could not be serialized: " + v.message;
    }
    std::string operator()(const DuplicateArtifact& v) const { return "duplicate artifact reference: " + v.digest.text(); }
    std::string operator()(const EmptyArtifactSet&) const { return "artifact set must contain at least one artifact"; }
  };
  return std::visit(Visitor{}, value);
}

Result<ContentDigest, EvolutionError> parse_content_digest(std::string text) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  bool ok = text.size() == kDigestTextBytes && text.compare(0, 7, "sha256:") == 0;
  for (std::size_t i = 7; ok && i < text.size(); ++i) ok = hex(text[i]);
  if (!ok) return Err{EvolutionError{EvolutionError::InvalidDigest{std::move(text)}}};
  for (std::size_t i = 7; i < text.size(); ++i)
    if (text[i] >= 'A' && text[i] <= 'F') text[i] = static_cast<char>(text[i] - 'A' + 'a');
  return ContentDigestAccess::make(std::move(text));
}

json::Error convert_evolution_error(const EvolutionError& e) { return json::custom(e.to_string()); }

Status<json::Error> read_content_digest_member(json::Source& s, ContentDigest& out) {
  std::string text;
  TC_TRY(json::Codec<std::string>::read(s, text));
  auto d = parse_content_digest(std::move(text));
  if (!d) return Err{s.fix(convert_evolution_error(d.error()))};
  out = std::move(d).value();
  return Ok{};
}

}  // namespace tc::wire
