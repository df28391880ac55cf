// Arbitrary bytes into the cl100k_base encoder and the token counter: malformed UTF-8 is
// refused at first_invalid_utf8's offset without touching the output, well-formed text decodes back to itself, the scanner
// splits like the PCRE2 expression, truncate returns a prefix ending on a character
// boundary, and the merge of the raw bytes as one piece does not depend on its window sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/token_counter.hpp"
#include "tokenizer/cl100k.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto counter = tc::context::load_cl100k_counter();
  const tc::tokenizer::Encoder& encoder = counter->encoder();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::vector<tc::tokenizer::Token> ids = {7};
  std::size_t bad = 0;
  if (!encoder.encode_ordinary(text, ids, &bad)) {
    if (ids.size() != 1 || tc::tokenizer::first_invalid_utf8(text) != bad) std::abort();
  } else {
    std::string back;
    if (!encoder.decode(std::span(ids).subspan(1), back) || back != text) std::abort();
    std::vector<std::pair<std::size_t, std::size_t>> regex, scanner;
    if (!encoder.split(text, tc::tokenizer::Splitter::pcre2, regex) ||
        !encoder.split(text, tc::tokenizer::Splitter::scanner, scanner) || regex != scanner)
      std::abort();
  }

  if (size >= 2) {
    std::vector<tc::tokenizer::Token> whole, windowed;
    encoder.merge_bytes(text, whole, size);
    encoder.merge_bytes(text, windowed, 1 + data[0] % 64, data[1] % 16);
    if (whole != windowed) std::abort();
  }

  const std::uint32_t budget = size ? data[0] : 0;
  const std::string_view cut = counter->truncate(text, budget);
  if (cut.data() != text.data() || cut.size() > text.size()) std::abort();
  const bool well_formed = !tc::tokenizer::first_invalid_utf8(text);
  if (well_formed && cut.size() < text.size() && (static_cast<unsigned char>(text[cut.size()]) & 0xC0) == 0x80)
    std::abort();
  if (counter->count(text) < 1) std::abort();
  return 0;
}
