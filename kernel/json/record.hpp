// The record toolkit: each record, tagged union and enumeration of names is declared once
// — a field table, a variant list, a name list — and its readers (from text, buffered
// content or a value, in object or array form) and writers (value tree, compact text)
// follow from that declaration.
//
//   struct Task { std::string goal; std::vector<std::string> criteria; std::optional<std::string> lane; };
//   template <> struct tc::json::RecordSpec<Task> {
//     static constexpr std::string_view name = "Task";            // "struct Task"
//     static constexpr auto fields = std::tuple{
//         req("goal", &Task::goal),                                // required
//         def("criteria", &Task::criteria),                        // absent -> default; null refused
//         opt("lane", &Task::lane)};                               // absent or null -> nullopt
//     static constexpr Unknown unknown = Unknown::Refuse;          // or Unknown::Skip
//   };
//
// Reading rules. Object form: members in any order; an undeclared member is refused
// ("unknown field `x`, expected ...") or skipped; a repeated one is refused at its second
// appearance ("duplicate field `x`"); after the object the first absent required member in
// declaration order is refused ("missing field `x`"). Array form: the members' values in
// declaration order; trailing optional or defaulted members may be left off; a missing
// required member is refused "invalid length {index}, expected struct Task with N
// elements"; surplus values are refused by the source's family rule.
//
// Tagged unions derive from std::variant of record types (fieldless variants are records
// with an empty field table, which refuse any member: "there are no fields"):
//   struct Cmd : std::variant<Cancel, Compact> { using variant::variant; };
//   template <> struct tc::json::UnionSpec<Cmd> {
//     static constexpr std::string_view name = "Cmd";              // "internally tagged enum Cmd"
//     static constexpr std::string_view tag = "kind";
//     static constexpr std::array<std::string_view, 2> names = {"cancel", "compact"};
//     static constexpr TagIndex index = TagIndex::Allowed;         // integer variant index accepted
//   };
// The tag may stand anywhere in the object; in array form it is the first element. The
// variant's members are read from the rest (buffered content, or the value itself).
//
// Enumerations of names: an enum class with EnumSpec<E>::names; read from a string or a
// one-member object {"name": null} (buffered content also accepts {"name": {}}); written
// as the plain string.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/error.hpp"
#include "json/source.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace tc::json {

template <class T, class Enable = void>
struct Codec;  // read(Source&, T&), to_value(const T&), write(CompactWriter&, const T&)
template <class T>
struct RecordSpec;
template <class T>
struct UnionSpec;
template <class T>
struct EnumSpec;

// ---------------------------------------------------------------------------------------
// Shared refusals

// "invalid type: {what the next value is}, expected {expecting}", consuming the value when
// it is a scalar (a text source positions the refusal after a scalar, before a container).
Error unexpected_here(Source& s, std::string_view expecting);

// Identifies a tag or enumeration word among `names`: a string names a variant; with
// `allow_index`, a non-negative integer below names.size() is its index. Refusals:
// unknown variant, "invalid value: integer `N`, expected variant index 0 <= i < M", and
// "invalid type: ..., expected variant identifier" for anything else.
Read<std::size_t> identify_variant(const Json& tag, std::span<const std::string_view> names, bool allow_index,
                                   NullWord null_word);

// ---------------------------------------------------------------------------------------
// Primitive codecs

template <>
struct Codec<bool> {
  static constexpr std::string_view expecting = "a boolean";
  static Status<Error> read(Source& s, bool& out);
  static Json to_value(bool b) { return Json(b); }
  static void write(CompactWriter& w, bool b) { w.boolean(b); }
};

