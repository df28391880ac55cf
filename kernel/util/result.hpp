// Result<T, E>: a value or an error, never both. Failures inside the kernel travel as
// values of this type; nothing in the kernel throws for a refusal.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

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

namespace detail {

// The storage of a Result: a union of the value and the error, the live one named by `ok`.
// Written out rather than a std::variant<T, E>: every Result type is instantiated in most
// units, and a variant brings some twenty class and function templates per type where this
// brings a handful. When both members are trivially copyable the storage is too (defaulted
// members), so such a Result still travels in registers.
template <class T, class E,
          bool Trivial = std::is_trivially_copyable_v<T> && std::is_trivially_copyable_v<E>>
struct ResultStorage {
  template <class... A>
  explicit ResultStorage(std::in_place_index_t<0>, A&&... a) : value(std::forward<A>(a)...), ok(true) {}
  template <class... A>
  explicit ResultStorage(std::in_place_index_t<1>, A&&... a) : error(std::forward<A>(a)...), ok(false) {}

  union {
    T value;
    E error;
  };
  bool ok;
};

template <class T, class E>
struct ResultStorage<T, E, false> {
  template <class... A>
  explicit ResultStorage(std::in_place_index_t<0>, A&&... a) : value(std::forward<A>(a)...), ok(true) {}
  template <class... A>
  explicit ResultStorage(std::in_place_index_t<1>, A&&... a) : error(std::forward<A>(a)...), ok(false) {}

  ResultStorage(const ResultStorage& o)
    requires(std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E>)
      : ok(o.ok) {
    if (ok) ::new (static_cast<void*>(&value)) T(o.value);
    else ::new (static_cast<void*>(&error)) E(o.error);
  }
  ResultStorage(ResultStorage&& o) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                            std::is_nothrow_move_constructible_v<E>)
    requires(std::is_move_constructible_v<T> && std::is_move_constructible_v<E>)
      : ok(o.ok) {
    if (ok) ::new (static_cast<void*>(&value)) T(std::move(o.value));
    else ::new (static_cast<void*>(&error)) E(std::move(o.error));
  }
  ResultStorage& operator=(const ResultStorage& o)
    requires(std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E> && std::is_copy_assignable_v<T> &&
             std::is_copy_assignable_v<E>)
  {
    if (ok == o.ok) {
      if (ok) value = o.value;
      else error = o.error;
    } else {
      // Copied first, so that a copy that fails leaves this one as it was.
      ResultStorage copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  ResultStorage& operator=(ResultStorage&& o) noexcept(
      std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_constructible_v<E> &&
      std::is_nothrow_move_assignable_v<T> && std::is_nothrow_move_assignable_v<E>)
    requires(std::is_move_constructible_v<T> && std::is_move_constructible_v<E> && std::is_move_assignable_v<T> &&
             std::is_move_assignable_v<E>)
  {
    if (ok == o.ok) {
      if (ok) value = std::move(o.value);
      else error = std::move(o.error);
    } else {
      // Nothing can throw between the old member's end and the new one's start, so a
      // result is never left without a live member.
      static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_constructible_v<E>,
                    "a result changes state by moving in the other member, which must not throw");
      destroy();
      ok = o.ok;
      if (ok) ::new (static_cast<void*>(&value)) T(std::move(o.value));
      else ::new (static_cast<void*>(&error)) E(std::move(o.error));
    }
    return *this;
  }
  ~ResultStorage() { destroy(); }

  union {
    T value;
    E error;
  };
  bool ok;

 private:
  void destroy() {
    if (ok) value.~T();
    else error.~E();
  }
};

}  // namespace detail

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : s_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  Result(Err<F> e) : s_(std::in_place_index<1>, std::move(e.error)) {}

  bool ok() const { return s_.ok; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    TC_INVARIANT(ok(), "a failed result has no value to take");
    return s_.value;
  }
  const T& value() const& {
    TC_INVARIANT(ok(), "a failed result has no value to take");
    return s_.value;
  }
  T&& value() && {
    TC_INVARIANT(ok(), "a failed result has no value to take");
    return std::move(s_.value);
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    TC_INVARIANT(!ok(), "a successful result has no error to take");
    return s_.error;
  }
  const E& error() const& {
    TC_INVARIANT(!ok(), "a successful result has no error to take");
    return s_.error;
  }
  E&& error() && {
    TC_INVARIANT(!ok(), "a successful result has no error to take");
    return std::move(s_.error);
  }

 private:
  detail::ResultStorage<T, E> s_;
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
