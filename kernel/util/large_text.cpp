#include "util/large_text.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tc::util {

namespace {

constexpr std::size_t kHugePageAdviceBytes = std::size_t{4} << 20;

// The advice is a hint: a system without it, or refusing it, leaves the buffer as it is.
void advise_huge_pages([[maybe_unused]] char* data, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kPage = 4096;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace

void reserve_large_text(std::string& text, std::size_t bytes) {
  if (bytes <= text.capacity()) return;
  std::string grown;
  grown.reserve(bytes);
  if (bytes >= kHugePageAdviceBytes) advise_huge_pages(grown.data(), grown.capacity());
  grown.append(text);
  text.swap(grown);
}

}  // namespace tc::util
