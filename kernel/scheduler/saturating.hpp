#pragma once

// The scheduler's counters stop at their type's largest value instead of wrapping.

#include <limits>

namespace tc::sched {

template <class T>
void saturating_increment(T& n) {
  if (n != std::numeric_limits<T>::max()) ++n;
}

}  // namespace tc::sched
