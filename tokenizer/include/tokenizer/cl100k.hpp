// The cl100k_base byte-pair encoding: ordinary encoding of UTF-8 text into token ids, and
// decoding of token ids back into bytes. The vocabulary is embedded in the library at build
// time; nothing is read from files at run time.
//
// An Encoder is immutable once built and may be used from several threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tc::tokenizer {

using Token = std::uint32_t;

struct SpecialToken {
  std::string_view text;
  Token id;
};

// The special tokens of cl100k_base. The ordinary encoding never produces them; decode
// accepts them and gives back their spelling.
inline constexpr std::array<SpecialToken, 5> kCl100kSpecialTokens{{
    {"<|endoftext|>", 100257},
    {"<|fim_prefix|>", 100258},
    {"<|fim_middle|>", 100259},
    {"<|fim_suffix|>", 100260},
    {"<|endofprompt|>", 100276},
}};

class Encoder;

// The two implementations of the cl100k_base pre-split pattern, which split identically:
// the PCRE2 regular expression (the reference) and a hand-written scanner over Unicode
// property tables (the fast one that encode_ordinary uses).
enum class Splitter { pcre2, scanner };

class Encoder {
 public:
  struct Impl;
  explicit Encoder(std::unique_ptr<Impl> impl);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Appends the ordinary encoding of text to out: split by the pre-split pattern, every
  // piece merged by byte-pair ranks. Special-token spellings are encoded as ordinary text.
  // Text that is not well-formed UTF-8 is refused: returns false, out is left unchanged and
  // *invalid_at (when given) receives the offset of the first offending byte.
  bool encode_ordinary(std::string_view text, std::vector<Token>& out,
                       std::size_t* invalid_at = nullptr) const;

  // The number of tokens of the ordinary encoding; nullopt when text is not UTF-8.
  std::optional<std::size_t> count_ordinary(std::string_view text) const;

  // Appends the bytes of the tokens to out. Returns false, out unchanged, when an id is
  // neither an ordinary nor a special token of the encoding.
  bool decode(std::span<const Token> tokens, std::string& out) const;

  // The bytes of one ordinary or special token; empty for an id outside the encoding.
  std::string_view token_bytes(Token token) const;

  // The rank of a byte string that is an ordinary token; nullopt otherwise.
  std::optional<Token> rank_of(std::string_view bytes) const;

  // The byte-pair merge of text taken as one piece, whatever its bytes: no pre-split and no
  // look-up of the whole piece. Long pieces are merged in windows of `window` bytes of which
  // the last `margin` are merged again by the next window (0: the encoder's own sizes; a
  // window above 4096 bytes, or as long as text: one merge over all of text); the result
  // never depends on them. For tests of the merge itself.
  void merge_bytes(std::string_view text, std::vector<Token>& out, std::size_t window = 0,
                   std::size_t margin = 0) const;

  // Number of ordinary tokens (ranks 0 .. n-1).
  std::size_t ordinary_token_count() const;

  // Appends the pre-split pieces of text (byte offsets [begin, end) into text) found by the
  // chosen implementation. False for malformed UTF-8, or when PCRE2 fails to match.
  bool split(std::string_view text, Splitter splitter,
             std::vector<std::pair<std::size_t, std::size_t>>& pieces) const;

  // Encoding with a chosen splitter, for comparing the two (encode_ordinary uses the
  // scanner). False for malformed UTF-8, or when PCRE2 fails to match.
  bool encode_ordinary_with(std::string_view text, Splitter splitter, std::vector<Token>& out) const;

 private:
  std::unique_ptr<Impl> impl_;
};

struct LoadResult {
  std::shared_ptr<const Encoder> encoder;  // null on failure
  std::string error;                       // why loading failed
};

// The cl100k_base encoder over the embedded vocabulary. It is built once per process, on
// the first call, under a one-time initialisation guard; every call returns the same
// shared encoder (or the same error, should the embedded table be damaged).
LoadResult load_cl100k();

// Offset of the first byte of s that does not begin a well-formed UTF-8 sequence (no
// overlongs, no surrogates, nothing above U+10FFFF), or nullopt when s is well-formed.
std::optional<std::size_t> first_invalid_utf8(std::string_view s);

}  // namespace tc::tokenizer
