#pragma once

#include <span>

namespace tc::tokenizer {

// The compact vocabulary table embedded in the library (format: tools/make_table.cpp).
std::span<const unsigned char> embedded_cl100k_table();

}  // namespace tc::tokenizer
