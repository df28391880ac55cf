// Special members of a large struct, declared in its header and compiled once.
//
// An implicit copy, move, destructor or defaulted comparison is inline: every unit that copies,
// destroys or compares the struct compiles it again, with the members' own special members
// inlined into it (for a state type, hundreds of vectors, optionals and variants). A struct
// that many units use declares them with TC_SPECIAL_MEMBERS(T) (or TC_RECORD_MEMBERS(T), with
// a memberwise ==) and defines them in the .cpp beside it with the matching _DEFINE macro,
// inside T's namespace. They do what the implicit ones did; the struct is no longer an
// aggregate, so it is built by its default constructor and member assignments, and every
// member of scalar type needs a default member initializer (a value-initialized T is no
// longer zeroed first).
//
// TC_COPY_MEMBERS(T) (or TC_COPY_RECORD_MEMBERS(T), with a memberwise ==) does the same but
// keeps the default constructor defaulted in the struct: a value-initialized T{} is still
// zeroed first, so members need no initializer; the struct is no longer an aggregate either.
#pragma once

// The member table probe (util/member_table.hpp) compiles a source a second time with
// TC_MEMBER_TABLE_PROBE defined: the structs then declare none of these members and stay
// aggregates, whose members the probe can count. Its object is never linked.
#if defined(TC_MEMBER_TABLE_PROBE)
#define TC_SPECIAL_MEMBERS(T) static_assert(true)
#define TC_SPECIAL_MEMBERS_DEFINE(T) static_assert(true)
#define TC_COPY_MEMBERS(T) static_assert(true)
#define TC_COPY_MEMBERS_DEFINE(T) static_assert(true)
#else

#define TC_SPECIAL_MEMBERS(T) \
  T();                        \
  T(const T&);                \
  T(T&&) noexcept;            \
  T& operator=(const T&);     \
  T& operator=(T&&) noexcept; \
  ~T()

#define TC_SPECIAL_MEMBERS_DEFINE(T)        \
  T::T() = default;                         \
  T::T(const T&) = default;                 \
  T::T(T&&) noexcept = default;             \
  T& T::operator=(const T&) = default;      \
  T& T::operator=(T&&) noexcept = default;  \
  T::~T() = default
#endif

#define TC_RECORD_MEMBERS(T) \
  TC_SPECIAL_MEMBERS(T);     \
  friend bool operator==(const T&, const T&)

#define TC_RECORD_MEMBERS_DEFINE(T) \
  TC_SPECIAL_MEMBERS_DEFINE(T);     \
  bool operator==(const T&, const T&) = default

#if !defined(TC_MEMBER_TABLE_PROBE)
#define TC_COPY_MEMBERS(T)    \
  T() = default;              \
  T(const T&);                \
  T(T&&) noexcept;            \
  T& operator=(const T&);     \
  T& operator=(T&&) noexcept; \
  ~T()

#define TC_COPY_MEMBERS_DEFINE(T)          \
  T::T(const T&) = default;                \
  T::T(T&&) noexcept = default;            \
  T& T::operator=(const T&) = default;     \
  T& T::operator=(T&&) noexcept = default; \
  T::~T() = default
#endif

#define TC_COPY_RECORD_MEMBERS(T) \
  TC_COPY_MEMBERS(T);             \
  friend bool operator==(const T&, const T&)

#define TC_COPY_RECORD_MEMBERS_DEFINE(T) \
  TC_COPY_MEMBERS_DEFINE(T);             \
  bool operator==(const T&, const T&) = default
