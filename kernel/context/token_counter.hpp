// The token counter of the context engine: cl100k_base token counts scaled by a fixed ratio
// of 1.1, and cutting a text to the longest prefix that fits a token budget.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "tokenizer/cl100k.hpp"

namespace tc::context {

// What a holder of a counter sees: the two operations, in this order. Texts are UTF-8; should
// malformed bytes arrive anyway, count counts each one as U+FFFD and truncate only ever
// returns a prefix of the text's well-formed beginning.
class TokenCounting {
 public:
  virtual ~TokenCounting() = default;
  // max(1, ceil(n x ratio)) for the n tokens of the text, held in 32 bits. Never fails.
  virtual std::uint32_t count(std::string_view text) const = 0;
  // The longest prefix of text (a view into it) made of at most floor(budget / ratio) of its
  // tokens and ending on a character boundary; empty when the cut falls inside a character.
  virtual std::string_view truncate(std::string_view text, std::uint32_t budget) const = 0;
};

// The only implementation: immutable, shared between holders.
class TokenCounter final : public TokenCounting {
 public:
  static constexpr double kRatio = 1.1;

  explicit TokenCounter(std::shared_ptr<const tokenizer::Encoder> encoder);

  std::uint32_t count(std::string_view text) const override;
  std::string_view truncate(std::string_view text, std::uint32_t budget) const override;

  double ratio() const { return kRatio; }
  const tokenizer::Encoder& encoder() const { return *encoder_; }

 private:
  std::shared_ptr<const tokenizer::Encoder> encoder_;
};

// A new counter over the cl100k_base encoder embedded in the library, with the ratio 1.1.
// The vocabulary is parsed once per process and the immutable encoder shared by every
// counter. A damaged embedded table is an internal invariant violation ("failed to load
// cl100k_base: ...").
std::shared_ptr<const TokenCounter> load_cl100k_counter();

// The one process-wide counter (of the compaction driver and the structured summary): built
// on first use under a one-time initialisation guard, never released.
const std::shared_ptr<const TokenCounter>& process_token_counter();

}  // namespace tc::context
