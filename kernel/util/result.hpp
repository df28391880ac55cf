// Result<T, E>: a value or an error, never both. Failures inside the kernel travel as
// values of this type; nothing in the kernel throws for a refusal.
#pragma once

#include <utility>
#include <variant>

#include "util/invariant.hpp"

namespace tc {

template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

// Unit for results that carry no value.
struct Ok {
  friend bool operator==(Ok, Ok) { return true; }
};

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  Result(Err<F> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    TC_INVARIANT(ok(), "a failed result has no value to take");
    return std::get<0>(v_);
  }
  const T& value() const& {
    TC_INVARIANT(ok(), "a failed result has no value to take");
    return std::get<0>(v_);
  }
  T&& value() && {
    TC_INVARIANT(ok(), "a failed result has no value to take");
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    TC_INVARIANT(!ok(), "a successful result has no error to take");
    return std::get<1>(v_);
  }
  const E& error() const& {
    TC_INVARIANT(!ok(), "a successful result has no error to take");
    return std::get<1>(v_);
  }
  E&& error() && {
    TC_INVARIANT(!ok(), "a successful result has no error to take");
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, E> v_;
};

// Status: a result without a value.
template <class E>
using Status = Result<Ok, E>;

}  // namespace tc

// Propagates the error of an expression of type Result<_, E> from a function whose own
// result type can be built from Err<E>.
#define TC_TRY(expr)                                              \
  do {                                                            \
    auto&& tc_try_result_ = (expr);                               \
    if (!tc_try_result_.ok()) return ::tc::Err{std::move(tc_try_result_).error()}; \
  } while (0)

// Binds the value of a Result expression to `decl`, or propagates its error.
#define TC_CONCAT_INNER_(a, b) a##b
#define TC_CONCAT_(a, b) TC_CONCAT_INNER_(a, b)
#define TC_TRY_ASSIGN(decl, expr) TC_TRY_ASSIGN_IMPL_(TC_CONCAT_(tc_try_tmp_, __LINE__), decl, expr)
#define TC_TRY_ASSIGN_IMPL_(tmp, decl, expr)                              \
  auto tmp = (expr);                                                      \
  if (!tmp.ok()) return ::tc::Err{std::move(tmp).error()};                \
  decl = std::move(tmp).value()
