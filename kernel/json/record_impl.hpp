// The compiled form of record and union declarations: include this in the one .cpp that
// instantiates a type's codec (beside the type's declaration), then name the type once at
// global scope:
//
//   TC_JSON_RECORD_CODEC(tc::Task)
//   TC_JSON_UNION_CODEC(tc::Command)
//
// A record becomes a table with one entry per declared member: its name, its presence and
// emission rules, and small functions that read, write, default or test that one member
// of a record passed as void*. A union becomes a table with one entry per variant. The
// loops over these tables are plain functions in record.cpp, compiled once for all types;
// what a type costs is one short function per member and operation.
//
// The members' own codecs are reached through Codec<M>: a scalar's is inline, a nested
// record's or union's is a call into the unit that instantiated it, so including this file
// never compiles a codec a second time.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/record.hpp"

namespace tc::json::detail {

template <class M>
bool is_empty_member(const M& v) {
  if constexpr (requires { v.has_value(); }) return !v.has_value();
  else if constexpr (std::is_same_v<M, bool>) return !v;
  else if constexpr (requires { v.empty(); }) return v.empty();
  else return false;
}

// The operations on member I of record T. The record arrives as void*; the field's member
// pointer may name a base of T (a record that reuses another's field table), or the field
// may be one of a flattened member record's (reached through that member).
template <class T, std::size_t I>
struct MemberThunks {
  static constexpr const auto& field = field_at<I>(record_fields<T>());
  using F = std::remove_cvref_t<decltype(field)>;
  using M = typename F::Member;

  static M& member(void* rec) { return field.of(*static_cast<T*>(rec)); }
  static const M& member(const void* rec) { return field.of(*static_cast<const T*>(rec)); }

  static Status<Error> read(Source& s, void* rec) {
    // A member with its own reader needs no codec of its type.
    if constexpr (field.has_reader) return field.reader(s, member(rec));
    else return Codec<M>::read(s, member(rec));
  }
  static Json value(const void* rec) {
    if constexpr (field.has_writers) return field.valuer(member(rec));
    else return Codec<M>::to_value(member(rec));
  }
  static void write(CompactWriter& w, const void* rec) {
    if constexpr (field.has_writers) field.writer(w, member(rec));
    else Codec<M>::write(w, member(rec));
  }
  static void reset(void* rec) {
    if constexpr (field.has_default) member(rec) = field.make_default();
    else member(rec) = M{};
  }
  static bool empty(const void* rec) {
    if constexpr (field.has_empty_if) return field.empty_if(member(rec));
    else return is_empty_member(member(rec));
  }

  static constexpr bool has_value = field.has_writers || requires(const M& m) { Codec<M>::to_value(m); };
  static constexpr bool has_write =
      field.has_writers || requires(CompactWriter& w, const M& m) { Codec<M>::write(w, m); };

  static constexpr MemberOps ops() {
    MemberOps o;
    o.name = field.name;
    o.presence = field.presence;
    o.emit = field.emit;
    o.needs_element = field.needs_element;
    o.read = &read;
    if constexpr (has_value && has_write) {
      o.value = &value;
      o.write = &write;
    }
    if constexpr (field.presence != Presence::Required) o.reset = &reset;
    if constexpr (field.emit == Emit::IfPresent) o.empty = &empty;
    return o;
  }
};

template <class T, std::size_t... I>
constexpr std::array<MemberOps, sizeof...(I)> member_table(std::index_sequence<I...>) {
  return {MemberThunks<T, I>::ops()...};
}

// Whether every member has a value writer and a compact writer, from the members' types
// (not by comparing the table's function addresses, which sanitizer builds cannot fold).
template <class T, std::size_t... I>
constexpr bool all_members_writable(std::index_sequence<I...>) {
  return ((MemberThunks<T, I>::has_value && MemberThunks<T, I>::has_write) && ...);
}

template <class T>
struct RecordTable {
  using Spec = RecordSpec<T>;
  static constexpr std::size_t count = field_count<Spec>();
  static constexpr std::array<MemberOps, count> members = member_table<T>(std::make_index_sequence<count>{});
  static constexpr std::array<std::string_view, count> names = record_field_names<T>();
  static constexpr bool writable() { return all_members_writable<T>(std::make_index_sequence<count>{}); }
  static constexpr RecordInfo info{Spec::name, members.data(), names.data(), count, unknown_rule<Spec>(), writable()};
};

// The operations on variant I of union T.
template <class T, std::size_t I>
struct AlternativeThunks {
  using V = typename T::variant;
  using A = std::variant_alternative_t<I, V>;

  static Status<Error> read(Source& s, void* u) {
    A& alt = static_cast<V*>(static_cast<T*>(u))->template emplace<I>();
    return Codec<A>::read(s, alt);
  }
  static const void* get(const void* u) { return std::get_if<I>(static_cast<const V*>(static_cast<const T*>(u))); }
  static const RecordInfo& info() { return record_info_of<A>(); }

  static constexpr AlternativeOps ops() { return {&read, &get, &info}; }
};

template <class T, std::size_t... I>
constexpr std::array<AlternativeOps, sizeof...(I)> alternative_table(std::index_sequence<I...>) {
  return {AlternativeThunks<T, I>::ops()...};
}

template <class T>
struct UnionTable {
  using Spec = UnionSpec<T>;
  static constexpr std::size_t count = std::variant_size_v<typename T::variant>;
  static_assert(Spec::names.size() == count, "a union names each of its variants");
  static constexpr std::array<AlternativeOps, count> alternatives =
      alternative_table<T>(std::make_index_sequence<count>{});
  static constexpr std::array<std::string_view, count> names = Spec::names;
  static constexpr UnionInfo info{Spec::name,   Spec::tag, names.data(), count, tag_index_rule<T>(),
                                  alternatives.data()};
};

}  // namespace tc::json::detail

// Instantiates the codec of record T (at global scope, in the .cpp beside its declaration).
#define TC_JSON_RECORD_CODEC(...)                                                          \
  namespace tc::json {                                                                     \
  const RecordInfo& record_info(CodecOf<__VA_ARGS__>) { return detail::RecordTable<__VA_ARGS__>::info; } \
  }

// Instantiates the codec of tagged union T (at global scope, in the .cpp beside its
// declaration); each variant record has its own TC_JSON_RECORD_CODEC.
#define TC_JSON_UNION_CODEC(...)                                                          \
  namespace tc::json {                                                                    \
  const UnionInfo& union_info(CodecOf<__VA_ARGS__>) { return detail::UnionTable<__VA_ARGS__>::info; } \
  }
