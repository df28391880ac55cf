/*
 * Throws InvariantViolation whose message appends the failing check's file and line.
 */
#include "util/invariant.hpp"

namespace tc {

void invariant_failed(const char* sentence, const char* file, int line) {
  throw InvariantViolation(std::string(sentence) + " (" + file + ":" + std::to_string(line) + ")");
}

}  // namespace tc
