// What the per-thread block lists of the JSON layer keep (see detail::take_block).
#pragma once

#include <cstddef>

#include "json/value.hpp"

namespace tc::json::detail {

// At most this many bytes of one size class are kept: a large tree let go now and then
// (one that grows with the run) fills only its own classes' share of kBlockPoolBytes and
// leaves room for the blocks of the small trees built and dropped all the time.
inline constexpr std::size_t kClassKeepBytes = kBlockPoolBytes / 4;

// The bytes on this thread's lists, all of them or those of the class of `bytes`.
std::size_t kept_block_bytes() noexcept;
std::size_t kept_block_bytes(std::size_t bytes) noexcept;

}  // namespace tc::json::detail
