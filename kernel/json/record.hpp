// The record toolkit: each record, tagged union and enumeration of names is declared once
// — a field table, a variant list, a name list — and its readers (from text, buffered
// content or a value, in object or array form) and writers (value tree, compact text)
// follow from that declaration.
//
// Declaring a record: the struct and its RecordSpec go in a header, so that every unit
// can read and write the record; the codec is compiled in one unit only, the .cpp beside
// that header, which includes json/record_impl.hpp and names the record once at global
// scope:
//
//   // task.hpp
//   struct Task { std::string goal; std::vector<std::string> criteria; std::optional<std::string> lane; };
//   template <> struct tc::json::RecordSpec<Task> {
//     static constexpr std::string_view name = "Task";            // "struct Task"
//     static constexpr auto fields = Fields{
//         req("goal", &Task::goal),                                // required
//         def("criteria", &Task::criteria),                        // absent -> default; null refused
//         opt("lane", &Task::lane)};                               // absent or null -> nullopt
//     static constexpr Unknown unknown = Unknown::Refuse;          // or Unknown::Skip
//   };
//
//   // task.cpp
//   #include "task.hpp"
//   #include "json/record_impl.hpp"
//   TC_JSON_RECORD_CODEC(Task)
//
// Every other unit calls the codec through Codec<T> (or read_text, to_compact, ...) and
// links against that one instantiation; a record whose macro is missing fails to link
// ("undefined reference to tc::json::record_info(tc::json::CodecOf<Task>)"). A record
// declared inside a .cpp (or a test) is instantiated in that file the same way. Members
// of a scalar type need only their Codec (inline); members of a record or union type
// reach the member type's own instantiation.
//
// Reading rules. Object form: members in any order; an undeclared member is refused
// ("unknown field `x`, expected ...") or skipped; a repeated one is refused at its second
// appearance ("duplicate field `x`"); after the object the first absent required member in
// declaration order is refused ("missing field `x`"). Array form: the members' values in
// declaration order; trailing optional or defaulted members may be left off; a missing
// required member is refused "invalid length {index}, expected struct Task with N
// elements"; surplus values are refused by the source's family rule.
//
// Flattening: a record may hold some of its members in a member record of their own (the
// live struct and its checkpoint record share one such struct) and splice that record's
// fields into its own object:
//   struct TaskState { std::string id; TaskPlain plain; bool pinned = false; };
//   Fields{req("id", &R::id), flat(&R::plain), def("pinned", &R::pinned)}
// reads and writes exactly as if TaskPlain's fields were declared inline at the flat
// entry's position, in TaskPlain's declaration order: the same array form, the same key
// order in either writer, the same refusals (the enclosing record's name and unknown-field
// rule apply), each field keeping its own presence, default and emission rules. Where the
// wire order interleaves the member record's fields with the record's own, the member is
// spliced in parts, each a run of its fields named first to last:
//   flat(&R::plain).only("turns"), def("pinned", &R::pinned), flat(&R::plain).part("mode", "note")
// and the parts of one member splice each of its fields exactly once (checked when the
// table is expanded). The member record needs a RecordSpec (its name unused), no codec.
// Where a record keeps the same members under other rules (always written, say, where the
// member record's own wire form leaves them out), the flat entry names a spec of those
// rules, whose field table lists the member record's members in its declaration order:
//   struct PlainAsKept { static constexpr auto fields = Fields{req("turns", &TaskPlain::turns), ...}; };
//   flat<PlainAsKept>(&R::plain)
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
//   TC_JSON_UNION_CODEC(Cmd)                                       // in the .cpp, as for a record
// The tag may stand anywhere in the object; in array form it is the first element. The
// variant's members are read from the rest (buffered content, or the value itself). Each
// variant record has its own TC_JSON_RECORD_CODEC.
//
// Enumerations of names: an enum class with EnumSpec<E>::names; read from a string or a
// one-member object {"name": null} (buffered content also accepts {"name": {}}); written
// as the plain string. Their codec is a few inline lines over read_enum_word and needs no
// macro.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// The cores that the templates below forward to, compiled once for all types.
// An unsigned integer up to `max`: "invalid value" for one out of range (negative
// included), "invalid type" for anything else.
Read<std::uint64_t> read_unsigned(Source& s, std::uint64_t max, std::string_view expecting);
namespace detail {
// The loop of a sequence reader: `clear` empties the list once the array is open;
// `read_one` appends one element read from the source, or leaves the list as it was and
// returns the refusal.
Status<Error> read_sequence(Source& s, void* out, void (*clear)(void*), Status<Error> (*read_one)(Source&, void*));
}  // namespace detail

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
    TC_TRY_ASSIGN(std::uint64_t n, read_unsigned(s, std::numeric_limits<U>::max(), expecting));
    out = static_cast<U>(n);
    return Ok{};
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
  static Status<Error> read(Source& s, std::optional<T>& out);
  static Json to_value(const std::optional<T>& v) { return v ? Codec<T>::to_value(*v) : Json(); }
  static void write(CompactWriter& w, const std::optional<T>& v) {
    if (v) Codec<T>::write(w, *v);
    else w.null();
  }
};

