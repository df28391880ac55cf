// Special members of a union declared as a struct derived from std::variant.
//
// Copying, moving, destroying or comparing such a union instantiates std::variant's
// visitation over every variant in each unit that does it. A union with many or large
// variants declares these members in its header with TC_VARIANT_MEMBERS(T) (or
// TC_SPECIAL_MEMBERS(T) of util/special_members.hpp when its variants have no ==) and compiles
// them once, in the .cpp beside it, with TC_VARIANT_MEMBERS_DEFINE(T) (inside T's
// namespace). Their behaviour is std::variant's own.
//
// TC_VARIANT_MEMBERS_DEFINE_REBUILT(T) defines them for a union that is not assigned on a hot
// path, with assignments that rebuild the value (util/rebuilt_members.hpp): std::variant's two
// assignment visitations, which inline each variant's assignment and construction, are not
// compiled.
#pragma once

#include "util/rebuilt_members.hpp"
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
  TC_SPECIAL_MEMBERS_DEFINE_REBUILT(T);                                            \
  bool operator==(const T& a, const T& b) {                                        \
    return static_cast<const T::variant&>(a) == static_cast<const T::variant&>(b); \
  }
