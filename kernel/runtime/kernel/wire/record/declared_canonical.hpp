// The canonical text of a declared record or tagged union written straight from its
// members, without building its value tree: the same bytes, in the same order, with the
// same refusals as write_canonical_json over json::to_value of the same object.
//
// The members come from the record's field table in ascending key order (sorted once, at
// compile time); a union's tag takes its place among its variant's members. A member is
// left out under the same emission rules the value writer follows. What the walk does not
// know how to write itself (a hand-written codec, a member with its own value writer)
// goes through that codec's value and the canonical value writer, so the bytes cannot
// drift from the value path. Every value checks the nesting bound first, as the value
// writer does, so the first refusal met in key order is the one the value path reports.
//
// The walk is a template over every type it reaches: include this header only in the few
// units that write such a text, not in headers.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/record_impl.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"

namespace tc::wire {
class ContentDigest;
}  // namespace tc::wire

namespace tc::wire::declared {

using Out = json::BlockOutput;
using Written = Status<RecordChainError>;

template <class T>
Written write_value(const T& v, std::uint64_t depth, Out& out);
template <json::TaggedUnion T>
Written write_union(const T& v, std::uint64_t depth, Out& out);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsBranded : std::false_type {};
template <class Tag>
struct IsBranded<Branded<Tag>> : std::true_type {};

// The codec of a record or union as the toolkit declares it (not a hand-written one).
template <class T>
concept Declared = requires { json::Codec<T>::declared; };

// The positions of `names` in ascending byte order.
template <std::size_t N>
constexpr std::array<std::size_t, N> ascending(const std::array<std::string_view, N>& names) {
  std::array<std::size_t, N> order{};
  for (std::size_t i = 0; i < N; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  return order;
}

// A record's field names, and after them the tag of union U (none for U = void).
template <class R, class U>
constexpr auto names_of() {
  constexpr std::size_t n = json::detail::field_count<json::RecordSpec<R>>();
  constexpr auto fields = json::record_field_names<R>();
  if constexpr (std::is_void_v<U>) {
    return fields;
  } else {
    std::array<std::string_view, n + 1> names{};
    for (std::size_t i = 0; i < n; ++i) names[i] = fields[i];
    names[n] = json::UnionSpec<U>::tag;
    return names;
  }
}

// Whether a variant declares a member under its union's tag (the value writer would then
// keep the member only).
template <class R, class U>
constexpr bool shadows_tag() {
  if constexpr (std::is_void_v<U>) {
    return false;
  } else {
    return json::record_has_field<R>(json::UnionSpec<U>::tag);
  }
}

inline void key(Out& out, bool& first, std::string_view name) {
  if (!first) out.push_back(',');
  first = false;
  out.quoted(name);
  out.push_back(':');
}

// Member I of record R, when emitted and not the member left out; its value at `depth`.
template <class R, std::size_t I>
Written write_member(const R& rec, std::string_view left_out, std::uint64_t depth, Out& out, bool& first) {
  static constexpr const auto& field = json::field_at<I>(json::record_fields<R>());
  const auto& m = field.of(rec);
  if constexpr (field.emit == json::Emit::Never) {
    return Ok{};
  } else {
    if (field.name == left_out) return Ok{};
    if constexpr (field.emit == json::Emit::IfPresent) {
      bool empty;
      if constexpr (field.has_empty_if) empty = field.empty_if(m);
      else empty = json::detail::is_empty_member(m);
      if (empty) return Ok{};
    }
    key(out, first, field.name);
    if constexpr (field.has_writers) return write_canonical_json(field.valuer(m), depth, out);
    else return write_value(m, depth, out);
  }
}

// A union's tag, named through the member index so that a record's walk (U = void), which
// never reaches it, does not name it either.
template <class U, std::size_t>
inline constexpr std::string_view union_tag = json::UnionSpec<U>::tag;

// The members of record R in key order, at `depth`, but the one named `left_out`; for a
// variant of union U, its tag (naming `variant`) among them.
template <class R, class U>
Written write_members(const R& rec, std::string_view variant, std::uint64_t depth, Out& out,
                      std::string_view left_out = {}) {
  static_assert(!shadows_tag<R, U>(), "a variant's members do not reuse its union's tag");
  static constexpr std::size_t n = json::detail::field_count<json::RecordSpec<R>>();
  static constexpr auto order = ascending(names_of<R, U>());
  bool first = true;
  Written result = Ok{};
  auto one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
    if constexpr (I == n) {
      key(out, first, union_tag<U, I>);
      if (depth > kCanonicalMaxDepth) result = write_canonical_json(json::Json(), depth, out);
      else out.quoted(variant);
    } else {
      result = write_member<R, I>(rec, left_out, depth, out, first);
    }
    return static_cast<bool>(result);
  };
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (one(std::integral_constant<std::size_t, order[K]>{}) && ...);
  }(std::make_index_sequence<order.size()>{});
  return result;
}

}  // namespace detail

