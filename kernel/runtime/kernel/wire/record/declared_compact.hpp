// The compact text of a declared record or tagged union written straight from its members:
// the same bytes as json::to_compact of the same object (members in declaration order, a
// union's tag first, the same emission rules), without the toolkit's type-erased member
// table and the compact writer's per-value bookkeeping.
//
// What the walk does not know how to write itself (a hand-written codec, a member with its
// own compact writer) goes through that codec's compact writer, into the same text, so the
// bytes cannot drift from the toolkit's.
//
// The walk is a template over every type it reaches: include this header only in the few
// units that write such a text, not in headers.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/float_text.hpp"
#include "json/record.hpp"
#include "json/record_impl.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/record/declared_canonical.hpp"

namespace tc::wire::declared {

// Compact output: a block on the stack draining into `text`; a codec the walk does not know
// writes straight into `text` once the block is drained.
class CompactOut {
 public:
  explicit CompactOut(std::string& text) : text_(text), block_(text) {}
  json::BlockOutput& block() { return block_; }
  // T through its own compact writer.
  template <class T, class Writer>
  void through(const T& v, Writer&& write) {
    block_.flush();
    json::CompactWriter w(text_);
    write(w, v);
  }

 private:
  std::string& text_;
  json::BlockOutput block_;
};

template <class T>
void write_compact(const T& v, CompactOut& out);

namespace detail {

// Member I of record R, when emitted, after its key.
template <class R, std::size_t I>
void write_compact_member(const R& rec, CompactOut& out, bool& first) {
  static constexpr const auto& field = json::field_at<I>(json::record_fields<R>());
  const auto& m = field.of(rec);
  if constexpr (field.emit != json::Emit::Never) {
    if constexpr (field.emit == json::Emit::IfPresent) {
      bool empty;
      if constexpr (field.has_empty_if) empty = field.empty_if(m);
      else empty = json::detail::is_empty_member(m);
      if (empty) return;
    }
    key(out.block(), first, field.name);
    if constexpr (field.has_writers) out.through(m, field.writer);
    else write_compact(m, out);
  }
}

// The members of record R in declaration order, as record_write_members writes them;
// `first` is false after a union's tag.
template <class R>
void write_compact_members(const R& rec, CompactOut& out, bool first) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (write_compact_member<R, I>(rec, out, first), ...);
  }(std::make_index_sequence<json::detail::field_count<json::RecordSpec<R>>()>{});
}

}  // namespace detail

// One value, as json::Codec<T>::write writes it.
template <class T>
void write_compact(const T& v, CompactOut& out) {
  json::BlockOutput& b = out.block();
  if constexpr (std::is_same_v<T, std::string>) {
    b.quoted(v);
  } else if constexpr (detail::IsBranded<T>::value) {
    b.quoted(v.text());
  } else if constexpr (std::is_same_v<T, bool>) {
    v ? b.append("true", 4) : b.append("false", 5);
  } else if constexpr (std::is_unsigned_v<T>) {
    b.u64(v);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    b.i64(v);
  } else if constexpr (std::is_same_v<T, double>) {
    if (!std::isfinite(v)) b.append("null", 4);
    else b.commit(json::write_compact_float(b.room(40), v));
  } else if constexpr (detail::IsOptional<T>::value) {
    if (!v) b.append("null", 4);
    else write_compact(*v, out);
  } else if constexpr (detail::IsVector<T>::value) {
    b.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) b.push_back(',');
      first = false;
      write_compact(e, out);
    }
    b.push_back(']');
  } else if constexpr (json::NameEnum<T> && detail::Declared<T>) {
    b.quoted(json::enum_name(v));
  } else if constexpr (json::Record<T> && detail::Declared<T>) {
    b.push_back('{');
    detail::write_compact_members(v, out, true);
    b.push_back('}');
  } else if constexpr (json::TaggedUnion<T> && detail::Declared<T>) {
    using Spec = json::UnionSpec<T>;
    b.push_back('{');
    b.quoted(Spec::tag);
    b.push_back(':');
    b.quoted(Spec::names[v.index()]);
    std::visit([&]<class A>(const A& alt) { detail::write_compact_members(alt, out, false); },
               static_cast<const typename T::variant&>(v));
    b.push_back('}');
  } else {
    out.through(v, [](json::CompactWriter& w, const T& x) { json::Codec<T>::write(w, x); });
  }
}

// The compact text of v, as json::to_compact(v) gives it.
template <class T>
std::string to_compact(const T& v) {
  json::ScratchText scratch;
  {
    CompactOut out(scratch.text());
    write_compact(v, out);
  }
  return std::string(scratch.text());
}

}  // namespace tc::wire::declared
