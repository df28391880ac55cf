#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/record/written_digest.hpp"

#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/writer.hpp"

namespace tc::wire {

namespace {

// "sha256:" and the hex of a 32-byte hash: sixteen bytes at a time where SSE2 is there
// (each nibble plus '0', plus 'a' - '0' - 10 more above 9, high and low nibbles
// interleaved), else two digits per byte from a table.
std::string sha256_tag(const unsigned char* hash) {
  std::string out(kDigestTextBytes, ':');
  std::memcpy(out.data(), "sha256:", 7);
  char* hex = out.data() + 7;
#if defined(__SSE2__)
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  auto digits = [](__m128i n) {
    const __m128i above_nine = _mm_cmpgt_epi8(n, _mm_set1_epi8(9));
    return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), _mm_and_si128(above_nine, _mm_set1_epi8('a' - '0' - 10)));
  };
  for (int half = 0; half < 2; ++half) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hash + 16 * half));
    const __m128i high = digits(_mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble));
    const __m128i low = digits(_mm_and_si128(bytes, low_nibble));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hex + 32 * half), _mm_unpacklo_epi8(high, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hex + 32 * half + 16), _mm_unpackhi_epi8(high, low));
  }
#else
  static constexpr auto kPairs = [] {
    constexpr char digit[] = "0123456789abcdef";
    std::array<char, 512> t{};
    for (int b = 0; b < 256; ++b) {
      t[2 * b] = digit[b >> 4];
      t[2 * b + 1] = digit[b & 15];
    }
    return t;
  }();
  for (int i = 0; i < 32; ++i) std::memcpy(hex + 2 * i, kPairs.data() + 2 * hash[i], 2);
#endif
  return out;
}

// "sha256:" and 64 hex digits always pass the branded rule (printable ASCII, within
// the bound): the tag becomes the digest as it is.
Digest digest_of_tag(std::string tag) { return KernelMadeText::take<Digest>(std::move(tag)); }

// The hash of a digest that runs to its end at once, with the number of bytes it took.
class Sha256 {
 public:
  Sha256() = default;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  static void drain(void* self, std::string_view bytes) {
    auto* hash = static_cast<Sha256*>(self);
    hash->state_.update(bytes);
    hash->drained_ += bytes.size();
  }
  // The number of bytes hashed so far.
  std::uint64_t drained() const { return drained_; }
  std::string tag() { return state_.finish(); }

 private:
  Sha256State state_;
  std::uint64_t drained_ = 0;
};

}  // namespace

// The library's SHA-256 block functions with the state in place. The EVP interface of
// OpenSSL 3.0 frees and allocates its provider context on every initialisation (an
// allocation and a release per digest, three digests a step, and one more per copy of a
// resumable state, beside its dispatch); these are the same block functions (the CPU's SHA
// instructions where it has them), deprecated in 3.0 but kept by it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
static_assert(sizeof(SHA256_CTX) <= sizeof(Sha256State) && alignof(SHA256_CTX) <= 8,
              "the SHA-256 state holds the library's context in place");
static_assert(std::is_trivially_copyable_v<SHA256_CTX>, "a SHA-256 state is copied as bytes");

Sha256State::Sha256State() { SHA256_Init(reinterpret_cast<SHA256_CTX*>(context_)); }

void Sha256State::update(std::string_view bytes) {
  SHA256_Update(reinterpret_cast<SHA256_CTX*>(context_), bytes.data(), bytes.size());
}

std::string Sha256State::finish() {
  unsigned char hash[SHA256_DIGEST_LENGTH];
  SHA256_Final(hash, reinterpret_cast<SHA256_CTX*>(context_));
  return sha256_tag(hash);
}
#pragma GCC diagnostic pop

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
    std::string operator()(const UpperCaseDigest& v) const {
      return "invalid content digest: " + v.text + " (a checkpoint's content digests are lower-case hex)";
    }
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
  for (std::size_t i = 7; i < text.size(); ++i) {
    if (text[i] < 'A' || text[i] > 'F') continue;
    if (LowerCaseContentDigests::active()) return Err{EvolutionError{EvolutionError::UpperCaseDigest{std::move(text)}}};
    text[i] = static_cast<char>(text[i] - 'A' + 'a');
  }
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
