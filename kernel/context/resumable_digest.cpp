/*
 * Computes the SHA-256 of successive texts, reusing hash states kept at every full 4096-byte step
 * of the previous text. Shared prefixes are measured in whole steps, and marks past that prefix
 * are dropped. For a 10000-byte old text and a change at byte 5000, marks at 4096 and 8192 exist,
 * shared is 4096, the 8192 mark is dropped and hashing resumes from the 4096 mark.
 */
#include "context/resumable_digest.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace tc::context {

std::string ResumableDigest::digest(std::string text) {
  // The kept states lie on whole steps, so the shared prefix is measured in whole steps.
  std::size_t shared = 0;
  const std::size_t common = std::min(text_.size(), text.size());
  while (shared + kStepBytes <= common && std::memcmp(text_.data() + shared, text.data() + shared, kStepBytes) == 0) {
    shared += kStepBytes;
  }
  while (!marks_.empty() && marks_.back().at > shared) marks_.pop_back();
  std::size_t at = marks_.empty() ? 0 : marks_.back().at;
  wire::Sha256State state = marks_.empty() ? wire::Sha256State() : wire::Sha256State(marks_.back().state);
  const std::string_view view(text);
  for (std::size_t next = at + kStepBytes; next <= view.size(); at = next, next += kStepBytes) {
    state.update(view.substr(at, kStepBytes));
    marks_.push_back(Mark{next, state});
  }
  // The tail shorter than one step is hashed without a mark, so the next call recomputes it.
  state.update(view.substr(at));
  text_ = std::move(text);
  return state.finish();
}

}  // namespace tc::context