// Unsigned integers: a JSON integer in range; "invalid value" for an integer out of
// range (negative included), "invalid type" for anything else, floats included.
template <class U>
struct Codec<U, std::enable_if_t<std::is_unsigned_v<U> && !std::is_same_v<U, bool>>> {
  static constexpr std::string_view expecting = sizeof(U) == 1 ? "u8" : sizeof(U) == 2 ? "u16" : sizeof(U) == 4 ? "u32" : "u64";
  static Status<Error> read(Source& s, U& out) {
    TC_TRY_ASSIGN(Type t, s.peek());
    if (t == Type::U64) {
      std::uint64_t n = s.take_scalar().as_u64();
      if (n > std::numeric_limits<U>::max()) return Err{s.fix(invalid_value(describe_u64(n), expecting))};
      out = static_cast<U>(n);
      return Ok{};
    }
    if (t == Type::I64) return Err{s.fix(invalid_value(describe_i64(s.take_scalar().as_i64()), expecting))};
    return Err{unexpected_here(s, expecting)};
  }
  static Json to_value(U n) { return Json::u64(n); }
  static void write(CompactWriter& w, U n) { w.u64(n); }
};

template <>
struct Codec<std::int64_t> {
  static constexpr std::string_view expecting = "i64";
  static Status<Error> read(Source& s, std::int64_t& out);
  static Json to_value(std::int64_t n) { return Json::i64(n); }
  static void write(CompactWriter& w, std::int64_t n) { w.i64(n); }
};

template <>
struct Codec<double> {
  static constexpr std::string_view expecting = "f64";
  static Status<Error> read(Source& s, double& out);
  static Json to_value(double d) { return Json::f64(d); }
  static void write(CompactWriter& w, double d) { w.f64(d); }
};

template <>
struct Codec<std::string> {
  static constexpr std::string_view expecting = "a string";
  static Status<Error> read(Source& s, std::string& out);
  static Json to_value(const std::string& v) { return Json(v); }
  static void write(CompactWriter& w, const std::string& v) { w.string(v); }
};

