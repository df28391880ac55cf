/*
 * Builds the two-level class table that class_at reads: one class per code point is laid out flat,
 * then cut into 256-code-point blocks, each distinct block stored once in blocks_, with index_
 * mapping every block number to it.
 */
#include "scanner.hpp"

#include <cstring>
#include <map>
#include <string>

#include "tokenizer/unicode_tables.hpp"

namespace tc::tokenizer {

namespace {

// White_Space: the characters \s stands for in the cl100k_base pattern.
constexpr char32_t kWhiteSpace[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,
                                    0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                                    0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                                    0x3000};

}  // namespace

CharClasses::CharClasses() {
  std::vector<std::uint8_t> flat(0x110000, kOther);
  for (const auto& r : unicode::kLetters)
    for (char32_t c = r.first; c <= r.last; ++c) flat[c] = kLetter;
  for (const auto& r : unicode::kNumbers)
    for (char32_t c = r.first; c <= r.last; ++c) flat[c] = kNumber;
  for (char32_t c : kWhiteSpace) flat[c] = kSpace;

  index_.resize(0x110000 >> 8);
  std::map<std::string, std::uint16_t> seen;
  for (std::size_t b = 0; b < index_.size(); ++b) {
    std::string block(reinterpret_cast<const char*>(flat.data() + (b << 8)), 256);
    // seen.size() is read before insertion, so a new block gets the next number, its position in
    // blocks_ divided by 256; a repeated block reuses the earlier number.
    auto [it, fresh] = seen.emplace(block, static_cast<std::uint16_t>(seen.size()));
    if (fresh) blocks_.insert(blocks_.end(), flat.begin() + (b << 8), flat.begin() + ((b + 1) << 8));
    index_[b] = it->second;
  }
}

}  // namespace tc::tokenizer
