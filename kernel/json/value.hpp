// The JSON value model shared by every reader and writer of the kernel.
//
// A number is held as u64 (every non-negative integer), i64 (a negative integer) or a
// binary64 float. Objects are vectors of members; one type serves two disciplines:
//   - a *value* (parsed JSON value, or a tree built by a writer) keeps its keys unique and
//     in ascending UTF-8 byte order; `set` inserts or replaces, keeping that order;
//   - *buffered content* keeps members in document order with repeated keys, so readers
//     can report "duplicate field"; `push_member` appends.
// Which discipline a given tree follows is fixed by whoever built it.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>  // many users of this header rely on it
#include <vector>

namespace tc::json {

enum class Type : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

class Json;
struct Member;

namespace detail {

// Blocks for the element storage of arrays and member lists. Trees are built and dropped
// all the time (every parse and every record), so blocks come from free lists kept per
// thread by size instead of going through the general heap each time. Every block is a
// block of operator new, so one given back on another thread is simply kept or freed
// there. A thread keeps at most kBlockPoolBytes on its lists.
inline constexpr std::size_t kBlockPoolBytes = std::size_t{16} << 20;
void* take_block(std::size_t bytes);
void give_block(void* p, std::size_t bytes) noexcept;

}  // namespace detail

// The allocator of arrays' elements and objects' members (see detail::take_block).
template <class T>
class ElementAllocator {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::true_type;

