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

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tc::json {

enum class Type : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

class Json;
struct Member;
using Array = std::vector<Json>;
using Object = std::vector<Member>;

class Json {
 public:
  Json();
  Json(std::nullptr_t);
  Json(bool b);
  Json(std::string s);
  Json(std::string_view s);
  Json(const char* s);
  Json(Array a);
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

  Type type() const { return static_cast<Type>(v_.index()); }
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

  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
  double as_f64() const { return std::get<double>(v_); }
  // Any number as a float (integers converted to the nearest binary64).
  double number_as_f64() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Value discipline: insert or replace `key`, keeping keys in ascending byte order.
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
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Json value;
  friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

inline Json::Json() = default;
inline Json::Json(std::nullptr_t) {}
inline Json::Json(bool b) : v_(b) {}
inline Json::Json(std::string s) : v_(std::move(s)) {}
inline Json::Json(std::string_view s) : v_(std::string(s)) {}
inline Json::Json(const char* s) : v_(std::string(s)) {}
inline Json::Json(Array a) : v_(std::move(a)) {}
inline Json::Json(Object o) : v_(std::move(o)) {}
inline Json::Json(const Json&) = default;
inline Json::Json(Json&&) noexcept = default;
inline Json& Json::operator=(const Json&) = default;
inline Json& Json::operator=(Json&&) noexcept = default;
inline Json::~Json() = default;
inline Json Json::u64(std::uint64_t n) { Json j; j.v_ = n; return j; }
inline Json Json::i64(std::int64_t n) {
  Json j;
  if (n >= 0) j.v_ = static_cast<std::uint64_t>(n);
  else j.v_ = n;
  return j;
}
inline Json Json::f64(double d) { Json j; j.v_ = d; return j; }
inline Json Json::array() { return Json(Array{}); }
inline Json Json::object() { return Json(Object{}); }
inline void Json::push(Json value) { as_array().push_back(std::move(value)); }

// Orders keys by their UTF-8 bytes as unsigned values; a prefix sorts first.
inline bool key_less(std::string_view a, std::string_view b) {
  return a.compare(b) < 0;  // std::char_traits<char>::compare compares as unsigned char
}

// Sorts an object's members by key, the last of repeated keys winning (content -> value).
void normalize_members(Object& obj);

// Turns a content tree (document order, repeated keys) into a value tree: keys sorted,
// the last occurrence of a repeated key winning. Works in place, iteratively.
void content_to_value(Json& tree);

}  // namespace tc::json
