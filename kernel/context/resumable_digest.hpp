// The SHA-256 of a text that changes a little from one call to the next, most often past a
// long unchanged prefix (the context state's entries, a provider call's frozen turns). The
// previous text is kept with the hash states at fixed steps through it; a new text is
// hashed from the last kept state within the prefix the two share. The digest is that of
// the whole text whatever was kept: a memo, not a value.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/kernel/wire/record/written_digest.hpp"

namespace tc::context {

class ResumableDigest {
 public:
  // "sha256:" and the hex of the text's hash; the text is kept for the next call.
  std::string digest(std::string text);

 private:
  static constexpr std::size_t kStepBytes = 4096;
  struct Mark {
    std::size_t at;  // the state covers text_[0, at)
    wire::Sha256State state;
  };
  std::string text_;
  std::vector<Mark> marks_;
};

}  // namespace tc::context