// Out of the class, so that the instantiations declared `extern` below are compiled only
// in record.cpp.
template <class T>
Status<Error> Codec<std::optional<T>>::read(Source& s, std::optional<T>& out) {
  return read_nullable(s, out, Codec<T>::read);
}

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expecting = "a sequence";
  static Status<Error> read(Source& s, std::vector<T>& out) { return detail::read_sequence(s, &out, &clear, &read_one); }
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

 private:
  static void clear(void* out) { static_cast<std::vector<T>*>(out)->clear(); }
  static Status<Error> read_one(Source& s, void* out) {
    auto& list = *static_cast<std::vector<T>*>(out);
    // Read in place: no move per element (and no local that g++ 12 at -O3 takes for
    // uninitialized when a member's reader is inlined).
    T& v = list.emplace_back();
    auto r = Codec<T>::read(s, v);
    if (!r) list.pop_back();
    return r;
  }
};

// A JSON array into any container with clear() and insert(end, element), each element read
// with its codec; refusals as for a vector.
template <class C>
Status<Error> read_sequence(Source& s, C& out) {
  using E = typename C::value_type;
  return detail::read_sequence(
      s, &out, [](void* list) { static_cast<C*>(list)->clear(); },
      [](Source& src, void* list) -> Status<Error> {
        E v{};
        TC_TRY(Codec<E>::read(src, v));
        C& c = *static_cast<C*>(list);
        c.insert(c.end(), std::move(v));
        return Ok{};
      });
}

// The common members' codecs, compiled once (record.cpp).
extern template struct Codec<std::optional<std::string>>;
extern template struct Codec<std::optional<std::uint32_t>>;
extern template struct Codec<std::optional<std::uint64_t>>;
extern template struct Codec<std::optional<std::int64_t>>;
extern template struct Codec<std::optional<bool>>;
extern template struct Codec<std::vector<std::string>>;
extern template struct Codec<std::optional<std::vector<std::string>>>;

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
  // Which of the functions above were given. The codec tests these flags at compile time:
  // sanitizer builds cannot fold a comparison of a function's address with null.
  bool has_reader = false, has_writers = false, has_default = false, has_empty_if = false;

  constexpr Field read_with(Status<Error> (*f)(Source&, M&)) const {
    Field c = *this; c.reader = f; c.has_reader = true; return c;
  }
  constexpr Field write_with(Json (*v)(const M&), void (*w)(CompactWriter&, const M&)) const {
    Field c = *this; c.valuer = v; c.writer = w; c.has_writers = true; return c;
  }
  constexpr Field default_to(M (*f)()) const { Field c = *this; c.make_default = f; c.has_default = true; return c; }
  constexpr Field always() const { Field c = *this; c.emit = Emit::Always; return c; }
  constexpr Field if_present() const { Field c = *this; c.emit = Emit::IfPresent; return c; }
  constexpr Field never_written() const { Field c = *this; c.emit = Emit::Never; return c; }
  constexpr Field omit_when(bool (*f)(const M&)) const {
    Field c = *this; c.emit = Emit::IfPresent; c.empty_if = f; c.has_empty_if = true; return c;
  }
  constexpr Field element_required() const { Field c = *this; c.needs_element = true; return c; }

  // The member in a record (every entry of an expanded table has this accessor).
  constexpr M& of(T& rec) const { return rec.*member; }
  constexpr const M& of(const T& rec) const { return rec.*member; }
};

