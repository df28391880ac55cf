/*
 * Implements the scaled cl100k_base counter. count encodes the text, repairing malformed UTF-8
 * first, and scales the token count by kRatio. truncate turns the budget back into a token
 * allowance and decodes that many tokens to find where the prefix ends. process_token_counter
 * builds one shared instance lazily on first use.
 */
#include "context/token_counter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "unicode/utf8.hpp"
#include "util/invariant.hpp"

namespace tc::context {

// Pins the exact bit pattern of kRatio, so any change to the constant fails to compile.
static_assert(std::bit_cast<std::uint64_t>(TokenCounter::kRatio) == 0x3FF199999999999Aull);

namespace {

// A double clamped to 0 .. 4294967295 and converted (NaN cannot arise from these inputs).
std::uint32_t clamp_u32(double x) {
  // Written as !(x > 0.0) so that zero, negative values and NaN all map to 0.
  if (!(x > 0.0)) return 0;
  if (x >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(x);
}

}  // namespace

TokenCounter::TokenCounter(std::shared_ptr<const tokenizer::Encoder> encoder) : encoder_(std::move(encoder)) {
  TC_INVARIANT(encoder_ != nullptr, "a token counter is built over a loaded encoder");
}

std::uint32_t TokenCounter::count(std::string_view text) const {
  std::optional<std::size_t> n = encoder_->count_ordinary(text);
  if (!n) {
    // Kernel texts are UTF-8; should malformed bytes arrive anyway, each one counts as U+FFFD.
    std::string repaired;
    repaired.reserve(text.size() + 8);
    // Each malformed byte sequence is replaced by U+FFFD before the text is counted again.
    for (std::size_t i = 0; i < text.size();) unicode::append_utf8(repaired, unicode::decode_utf8_lossy(text, i));
    n = encoder_->count_ordinary(repaired);
    TC_INVARIANT(n.has_value(), "repaired text is well-formed UTF-8");
  }
  // Rounds up and never returns 0: 3 tokens give ceil(3.3...) = 4, and zero tokens count as 1.
  const std::uint32_t x = clamp_u32(std::ceil(static_cast<double>(*n) * kRatio));
  return x < 1 ? 1 : x;
}

std::string_view TokenCounter::truncate(std::string_view text, std::uint32_t budget) const {
  // Rounds down: a budget of 10 allows floor(10 / 1.1) = 9 tokens.
  const std::uint32_t keep = clamp_u32(std::floor(static_cast<double>(budget) / kRatio));
  // Malformed UTF-8 cannot be encoded: only its well-formed beginning is a candidate.
  if (auto bad = tokenizer::first_invalid_utf8(text)) text = text.substr(0, *bad);

  std::vector<tokenizer::Token> tokens;
  const bool encoded = encoder_->encode_ordinary(text, tokens);
  TC_INVARIANT(encoded, "well-formed UTF-8 always encodes");
  if (tokens.size() <= keep) return text;

  std::string bytes;
  if (!encoder_->decode(std::span(tokens).first(keep), bytes)) return text.substr(0, 0);
  // Decoded bytes that are not well-formed UTF-8 mean the cut split a character, and then nothing
  // is kept.
  if (tokenizer::first_invalid_utf8(bytes)) return text.substr(0, 0);  // cut inside a character
  // Takes the decoded bytes as the prefix length, then moves the end back off any continuation
  // byte so the view ends on a character boundary.
  std::size_t end = std::min(bytes.size(), text.size());
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::shared_ptr<const TokenCounter> load_cl100k_counter() {
  tokenizer::LoadResult loaded = tokenizer::load_cl100k();
  if (!loaded.encoder) {
    const std::string sentence = "failed to load cl100k_base: " + loaded.error;
    invariant_failed(sentence.c_str(), __FILE__, __LINE__);
  }
  return std::make_shared<const TokenCounter>(std::move(loaded.encoder));
}

const std::shared_ptr<const TokenCounter>& process_token_counter() {
  // A function-local static: it is initialised once, thread-safely under the language rules, and
  // lives until the program exits.
  static const std::shared_ptr<const TokenCounter> counter = load_cl100k_counter();
  return counter;
}

}  // namespace tc::context