// One value at `depth` (the top-level value is at depth 1), as json::to_value of it would
// be written by write_canonical_json.
template <class T>
Written write_value(const T& v, std::uint64_t depth, Out& out) {
  // A refusal of the nesting bound, with the value writer's own text.
  if (depth > kCanonicalMaxDepth) return write_canonical_json(json::Json(), depth, out);
  if constexpr (std::is_same_v<T, std::string>) {
    out.quoted(v);
  } else if constexpr (detail::IsBranded<T>::value || std::is_same_v<T, ContentDigest>) {
    // A digest's value is its text as a JSON string: written without building that value.
    out.quoted(v.text());
  } else if constexpr (std::is_same_v<T, bool>) {
    v ? out.append("true", 4) : out.append("false", 5);
  } else if constexpr (std::is_arithmetic_v<T>) {
    // Numbers through their value, for the range and finiteness refusals.
    return write_canonical_json(json::Codec<T>::to_value(v), depth, out);
  } else if constexpr (std::is_same_v<T, json::Json>) {
    return write_canonical_json(v, depth, out);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (!v) out.append("null", 4);
    else return write_value(*v, depth, out);
  } else if constexpr (detail::IsVector<T>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      TC_TRY(write_value(e, depth + 1, out));
    }
    out.push_back(']');
  } else if constexpr (json::NameEnum<T> && detail::Declared<T>) {
    out.quoted(json::enum_name(v));
  } else if constexpr (json::Record<T> && detail::Declared<T>) {
    out.push_back('{');
    TC_TRY((detail::write_members<T, void>(v, {}, depth + 1, out)));
    out.push_back('}');
  } else if constexpr (json::TaggedUnion<T> && detail::Declared<T>) {
    return write_union(v, depth, out);
  } else {
    return write_canonical_json(json::Codec<T>::to_value(v), depth, out);
  }
  return Ok{};
}

// Record R as its declared value writes it, without the member named `left_out` (a record
// whose digest covers every member but the digest itself).
template <json::Record R>
Written write_record_without(const R& v, std::string_view left_out, std::uint64_t depth, Out& out) {
  if (depth > kCanonicalMaxDepth) return write_canonical_json(json::Json(), depth, out);
  out.push_back('{');
  TC_TRY((detail::write_members<R, void>(v, {}, depth + 1, out, left_out)));
  out.push_back('}');
  return Ok{};
}

// A tagged union as its declared union codec writes its value: the tag among the active
// variant's members (also for a union whose own codec is hand-written).
template <json::TaggedUnion T>
Written write_union(const T& v, std::uint64_t depth, Out& out) {
  if (depth > kCanonicalMaxDepth) return write_canonical_json(json::Json(), depth, out);
  using Spec = json::UnionSpec<T>;
  out.push_back('{');
  Written result = std::visit(
      [&]<class A>(const A& alt) {
        return detail::write_members<A, T>(alt, Spec::names[v.index()], depth + 1, out);
      },
      static_cast<const typename T::variant&>(v));
  TC_TRY(std::move(result));
  out.push_back('}');
  return Ok{};
}

}  // namespace tc::wire::declared
