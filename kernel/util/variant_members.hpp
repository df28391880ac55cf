// Special members of a union declared as a struct derived from std::variant.
//
// Copying, moving, destroying or comparing such a union instantiates std::variant's
// visitation over every variant in each unit that does it. A union with many or large
// variants declares these members in its header with TC_VARIANT_MEMBERS(T) (or
// TC_SPECIAL_MEMBERS(T) of util/special_members.hpp when its variants have no ==) and compiles
// them once, in the .cpp beside it, with TC_VARIANT_MEMBERS_DEFINE(T) (inside T's
// namespace). Their behaviour is std::variant's own.
//
// TC_VARIANT_MEMBERS_DEFINE_REBUILT(T) defines the same members for a union that is not
// assigned on a hot path: an assignment rebuilds the value (a move assignment destroys it
// and move-constructs the new one in its place, a copy assignment copies into a temporary
// and moves that in), so std::variant's two assignment visitations, which inline each
// variant's assignment and construction, are not compiled. The values are the same; only
// an assignment between two values of the same variant no longer reuses the target's
// buffers. T must not be a base class or a [[no_unique_address]] member (the move
// assignment replaces the whole object).
#pragma once

#include <memory>
#include <utility>

#include "util/special_members.hpp"

#define TC_VARIANT_MEMBERS(T) \
  TC_SPECIAL_MEMBERS(T);      \
  friend bool operator==(const T& a, const T& b)

#define TC_VARIANT_MEMBERS_DEFINE(T)                                               \
  TC_SPECIAL_MEMBERS_DEFINE(T);                                                    \
  bool operator==(const T& a, const T& b) {                                        \
    return static_cast<const T::variant&>(a) == static_cast<const T::variant&>(b); \
  }

#define TC_VARIANT_MEMBERS_DEFINE_REBUILT(T)                                       \
  T::T() = default;                                                                \
  T::T(const T&) = default;                                                        \
  T::T(T&&) noexcept = default;                                                    \
  T& T::operator=(const T& other) { return *this = T(other); }                     \
  T& T::operator=(T&& other) noexcept {                                            \
    if (this != &other) {                                                          \
      std::destroy_at(this);                                                       \
      std::construct_at(this, std::move(other));                                   \
    }                                                                              \
    return *this;                                                                  \
  }                                                                                \
  T::~T() = default;                                                               \
  bool operator==(const T& a, const T& b) {                                        \
    return static_cast<const T::variant&>(a) == static_cast<const T::variant&>(b); \
  }