// A member record spliced into the enclosing one: the fields of P (each with its own
// presence, default and emission rules) are read and written as members of T, at the
// entry's position, in P's declaration order. `part` splices a run of them instead, named
// by its first and last field, so that a wire order which interleaves P's fields with T's
// own keeps its order; the parts of one member then splice each field of P exactly once.
// `Rules` is the spec whose field table is spliced: P's own, or one that lists the same
// members of P under other rules.
template <class T, class P, class Rules = RecordSpec<P>>
struct Flat {
  using Record = T;
  using Part = P;
  using PartRules = Rules;
  P T::*member;
  std::string_view first{}, last{};  // empty: all of P's fields

  constexpr Flat part(std::string_view from, std::string_view to) const {
    Flat c = *this; c.first = from; c.last = to; return c;
  }
  constexpr Flat only(std::string_view name) const { return part(name, name); }
};
template <class T, class P>
constexpr Flat<T, P> flat(P T::*m) { return {m}; }
template <class Rules, class T, class P>
constexpr Flat<T, P, Rules> flat(P T::*m) { return {m}; }

// A field F of member record P, reached in T through `outer`: what a Flat entry expands to.
template <class T, class P, class F>
struct Spliced : F {
  using Record = T;
  P T::*outer;
  constexpr Spliced(const F& f, P T::*o) : F(f), outer(o) {}
  constexpr auto& of(T& rec) const { return F::of(rec.*outer); }
  constexpr const auto& of(const T& rec) const { return F::of(rec.*outer); }
};

// A record's field table: Fields{req(...), opt(...), ...}. The fields, each in its own
// indexed base: every unit that includes a declaration forms the table, and this costs it
// far less than a std::tuple would.
template <std::size_t I, class F>
struct FieldSlot {
  F field;
};
template <class Indices, class... Fs>
struct FieldTable;
template <std::size_t... I, class... Fs>
struct FieldTable<std::index_sequence<I...>, Fs...> : FieldSlot<I, Fs>... {
  constexpr explicit FieldTable(const Fs&... fs) : FieldSlot<I, Fs>{fs}... {}
};
template <class... Fs>
struct Fields : FieldTable<std::index_sequence_for<Fs...>, Fs...> {
  static constexpr std::size_t size = sizeof...(Fs);
  constexpr Fields(const Fs&... fs) : FieldTable<std::index_sequence_for<Fs...>, Fs...>(fs...) {}
};
template <class... Fs>
Fields(Fs...) -> Fields<Fs...>;

// Field I of a table.
template <std::size_t I, class F>
constexpr const F& field_at(const FieldSlot<I, F>& slot) { return slot.field; }

// Calls f with every field of a table, in declaration order.
template <class Fn, class... Fs>
constexpr decltype(auto) apply_fields(Fn&& f, const Fields<Fs...>& table) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
    return f(field_at<I>(table)...);
  }(std::index_sequence_for<Fs...>{});
}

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

// A spec's field table as declared. A spec gives it as `fields`, or as a member variable
// template `table` (its default argument the record) whose member pointers name the
// template parameter: such a table is formed only in the units that read or write the
// record, not in every unit that includes its declaration.
template <class Spec>
constexpr const auto& declared_fields() {
  if constexpr (requires { Spec::fields; }) return Spec::fields;
  else return Spec::template table<>;
}

template <class F>
inline constexpr bool is_flat = false;
template <class T, class P, class Rules>
inline constexpr bool is_flat<Flat<T, P, Rules>> = true;

template <class Table>
inline constexpr bool has_flat = false;
template <class... Fs>
inline constexpr bool has_flat<Fields<Fs...>> = (is_flat<Fs> || ...);

template <class Spec>
constexpr auto expand_fields();
template <class Spec>
inline constexpr auto expanded_fields = expand_fields<Spec>();

}  // namespace detail

// A spec's field table with every Flat entry replaced by the fields it splices: the table
// that readers, writers and the name lists go by.
template <class Spec>
constexpr const auto& spec_fields() {
  if constexpr (detail::has_flat<std::remove_cvref_t<decltype(detail::declared_fields<Spec>())>>)
    return detail::expanded_fields<Spec>;
  else
    return detail::declared_fields<Spec>();
}
template <class T>
constexpr const auto& record_fields() { return spec_fields<RecordSpec<T>>(); }

