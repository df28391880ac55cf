// Special members of a union declared as a struct derived from std::variant.
//
// Copying, moving, destroying or comparing such a union instantiates std::variant's
// visitation over every variant in each unit that does it. A union with many or large
// variants declares these members in its header with TC_VARIANT_MEMBERS(T) and compiles
// them once, in the .cpp beside it, with TC_VARIANT_MEMBERS_DEFINE(T) (inside T's
// namespace). Their behaviour is std::variant's own.
#pragma once

#define TC_VARIANT_MEMBERS(T)   \
  T();                          \
  T(const T&);                  \
  T(T&&) noexcept;              \
  T& operator=(const T&);       \
  T& operator=(T&&) noexcept;   \
  ~T();                         \
  friend bool operator==(const T& a, const T& b)

#define TC_VARIANT_MEMBERS_DEFINE(T)                                                        \
  T::T() = default;                                                                         \
  T::T(const T&) = default;                                                                 \
  T::T(T&&) noexcept = default;                                                             \
  T& T::operator=(const T&) = default;                                                      \
  T& T::operator=(T&&) noexcept = default;                                                  \
  T::~T() = default;                                                                        \
  bool operator==(const T& a, const T& b) {                                                 \
    return static_cast<const T::variant&>(a) == static_cast<const T::variant&>(b);          \
  }
