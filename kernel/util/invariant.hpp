// Internal invariants: a state that valid input cannot reach. A violation is a bug in the
// kernel, not a refusal; it throws InvariantViolation, which the Python binding turns into
// its panic exception. Refusals of input never use this.
#pragma once

#include <stdexcept>
#include <string>

namespace tc {

class InvariantViolation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] void invariant_failed(const char* sentence, const char* file, int line);

}  // namespace tc

#define TC_INVARIANT(cond, sentence)                                     \
  do {                                                                   \
    if (!(cond)) ::tc::invariant_failed((sentence), __FILE__, __LINE__); \
  } while (0)