namespace detail {

template <class Spec>
constexpr std::size_t field_count() { return std::remove_cvref_t<decltype(spec_fields<Spec>())>::size; }

template <class Spec>
constexpr Unknown unknown_rule() {
  if constexpr (requires { Spec::unknown; }) return Spec::unknown;
  else return Unknown::Refuse;
}

template <class Spec, std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> field_names(std::index_sequence<I...>) {
  return {field_at<I>(spec_fields<Spec>()).name...};
}

}  // namespace detail

template <class T>
constexpr auto record_field_names() {
  using Spec = RecordSpec<T>;
  return detail::field_names<Spec>(std::make_index_sequence<detail::field_count<Spec>()>{});
}

// Whether the record has a field of that name.
template <class T>
constexpr bool record_has_field(std::string_view name) {
  for (std::string_view field : record_field_names<T>()) {
    if (field == name) return true;
  }
  return false;
}

namespace detail {

template <class... A, class... B>
constexpr Fields<A..., B...> concat_fields(const Fields<A...>& a, const Fields<B...>& b) {
  return apply_fields(
      [&](const A&... x) { return apply_fields([&](const B&... y) { return Fields<A..., B...>(x..., y...); }, b); }, a);
}
template <class First, class... Rest>
constexpr auto concat_fields(const First& first, const Rest&... rest) {
  if constexpr (sizeof...(Rest) == 0) return first;
  else return concat_fields(first, concat_fields(rest...));
}

// Whether the spec Rules lists the members of P that P's own spec lists, in the same order
// (under the same names): the same members, other rules.
template <class Rules, class P>
constexpr bool same_members() {
  if constexpr (std::is_same_v<Rules, RecordSpec<P>>) {
    return true;
  } else {
    const auto& own = spec_fields<RecordSpec<P>>();
    const auto& other = spec_fields<Rules>();
    if constexpr (field_count<Rules>() != field_count<RecordSpec<P>>()) {
      return false;
    } else {
      return [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto same = [](const auto& a, const auto& b) {
          if constexpr (std::is_same_v<decltype(a.member), decltype(b.member)>) {
            return a.member == b.member && a.name == b.name;
          } else {
            return false;
          }
        };
        return (same(field_at<I>(own), field_at<I>(other)) && ...);
      }(std::make_index_sequence<field_count<Rules>()>{});
    }
  }
}

// The positions [begin, end) of P's fields that a Flat entry splices.
template <class T, class P, class Rules>
constexpr std::pair<std::size_t, std::size_t> flat_range(const Flat<T, P, Rules>& f) {
  constexpr auto names = field_names<Rules>(std::make_index_sequence<field_count<Rules>()>{});
  if (f.first.empty()) return {0, names.size()};
  std::size_t begin = names.size(), end = names.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == f.first) begin = i;
    if (names[i] == f.last) end = i + 1;
  }
  return {begin, end};
}

// Entry I of a declared table: itself, or the fields a Flat entry splices.
template <class Spec, std::size_t I>
constexpr auto expand_entry() {
  constexpr const auto& e = field_at<I>(declared_fields<Spec>());
  using E = std::remove_cvref_t<decltype(e)>;
  if constexpr (!is_flat<E>) {
    return Fields<E>(e);
  } else {
    using T = typename E::Record;
    using P = typename E::Part;
    using Rules = typename E::PartRules;
    static_assert(same_members<Rules, P>(),
                  "the rules a flat entry names list the member record's members in its declaration order");
    constexpr const auto& inner = spec_fields<Rules>();
    constexpr auto range = flat_range(e);
    static_assert(range.first < range.second && range.second <= field_count<Rules>(),
                  "a flat part names a run of the member record's fields, first to last");
    return [&]<std::size_t... K>(std::index_sequence<K...>) {
      return Fields<Spliced<T, P, std::remove_cvref_t<decltype(field_at<range.first + K>(inner))>>...>(
          Spliced<T, P, std::remove_cvref_t<decltype(field_at<range.first + K>(inner))>>(
              field_at<range.first + K>(inner), e.member)...);
    }(std::make_index_sequence<range.second - range.first>{});
  }
}