// A free JSON value, read whole as a value tree.
template <>
struct Codec<Json> {
  static Status<Error> read(Source& s, Json& out) {
    TC_TRY_ASSIGN(out, s.take_value());
    return Ok{};
  }
  static Json to_value(const Json& v) { return v; }
  static void write(CompactWriter& w, const Json& v) { w.value(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static Status<Error> read(Source& s, std::optional<T>& out) { return read_nullable(s, out, Codec<T>::read); }
  static Json to_value(const std::optional<T>& v) { return v ? Codec<T>::to_value(*v) : Json(); }
  static void write(CompactWriter& w, const std::optional<T>& v) {
    if (v) Codec<T>::write(w, *v);
    else w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expecting = "a sequence";
  static Status<Error> read(Source& s, std::vector<T>& out) {
    TC_TRY_ASSIGN(Type t, s.peek());
    if (t != Type::Array) return Err{unexpected_here(s, expecting)};
    TC_TRY(s.begin_array());
    out.clear();
    for (;;) {
      auto more = s.next_element();
      if (!more) return Err{s.fail_in_container(std::move(more).error(), false)};
      if (!*more) break;
      T v{};
      if (auto r = Codec<T>::read(s, v); !r) return Err{s.fail_in_container(std::move(r).error(), false)};
      out.push_back(std::move(v));
    }
    if (auto r = s.end_array(out.size()); !r) return Err{s.fix(std::move(r).error())};
    return Ok{};
  }
  static Json to_value(const std::vector<T>& v) {
    Json a = Json::array();
    a.as_array().reserve(v.size());
    for (const T& e : v) a.push(Codec<T>::to_value(e));
    return a;
  }
  static void write(CompactWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

// ---------------------------------------------------------------------------------------
// Records

enum class Presence : std::uint8_t { Required, Optional, Defaulted };
// How writers treat a member: always written (an absent optional as null), or left out
// when empty (an absent optional, an empty list, false, or — with `empty_if` — whatever the
// member's own predicate says).
enum class Emit : std::uint8_t { Always, IfPresent, Never };
enum class Unknown : std::uint8_t { Refuse, Skip };
// Whether a tag may be given as its variant index: always, never, or everywhere but in a
// parsed value (buffered content and text take it, a value refuses it).
enum class TagIndex : std::uint8_t { Allowed, Never, ExceptValue };

template <class T, class M>
struct Field {
  using Record = T;
  using Member = M;
  std::string_view name;
  M T::*member;
  Presence presence = Presence::Required;
  Emit emit = Emit::Always;
  Status<Error> (*reader)(Source&, M&) = nullptr;
  Json (*valuer)(const M&) = nullptr;
  void (*writer)(CompactWriter&, const M&) = nullptr;
  M (*make_default)() = nullptr;
  bool (*empty_if)(const M&) = nullptr;
  // An optional member whose array-form element must be present (null for none): a short
  // array is refused at its position instead of leaving it absent.
  bool needs_element = false;

  constexpr Field read_with(Status<Error> (*f)(Source&, M&)) const { Field c = *this; c.reader = f; return c; }
  constexpr Field write_with(Json (*v)(const M&), void (*w)(CompactWriter&, const M&)) const {
    Field c = *this; c.valuer = v; c.writer = w; return c;
  }
  constexpr Field default_to(M (*f)()) const { Field c = *this; c.make_default = f; return c; }
  constexpr Field always() const { Field c = *this; c.emit = Emit::Always; return c; }
  constexpr Field if_present() const { Field c = *this; c.emit = Emit::IfPresent; return c; }
  constexpr Field never_written() const { Field c = *this; c.emit = Emit::Never; return c; }
  constexpr Field omit_when(bool (*f)(const M&)) const { Field c = *this; c.emit = Emit::IfPresent; c.empty_if = f; return c; }
  constexpr Field element_required() const { Field c = *this; c.needs_element = true; return c; }
};

// A required member, always written.
template <class T, class M>
constexpr Field<T, M> req(std::string_view name, M T::*m) { return {name, m, Presence::Required, Emit::Always}; }
// An optional member (std::optional): absent and null both mean absent; left out when absent.
template <class T, class M>
constexpr Field<T, M> opt(std::string_view name, M T::*m) { return {name, m, Presence::Optional, Emit::IfPresent}; }
// A defaulted member: absent takes the default, null is refused; left out when empty.
template <class T, class M>
constexpr Field<T, M> def(std::string_view name, M T::*m) { return {name, m, Presence::Defaulted, Emit::IfPresent}; }

namespace detail {

template <class M>
bool is_empty_member(const M& v) {
  if constexpr (requires { v.has_value(); }) return !v.has_value();
  else if constexpr (std::is_same_v<M, bool>) return !v;
  else if constexpr (requires { v.empty(); }) return v.empty();
  else return false;
}

template <class F>
Status<Error> read_member(Source& s, typename F::Record& out, const F& f) {
  using M = typename F::Member;
  M& m = out.*(f.member);
  // A member with its own reader needs no codec of its type.
  if constexpr (requires(Source& src, M& v) { Codec<M>::read(src, v); }) {
    if (f.reader) return f.reader(s, m);
    return Codec<M>::read(s, m);
  } else {
    return f.reader(s, m);
  }
}

template <class F>
void default_member(typename F::Record& out, const F& f) {
  using M = typename F::Member;
  out.*(f.member) = f.make_default ? f.make_default() : M{};
}

template <class F>
Json member_value(const typename F::Record& in, const F& f) {
  using M = typename F::Member;
  const M& m = in.*(f.member);
  if (f.valuer) return f.valuer(m);
  return Codec<M>::to_value(m);
}

template <class F>
void member_write(CompactWriter& w, const typename F::Record& in, const F& f) {
  using M = typename F::Member;
  const M& m = in.*(f.member);
  if (f.writer) f.writer(w, m);
  else Codec<M>::write(w, m);
}

template <class F>
bool emitted(const typename F::Record& in, const F& f) {
  if (f.emit == Emit::Never) return false;
  if (f.emit == Emit::Always) return true;
  const auto& m = in.*(f.member);
  return f.empty_if ? !f.empty_if(m) : !is_empty_member(m);
}

template <class Spec>
constexpr std::size_t field_count() { return std::tuple_size_v<std::remove_cvref_t<decltype(Spec::fields)>>; }

template <class Spec>
constexpr Unknown unknown_rule() {
  if constexpr (requires { Spec::unknown; }) return Spec::unknown;
  else return Unknown::Refuse;
}

template <class Spec, std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> field_names(std::index_sequence<I...>) {
  return {std::get<I>(Spec::fields).name...};
}

}  // namespace detail

template <class T>
constexpr auto record_field_names() {
  using Spec = RecordSpec<T>;
  return detail::field_names<Spec>(std::make_index_sequence<detail::field_count<Spec>()>{});
}

// Reads the members of record T from an array already begun, in declaration order.
// Returns the number of values consumed.
template <class T>
Read<std::size_t> read_record_elements(Source& s, T& out) {
  using Spec = RecordSpec<T>;
  constexpr std::size_t N = detail::field_count<Spec>();
  std::size_t consumed = 0;
  bool exhausted = false;
  std::optional<Error> failure;
  auto step = [&](std::size_t i, const auto& f) {
    if (failure) return;
    if (!exhausted) {
      auto more = s.next_element();
      if (!more) { failure = std::move(more).error(); return; }
      exhausted = !*more;
    }
    if (exhausted) {
      if (f.presence == Presence::Required || f.needs_element) {
        failure = invalid_length(i, struct_with_elements(Spec::name, N));
        return;
      }
      detail::default_member(out, f);
      return;
    }
    if (auto r = detail::read_member(s, out, f); !r) { failure = std::move(r).error(); return; }
    ++consumed;
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) { (step(I, std::get<I>(Spec::fields)), ...); }(std::make_index_sequence<N>{});
  if (failure) return Err{std::move(*failure)};
  return consumed;
}

// Reads the members of record T from an object already begun, up to its last member.
template <class T>
Status<Error> read_record_members(Source& s, T& out) {
  using Spec = RecordSpec<T>;
  constexpr std::size_t N = detail::field_count<Spec>();
  static constexpr auto names = record_field_names<T>();
  std::array<bool, N> seen{};
  for (;;) {
    TC_TRY_ASSIGN(std::optional<std::string> key, s.next_key());
    if (!key) break;
    std::size_t idx = N;
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == *key) { idx = i; break; }
    if (idx == N) {
      if constexpr (detail::unknown_rule<Spec>() == Unknown::Skip) {
        TC_TRY(s.skip());
        continue;
      } else {
        return Err{unknown_field(*key, names)};
      }
    }
    if (seen[idx]) return Err{duplicate_field(names[idx])};
    std::optional<Error> failure;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((I == idx ? (void)([&] {
         if (auto r = detail::read_member(s, out, std::get<I>(Spec::fields)); !r) failure = std::move(r).error();
       }()) : void()), ...);
    }(std::make_index_sequence<N>{});
    if (failure) return Err{std::move(*failure)};
    seen[idx] = true;
  }
  std::optional<Error> missing;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ([&](const auto& f) {
      if (seen[I] || missing) return;
      if (f.presence == Presence::Required) missing = missing_field(f.name);
      else detail::default_member(out, f);
    }(std::get<I>(Spec::fields)), ...);
  }(std::make_index_sequence<N>{});
  if (missing) return Err{std::move(*missing)};
  return Ok{};
}

template <class T>
Json record_to_value(const T& in, Json obj = Json::object()) {
  using Spec = RecordSpec<T>;
  std::apply([&](const auto&... f) {
    ([&] { if (detail::emitted(in, f)) obj.set(std::string(f.name), detail::member_value(in, f)); }(), ...);
  }, Spec::fields);
  return obj;
}

// Writes the members of T (no braces) in declaration order.
template <class T>
void record_write_members(CompactWriter& w, const T& in) {
  std::apply([&](const auto&... f) {
    ([&] { if (detail::emitted(in, f)) { w.key(f.name); detail::member_write(w, in, f); } }(), ...);
  }, RecordSpec<T>::fields);
}

template <class T>
concept Record = requires { RecordSpec<T>::name; RecordSpec<T>::fields; };

// Reads record T in object or array form by its declaration (what Codec<T> does; a codec
// that wraps the declared reading calls this).
template <Record T>
Status<Error> read_record(Source& s, T& out) {
  using Spec = RecordSpec<T>;
  TC_TRY_ASSIGN(Type t, s.peek());
  if (t == Type::Array) {
    TC_TRY(s.begin_array());
    auto n = read_record_elements(s, out);
    if (!n) return Err{s.fail_in_container(std::move(n).error(), false)};
    if (auto r = s.end_array(*n); !r) return Err{s.fix(std::move(r).error())};
    return Ok{};
  }
  if (t == Type::Object) {
    TC_TRY(s.begin_object());
    if (auto r = read_record_members(s, out); !r) return Err{s.fail_in_container(std::move(r).error(), true)};
    if (auto r = s.end_object(); !r) return Err{s.fix(std::move(r).error())};
    return Ok{};
  }
  return Err{unexpected_here(s, struct_expecting(Spec::name))};
}

template <Record T>
struct Codec<T> {
  static Status<Error> read(Source& s, T& out) { return read_record(s, out); }
  static Json to_value(const T& in) { return record_to_value(in); }
  static void write(CompactWriter& w, const T& in) {
    w.begin_object();
    record_write_members(w, in);
    w.end_object();
  }
};

// ---------------------------------------------------------------------------------------
// Tagged unions

namespace detail {

template <class T>
constexpr TagIndex tag_index_rule() {
  if constexpr (requires { UnionSpec<T>::index; }) return UnionSpec<T>::index;
  else return TagIndex::Allowed;
}

template <class T>
constexpr std::size_t variant_count() { return std::variant_size_v<typename T::variant>; }

// Reads variant `idx` of T from a tree holding its members (object) or values (array).
template <class T>
Status<Error> read_variant_from(const Json& rest, Family family, NullWord nw, std::size_t idx, T& out) {
  TreeSource src(rest, family);
  src.null_word = nw;
  std::optional<Error> failure;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((I == idx ? (void)([&] {
       auto& alt = out.template emplace<I>();
       if (auto r = Codec<std::remove_cvref_t<decltype(alt)>>::read(src, alt); !r) failure = std::move(r).error();
     }()) : void()), ...);
  }(std::make_index_sequence<variant_count<T>()>{});
  if (failure) return Err{std::move(*failure)};
  return Ok{};
}

}  // namespace detail

template <class T>
concept TaggedUnion = requires { UnionSpec<T>::tag; UnionSpec<T>::names; };

// The union codec is a named template so that a union can give Codec an explicit
// specialisation defined out of line (keeping a large union's instantiation in one file)
// and still use these rules.
template <class T>
struct UnionCodec {
  using Spec = UnionSpec<T>;
  static std::string expecting() { return "internally tagged enum " + std::string(Spec::name); }

