// Special members of a large struct or union that is not assigned on a hot path, compiled
// once, with assignments that rebuild the value.
//
// Declared as usual (TC_SPECIAL_MEMBERS(T), TC_RECORD_MEMBERS(T) of util/special_members.hpp,
// TC_VARIANT_MEMBERS(T) of util/variant_members.hpp), defined in the .cpp beside T with the
// matching _REBUILT macro, inside T's namespace. A move assignment destroys the value and
// move-constructs the new one in its place; a copy assignment copies into a temporary and
// moves that in. The implicit assignments inline every member's own assignment (for a
// std::variant, a visitation over its variants; for a vector, the element-wise copy), the
// largest part of these members' code; these reuse the copy and move constructors compiled
// beside them. The values are the same; only a copy assignment no longer reuses the
// target's buffers. T must not be a base class or a [[no_unique_address]] member (the
// move assignment replaces the whole object).
#pragma once

#include <memory>
#include <utility>

#if defined(TC_MEMBER_TABLE_PROBE)  // see util/special_members.hpp
#define TC_SPECIAL_MEMBERS_DEFINE_REBUILT(T) static_assert(true)
#else
#define TC_SPECIAL_MEMBERS_DEFINE_REBUILT(T)                   \
  T::T() = default;                                            \
  T::T(const T&) = default;                                    \
  T::T(T&&) noexcept = default;                                \
  T& T::operator=(const T& other) { return *this = T(other); } \
  T& T::operator=(T&& other) noexcept {                        \
    if (this != &other) {                                      \
      std::destroy_at(this);                                   \
      std::construct_at(this, std::move(other));               \
    }                                                          \
    return *this;                                              \
  }                                                            \
  T::~T() = default
#endif

#define TC_RECORD_MEMBERS_DEFINE_REBUILT(T) \
  TC_SPECIAL_MEMBERS_DEFINE_REBUILT(T);     \
  bool operator==(const T&, const T&) = default
