// The memory of an instance of a module class, and its borrow counter.
//
// Every instance holds one C++ value and a signed 64-bit counter: 0 free, n > 0 shared
// borrows in progress, -1 borrowed exclusively. Every getter, representation and reading
// method takes a shared borrow; every setter and changing method an exclusive one. Calls run
// under the interpreter lock, so two borrows of one object overlap only when Python code
// runs during a call (an argument's __index__, say) and reaches the same object; the counter
// refuses that overlap instead of letting a reader see a half-changed value.
#pragma once

#include <atomic>
#include <cstdint>

#include "binding/errors.hpp"

namespace tc::py {

template <class T>
struct Cell {
  PyObject_HEAD
  std::atomic<std::int64_t> borrow;
  T value;
};

template <class T>
Cell<T>* cell_of(PyObject* obj) {
  return reinterpret_cast<Cell<T>*>(obj);
}

enum class Access { Shared, Exclusive };

// One borrow, released when the guard goes.
class Borrow {
 public:
  static PyResult<Borrow> take(std::atomic<std::int64_t>& counter, Access access) {
    if (access == Access::Exclusive) {
      std::int64_t expected = 0;
      if (!counter.compare_exchange_strong(expected, -1)) return raise(PyExc_RuntimeError, "Already borrowed");
      return Borrow(&counter, access);
    }
    std::int64_t seen = counter.load();
    do {
      if (seen == -1) return raise(PyExc_RuntimeError, "Already mutably borrowed");
    } while (!counter.compare_exchange_weak(seen, seen + 1));
    return Borrow(&counter, access);
  }

  Borrow(Borrow&& o) noexcept : counter_(o.counter_), access_(o.access_) { o.counter_ = nullptr; }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  Borrow& operator=(Borrow&&) = delete;
  ~Borrow() {
    if (!counter_) return;
    if (access_ == Access::Exclusive) {
      counter_->store(0);
    } else {
      counter_->fetch_sub(1);
    }
  }

 private:
  Borrow(std::atomic<std::int64_t>* counter, Access access) : counter_(counter), access_(access) {}
  std::atomic<std::int64_t>* counter_;
  Access access_;
};

}  // namespace tc::py
