// Room for large texts written once and front to back (a checkpoint's bytes, the journal
// view's sorted lists).
#pragma once

#include <cstddef>
#include <string>

namespace tc::util {

// Gives `text` a capacity of at least `bytes`, exactly that rather than double (a string's
// own reserve doubles), keeping its bytes. A buffer of several MiB is advised to the system
// as one to back with huge pages before its first byte is written: touching a fresh buffer's
// 4 KiB pages one by one costs far more than writing them (about 125 ms against 2 ms for
// 33 MB on the machine the figures were taken on).
void reserve_large_text(std::string& text, std::size_t bytes);

}  // namespace tc::util