// Whether the Flat entries of one member together splice each of its record's fields once.
template <class Spec>
constexpr bool flat_parts_cover() {
  const auto& table = declared_fields<Spec>();
  bool ok = true;
  auto check = [&](const auto& a) {
    using A = std::remove_cvref_t<decltype(a)>;
    if constexpr (is_flat<A>) {
      std::array<int, field_count<typename A::PartRules>()> uses{};
      auto count = [&](const auto& b) {
        if constexpr (std::is_same_v<A, std::remove_cvref_t<decltype(b)>>) {
          if (b.member != a.member) return;
          const auto [begin, end] = flat_range(b);
          for (std::size_t k = begin; k < end && k < uses.size(); ++k) ++uses[k];
        }
      };
      apply_fields([&](const auto&... b) { (count(b), ...); }, table);
      for (int u : uses) ok = ok && u == 1;
    }
  };
  apply_fields([&](const auto&... a) { (check(a), ...); }, table);
  return ok;
}

template <class Spec>
constexpr auto expand_fields() {
  static_assert(flat_parts_cover<Spec>(), "the parts of a flattened member splice each of its fields exactly once");
  constexpr std::size_t n = std::remove_cvref_t<decltype(declared_fields<Spec>())>::size;
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return concat_fields(expand_entry<Spec, I>()...);
  }(std::make_index_sequence<n>{});
}

}  // namespace detail

template <class T>
concept Record = requires { RecordSpec<T>::name; };

template <class T>
concept TaggedUnion = requires { UnionSpec<T>::tag; UnionSpec<T>::names; };

// ---------------------------------------------------------------------------------------
// Compiled declarations
//
// A record's field table and a union's name list are turned, once, into tables of plain
// function pointers (record_impl.hpp) over which the non-template readers and writers in
// record.cpp run. Every other unit sees only the declarations below and links against the
// one unit that compiled the tables: TC_JSON_RECORD_CODEC(T) / TC_JSON_UNION_CODEC(T) in
// the .cpp beside the declaration. A type whose macro is missing fails to link.

// One declared member, its type erased: the record is passed as void*.
struct MemberOps {
  std::string_view name;
  Presence presence = Presence::Required;
  Emit emit = Emit::Always;
  bool needs_element = false;
  Status<Error> (*read)(Source&, void*) = nullptr;
  Json (*value)(const void*) = nullptr;                 // null: the member has no writer
  void (*write)(CompactWriter&, const void*) = nullptr;  // null: the member has no writer
  void (*reset)(void*) = nullptr;                        // takes the default; null for required members
  bool (*empty)(const void*) = nullptr;                  // Emit::IfPresent only
};

struct RecordInfo {
  std::string_view name;
  const MemberOps* members;
  const std::string_view* names;  // the members' names, for refusals
  std::size_t count;
  Unknown unknown;
  bool writable;  // every member has a writer
};

// One variant of a union, the union passed as void*.
struct AlternativeOps {
  // Makes the variant the union's active one and reads it with its codec.
  Status<Error> (*read)(Source&, void*);
  // The active variant's record and its declaration.
  const void* (*get)(const void*);
  const RecordInfo& (*info)();
};

struct UnionInfo {
  std::string_view name;
  std::string_view tag;
  const std::string_view* names;
  std::size_t count;
  TagIndex index;
  const AlternativeOps* alternatives;
};