  ElementAllocator() noexcept = default;
  template <class U>
  ElementAllocator(const ElementAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "blocks have operator new's alignment");
    return static_cast<T*>(detail::take_block(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { detail::give_block(p, n * sizeof(T)); }

  friend bool operator==(const ElementAllocator&, const ElementAllocator&) noexcept { return true; }
};

using Array = std::vector<Json, ElementAllocator<Json>>;
using Object = std::vector<Member, ElementAllocator<Member>>;

class Json {
 public:
  Json();
  Json(std::nullptr_t);
  Json(bool b);
  Json(std::string s);
  Json(std::string_view s);
  Json(const char* s);
  Json(Array a);
  // An array from elements held in a vector of the default allocator (moved over).
  Json(std::vector<Json> elements);
  Json(Object o);
  Json(const Json&);
  Json(Json&&) noexcept;
  Json& operator=(const Json&);
  Json& operator=(Json&&) noexcept;
  ~Json();
  // Integers go through these named constructors so that a literal never picks a form by
  // accident; a non-negative signed value is held as u64.
  static Json u64(std::uint64_t n);
  static Json i64(std::int64_t n);
  static Json f64(double d);
  static Json array();
  static Json object();

  Type type() const { return type_; }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_u64() const { return type() == Type::U64; }
  bool is_i64() const { return type() == Type::I64; }
  bool is_f64() const { return type() == Type::F64; }
  bool is_integer() const { return is_u64() || is_i64(); }
  bool is_number() const { return is_u64() || is_i64() || is_f64(); }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  bool as_bool() const { check(Type::Bool); return b_; }
  std::uint64_t as_u64() const { check(Type::U64); return u_; }
  std::int64_t as_i64() const { check(Type::I64); return i_; }
  double as_f64() const { check(Type::F64); return d_; }
  // Any number as a float (integers converted to the nearest binary64).
  double number_as_f64() const;
  const std::string& as_string() const { check(Type::String); return s_; }
  std::string& as_string() { check(Type::String); return s_; }
  const Array& as_array() const { check(Type::Array); return a_; }
  Array& as_array() { check(Type::Array); return a_; }
  const Object& as_object() const { check(Type::Object); return o_; }
  Object& as_object() { check(Type::Object); return o_; }

  // Value discipline: insert or replace `key`, keeping keys in ascending byte order. A key
  // after every key held is appended in constant time; any other costs a shift of the
  // members after its place, so an object of many members given out of order is built
  // with ObjectBuilder instead.
  Json& set(std::string key, Json value);
  // Value discipline: the member under `key`, or nullptr (binary search).
  const Json* get(std::string_view key) const;
  // Content discipline: append a member in document order.
  void push_member(std::string key, Json value);
  // Content discipline: the first member under `key`, or nullptr (linear scan).
  const Json* find_first(std::string_view key) const;
  // Appends an array element.
  void push(Json value);

  // Structural equality; numbers compare by form and value (1 and 1.0 differ).
  friend bool operator==(const Json& a, const Json& b);

 private:
  // A tagged union: scalars in place, strings and containers as their standard objects.
  // Moves and destruction switch on the tag inline; only the three owning forms need
  // more than a copy of eight bytes.
  void check(Type t) const {
    if (type_ != t) wrong_type();
  }
  [[noreturn]] static void wrong_type();
  void copy_scalar(const Json& o) { std::memcpy(static_cast<void*>(&u_), static_cast<const void*>(&o.u_), sizeof u_); }
  void construct_from(Json&& o) noexcept;
  void construct_from(const Json& o);
  void move_owning(Json&& o) noexcept;
  void copy_owning(const Json& o);
  void destroy() noexcept;
  Json& move_assign(Json&& o) noexcept;

  union {
    bool b_;
    std::uint64_t u_;
    std::int64_t i_;
    double d_;
    std::string s_;
    Array a_;
    Object o_;
  };
  Type type_ = Type::Null;
};

struct Member {
  std::string key;
  Json value;
  friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

inline Json::Json() : u_(0) {}
inline Json::Json(std::nullptr_t) : u_(0) {}
inline Json::Json(bool b) : b_(b), type_(Type::Bool) {}
inline Json::Json(std::string s) : s_(std::move(s)), type_(Type::String) {}
inline Json::Json(std::string_view s) : s_(s), type_(Type::String) {}
inline Json::Json(const char* s) : s_(s), type_(Type::String) {}
inline Json::Json(Array a) : a_(std::move(a)), type_(Type::Array) {}
inline Json::Json(Object o) : o_(std::move(o)), type_(Type::Object) {}

// Scalars are copied inline; strings and containers go through value.cpp, which also keeps
// g++ from reasoning about the union's other members at every call site.
inline void Json::construct_from(Json&& o) noexcept {
  if (o.type_ < Type::String) {
    copy_scalar(o);
    type_ = o.type_;
  } else {
    move_owning(std::move(o));
  }
}
inline void Json::construct_from(const Json& o) {
  if (o.type_ < Type::String) {
    copy_scalar(o);
    type_ = o.type_;
  } else {
    copy_owning(o);
  }
}

inline Json::Json(const Json& o) { construct_from(o); }
inline Json::Json(Json&& o) noexcept { construct_from(std::move(o)); }
inline Json& Json::operator=(const Json& o) {
  if (this != &o) *this = Json(o);
  return *this;
}
inline Json& Json::operator=(Json&& o) noexcept {
  if (type_ < Type::String) {  // nothing to let go of (and no descendant to move from)
    construct_from(std::move(o));
    return *this;
  }
  return move_assign(std::move(o));
}
inline Json::~Json() {
  if (type_ >= Type::String) destroy();
}
inline Json Json::u64(std::uint64_t n) {
  Json j;
  j.u_ = n;
  j.type_ = Type::U64;
  return j;
}
inline Json Json::i64(std::int64_t n) {
  Json j;
  if (n >= 0) {
    j.u_ = static_cast<std::uint64_t>(n);
    j.type_ = Type::U64;
  } else {
    j.i_ = n;
    j.type_ = Type::I64;
  }
  return j;
}
inline Json Json::f64(double d) {
  Json j;
  j.d_ = d;
  j.type_ = Type::F64;
  return j;
}
inline Json Json::array() { return Json(Array{}); }
inline Json Json::object() { return Json(Object{}); }
inline void Json::push(Json value) { as_array().push_back(std::move(value)); }

// Orders keys by their UTF-8 bytes as unsigned values; a prefix sorts first. Eight bytes at
// a time as big-endian words, then byte by byte (keys are short: no library call).
inline bool key_less(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(x) < __builtin_bswap64(y);
      else return x < y;
    }
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  return a.size() < b.size();
}

// Sorts an object's members by key, the last of repeated keys winning (content -> value).
// O(n log n); members already in order cost one pass.
void normalize_members(Object& obj);

// Builds a value object from members given in any order in O(n log n): they are appended
// and sorted once by finish(), the last of repeated keys winning, so the object is the
// one the same calls of Json::set in the same order would give.
class ObjectBuilder {
 public:
  ObjectBuilder() = default;
  explicit ObjectBuilder(std::size_t expected_members) { members_.reserve(expected_members); }
  void add(std::string key, Json value) { members_.push_back(Member{std::move(key), std::move(value)}); }
  std::size_t size() const { return members_.size(); }
  Json finish() && {
    normalize_members(members_);
    return Json(std::move(members_));
  }

 private:
  Object members_;
};
// True when the keys of members[0, n) ascend strictly (a value's order already).
bool members_sorted_unique(const Member* members, std::size_t n);
// The indices of members[0, n) in key order, the last of repeated keys only, written to
// `order` (room for n); returns how many are kept.
std::size_t member_key_order(const Member* members, std::size_t n, std::uint32_t* order);

// Turns a content tree (document order, repeated keys) into a value tree: keys sorted,
// the last occurrence of a repeated key winning. Works in place, iteratively.
void content_to_value(Json& tree);

// The largest integer every JSON peer reads exactly: 2^53 - 1.
inline constexpr std::uint64_t kExactIntegerMax = 9007199254740991ULL;

// A whole number within ±kExactIntegerMax (the bound is exact in binary64): the canonical
// text writes such a float as an integer.
inline bool exact_whole_number(double x) {
  return x == std::trunc(x) && std::fabs(x) <= static_cast<double>(kExactIntegerMax);
}

// A number in the form the canonical text gives it back: a whole float within
// ±kExactIntegerMax is written there as an integer, so it becomes that integer (-0.0 and
// the zero of an underflow become 0); any other value stays as it is.
namespace detail {
void canonicalize_float(Json& v);
}  // namespace detail
inline void canonicalize_number(Json& v) {
  if (v.is_f64()) detail::canonicalize_float(v);
}
// Every number of a tree in that form, in place, iteratively.
void canonicalize_numbers(Json& tree);
// content_to_value and canonicalize_numbers in one walk.
void content_to_canonical_value(Json& tree);

}  // namespace tc::json
