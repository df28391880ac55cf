#include "runtime/kernel/wire/record/digest.hpp"

#include <openssl/evp.h>

#include "util/invariant.hpp"

namespace tc::wire {

namespace {

const EVP_MD* sha256_md() {
  // Fetched once; the implicit fetch of EVP_sha256() on every call is measurably slower
  // for small inputs.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md ? md : EVP_sha256();
}

}  // namespace

std::string format_sha256_tag(std::string_view bytes) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const int ok = EVP_Digest(bytes.data(), bytes.size(), hash, &len, sha256_md(), nullptr);
  TC_INVARIANT(ok == 1 && len == 32, "SHA-256 of an in-memory buffer always succeeds");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "sha256:";
  out.reserve(kDigestTextBytes);
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kHex[hash[i] >> 4]);
    out.push_back(kHex[hash[i] & 15]);
  }
  return out;
}

Digest compute_digest(std::string_view bytes) {
  auto d = Digest::parse(format_sha256_tag(bytes));
  TC_INVARIANT(d.ok(), "an algorithm-prefixed hex digest is always a legal branded ref");
  return std::move(d).value();
}

Result<std::string, std::string> digest_canonical_value(const json::Json& value) {
  std::string bytes;
  if (auto r = write_canonical_json(value, 1, bytes); !r) return Err{"kernel record rejected: " + r.error().message};
  return format_sha256_tag(bytes);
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