// The per-type entry points. Each type's tag declares a plain function that only the
// defining unit's macro defines.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-template-friend"
#endif
template <class T>
struct CodecOf {
  friend const RecordInfo& record_info(CodecOf);
  friend const UnionInfo& union_info(CodecOf);
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

template <class T>
const RecordInfo& record_info_of() { return record_info(CodecOf<T>{}); }
template <class T>
const UnionInfo& union_info_of() { return union_info(CodecOf<T>{}); }

namespace detail {

// Object or array form; `exact` demands one array element per member (otherwise trailing
// optional and defaulted members may be left off).
Status<Error> read_record(Source& s, void* out, const RecordInfo& info, bool exact);
Status<Error> read_record_members(Source& s, void* out, const RecordInfo& info);
Read<std::size_t> read_record_elements(Source& s, void* out, const RecordInfo& info);
Status<Error> read_record_exact_elements(Source& s, void* out, const RecordInfo& info);
void record_members_to_value(const void* in, const RecordInfo& info, Json& obj);
void record_write_members(CompactWriter& w, const void* in, const RecordInfo& info);

Read<std::size_t> read_union_tag(Source& s, const UnionInfo& info);
Status<Error> read_union(Source& s, void* out, const UnionInfo& info);
Json union_to_value(const void* in, std::size_t index, const UnionInfo& info);
void write_union(CompactWriter& w, const void* in, std::size_t index, const UnionInfo& info);

}  // namespace detail

// Reads the members of record T from an array already begun, in declaration order.
// Returns the number of values consumed.
template <class T>
Read<std::size_t> read_record_elements(Source& s, T& out) {
  return detail::read_record_elements(s, &out, record_info_of<T>());
}

// Reads the members of record T from an object already begun, up to its last member.
template <class T>
Status<Error> read_record_members(Source& s, T& out) {
  return detail::read_record_members(s, &out, record_info_of<T>());
}

template <class T>
Json record_to_value(const T& in, Json obj = Json::object()) {
  detail::record_members_to_value(&in, record_info_of<T>(), obj);
  return obj;
}

// Writes the members of T (no braces) in declaration order.
template <class T>
void record_write_members(CompactWriter& w, const T& in) {
  detail::record_write_members(w, &in, record_info_of<T>());
}

// Reads record T in object or array form by its declaration (what Codec<T> does; a codec
// that wraps the declared reading calls this).
template <Record T>
Status<Error> read_record(Source& s, T& out) {
  return detail::read_record(s, &out, record_info_of<T>(), false);
}

template <Record T>
struct Codec<T> {
  // Marks the codec a declaration gives (a hand-written codec of the same type lacks it).
  static constexpr bool declared = true;
  static Status<Error> read(Source& s, T& out) { return detail::read_record(s, &out, record_info_of<T>(), false); }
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

}  // namespace detail

// The union codec is a named template so that a codec with its own reading rules can still
// reach the union's (the tag reader, say).
template <class T>
struct UnionCodec {
  // The tag's variant index at the source's position (a string, or an index where the
  // union allows one).
  static Read<std::size_t> read_tag(Source& s) { return detail::read_union_tag(s, union_info_of<T>()); }
  static Status<Error> read(Source& s, T& out) { return detail::read_union(s, &out, union_info_of<T>()); }
  static Json to_value(const T& in) { return detail::union_to_value(&in, in.index(), union_info_of<T>()); }
  static void write(CompactWriter& w, const T& in) { detail::write_union(w, &in, in.index(), union_info_of<T>()); }
};

template <TaggedUnion T>
struct Codec<T> : UnionCodec<T> {
  static constexpr bool declared = true;
};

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
  static constexpr bool declared = true;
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
// Element steps

// The next element of a positional array being read, read with T's codec; nullopt when the
// array has no further element (the record reader then decides what that means).
template <class T>
Read<std::optional<T>> next_element_with_codec(Source& s) {
  TC_TRY_ASSIGN(bool more, s.next_element());
  if (!more) return std::optional<T>{};
  T out{};
  TC_TRY(Codec<T>::read(s, out));
  return std::optional<T>{std::move(out)};
}

// ---------------------------------------------------------------------------------------
// Entry points

// Reads T from a whole JSON document: nothing but whitespace may follow. Every refusal
// carries the reader's position.
namespace detail {
template <class T>
Status<Error> read_with_codec(Source& s, void* out) { return Codec<T>::read(s, *static_cast<T*>(out)); }
// Reads into `out` with `read` from a whole document (refusals positioned).
Status<Error> read_text_into(std::string_view text, NullWord null_word, unsigned max_depth, void* out,
                             Status<Error> (*read)(Source&, void*));
// Reads into `out` with `read` from a tree source over `tree`.
Status<Error> read_tree_into(const Json& tree, Family family, NullWord null_word, void* out,
                             Status<Error> (*read)(Source&, void*));
}  // namespace detail

template <class T>
Read<T> read_text(std::string_view text, NullWord null_word = NullWord::Null, unsigned max_depth = kDefaultMaxDepth) {
  T out{};
  TC_TRY(detail::read_text_into(text, null_word, max_depth, &out, &detail::read_with_codec<T>));
  return out;
}

// Reads T from buffered content or from a value; refusals carry no position.
template <class T>
Read<T> read_tree(const Json& tree, Family family, NullWord null_word = NullWord::Null) {
  T out{};
  TC_TRY(detail::read_tree_into(tree, family, null_word, &out, &detail::read_with_codec<T>));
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
