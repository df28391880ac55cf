// Members that a state's defaulted == treats specially.
//
// The live kernel compares equal to the kernel rebuilt from its checkpoint; its structs
// default their == so that every member takes part. Two kinds of member need another rule:
//
// NotCompared<T>: a cache or shared helper that is recomputed (or rebuilt alike) before any
// read, so it says nothing about the state: its == is always true. It is a T (derived from
// it) and is used exactly as one, but for ==: where a pointer's identity matters, compare
// .get(). The members so marked say why as not_persisted(...) in their struct's member
// table (util/member_table.hpp); the strategies of CompactionStrategyEntry and
// GovernancePipeline::now_ms, inside other members, say it beside them.
//
// SharedValue<T>: an immutable value held through std::shared_ptr<const T> (copies of the
// kernel share it): its == compares the values, not the pointers (two nulls are equal).
#pragma once

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace tc {

template <class T>
struct NotCompared : T {
  using T::T;
  NotCompared() = default;
  NotCompared(const T& value) : T(value) {}                 // NOLINT: converts like a T
  NotCompared(T&& value) noexcept(std::is_nothrow_move_constructible_v<T>)  // NOLINT: converts like a T
      : T(std::move(value)) {}
  // Only another NotCompared matches (no conversion into one), so `x == value` stays T's own
  // comparison.
  friend bool operator==(const NotCompared&, const std::same_as<NotCompared> auto&) { return true; }
};

// A number: held beside, read through the conversion. Only an assignment makes one from a
// T, so `x == 5` is the numbers' own comparison.
template <class T>
  requires std::is_arithmetic_v<T>
struct NotCompared<T> {
  T value{};
  NotCompared() = default;
  explicit NotCompared(T v) : value(v) {}
  NotCompared& operator=(T v) {
    value = v;
    return *this;
  }
  operator T() const { return value; }  // NOLINT: reads like a T
  friend bool operator==(const NotCompared&, const NotCompared&) { return true; }
};

template <class T>
struct SharedValue : std::shared_ptr<const T> {
  using std::shared_ptr<const T>::shared_ptr;
  SharedValue() = default;
  SharedValue(const std::shared_ptr<const T>& value) : std::shared_ptr<const T>(value) {}  // NOLINT
  SharedValue(std::shared_ptr<const T>&& value) noexcept                                    // NOLINT
      : std::shared_ptr<const T>(std::move(value)) {}
  friend bool operator==(const SharedValue& a, const SharedValue& b) {
    if (a.get() == b.get()) return true;
    return a && b && *a == *b;
  }
};

}  // namespace tc