  static Read<std::size_t> read_tag(Source& s) {
    TC_TRY_ASSIGN(Type t, s.peek());
    if (t == Type::Array || t == Type::Object) return Err{unexpected_here(s, "variant identifier")};
    Json tag = s.take_scalar();
    constexpr TagIndex rule = detail::tag_index_rule<T>();
    const bool allow_index =
        rule == TagIndex::Allowed || (rule == TagIndex::ExceptValue && s.family() != Family::Value);
    auto idx = identify_variant(tag, Spec::names, allow_index, s.null_word);
    if (!idx) return Err{s.fix(std::move(idx).error())};
    return *idx;
  }

  static Status<Error> read(Source& s, T& out) {
    TC_TRY_ASSIGN(Type t, s.peek());
    // The variant's members are read from buffered content, except from a value, whose
    // own family rules hold.
    const Family rest_family = s.family() == Family::Value ? Family::Value : Family::Content;
    if (t == Type::Object) {
      TC_TRY(s.begin_object());
      std::optional<std::size_t> idx;
      Json rest = Json::object();
      auto body = [&]() -> Status<Error> {
        for (;;) {
          TC_TRY_ASSIGN(std::optional<std::string> key, s.next_key());
          if (!key) break;
          if (*key == Spec::tag) {
            if (idx) return Err{duplicate_field(Spec::tag)};
            TC_TRY_ASSIGN(idx, read_tag(s));
            continue;
          }
          TC_TRY_ASSIGN(Json v, s.take_content());
          rest.push_member(std::move(*key), std::move(v));
        }
        if (!idx) return Err{missing_field(Spec::tag)};
        return Ok{};
      };
      if (auto r = body(); !r) return Err{s.fail_in_container(std::move(r).error(), true)};
      TC_TRY(s.end_object());
      return detail::read_variant_from(rest, rest_family, s.null_word, *idx, out);
    }
    if (t == Type::Array) {
      TC_TRY(s.begin_array());
      std::optional<std::size_t> idx;
      Json rest = Json::array();
      auto body = [&]() -> Status<Error> {
        TC_TRY_ASSIGN(bool more, s.next_element());
        if (!more) return Err{missing_field(Spec::tag)};
        TC_TRY_ASSIGN(idx, read_tag(s));
        for (;;) {
          TC_TRY_ASSIGN(bool next, s.next_element());
          if (!next) break;
          TC_TRY_ASSIGN(Json v, s.take_content());
          rest.push(std::move(v));
        }
        return Ok{};
      };
      if (auto r = body(); !r) return Err{s.fail_in_container(std::move(r).error(), false)};
      TC_TRY(s.end_array(rest.as_array().size() + 1));
      return detail::read_variant_from(rest, rest_family, s.null_word, *idx, out);
    }
    return Err{unexpected_here(s, expecting())};
  }

  static Json to_value(const T& in) {
    return std::visit([&](const auto& alt) {
      Json obj = Json::object();
      obj.set(std::string(Spec::tag), Json(Spec::names[in.index()]));
      return record_to_value(alt, std::move(obj));
    }, static_cast<const typename T::variant&>(in));
  }
  static void write(CompactWriter& w, const T& in) {
    w.begin_object();
    w.key(Spec::tag);
    w.string(Spec::names[in.index()]);
    std::visit([&](const auto& alt) { record_write_members(w, alt); }, static_cast<const typename T::variant&>(in));
    w.end_object();
  }
};

template <TaggedUnion T>
struct Codec<T> : UnionCodec<T> {};

// ---------------------------------------------------------------------------------------
// Enumerations of names

// Reads an enumeration word from the next value: a string, or an object with exactly one
// member whose key is the word and whose value is null (or, from buffered content, and from
// text unless `null_only_in_text`, an empty object).
Read<std::size_t> read_enum_word(Source& s, std::span<const std::string_view> names, bool null_only_in_text = false);

template <class E>
concept NameEnum = std::is_enum_v<E> && requires { EnumSpec<E>::names; };

template <NameEnum E>
struct Codec<E> {
  static Status<Error> read(Source& s, E& out) {
    TC_TRY_ASSIGN(std::size_t i, read_enum_word(s, EnumSpec<E>::names));
    out = static_cast<E>(i);
    return Ok{};
  }
  static std::string_view name(E e) { return EnumSpec<E>::names[static_cast<std::size_t>(e)]; }
  static Json to_value(E e) { return Json(name(e)); }
  static void write(CompactWriter& w, E e) { w.string(name(e)); }
};

template <NameEnum E>
std::string_view enum_name(E e) { return Codec<E>::name(e); }

// ---------------------------------------------------------------------------------------
// Entry points

// Reads T from a whole JSON document: nothing but whitespace may follow. Every refusal
// carries the reader's position.
template <class T>
Read<T> read_text(std::string_view text, NullWord null_word = NullWord::Null, unsigned max_depth = kDefaultMaxDepth) {
  TextReader reader(text, max_depth);
  TextSource src(reader);
  src.null_word = null_word;
  T out{};
  if (auto r = Codec<T>::read(src, out); !r) return Err{reader.fix(std::move(r).error())};
  TC_TRY(reader.end_document());
  return out;
}

// Reads T from buffered content or from a value; refusals carry no position.
template <class T>
Read<T> read_tree(const Json& tree, Family family, NullWord null_word = NullWord::Null) {
  TreeSource src(tree, family);
  src.null_word = null_word;
  T out{};
  TC_TRY(Codec<T>::read(src, out));
  return out;
}
template <class T>
Read<T> read_content(const Json& content, NullWord null_word = NullWord::Null) {
  return read_tree<T>(content, Family::Content, null_word);
}
template <class T>
Read<T> read_value(const Json& value, NullWord null_word = NullWord::Null) {
  return read_tree<T>(value, Family::Value, null_word);
}

// The value tree of T (keys sorted) and its compact text (declared order, tag first).
template <class T>
Json to_value(const T& v) { return Codec<T>::to_value(v); }
template <class T>
std::string to_compact(const T& v) {
  CompactWriter w;
  Codec<T>::write(w, v);
  return w.take();
}

}  // namespace tc::json
