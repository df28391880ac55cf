/*
 * Reads typed values from a Source, which is either text through a TextReader and TextSource or a
 * Json tree through a TreeSource, and writes records and tagged unions back out. Each scalar codec
 * peeks the next type, refuses a mismatch through unexpected_here and then takes the scalar.
 * Records are read from an object by member name or from an array by position, and members that
 * got no value are then reset to their defaults. Errors raised inside a container go through
 * fail_in_container, and the others go through fix, so each carries a position. A tagged union
 * buffers every member except the tag into a Json tree, which lets the tag appear anywhere, and
 * then reads the chosen variant from a TreeSource over that tree.
 */
#include "json/record.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string>

namespace tc::json {

// Names a container as "sequence" or "map" without consuming it, but a scalar is taken so its
// value can be described with the source's null word. A failing peek returns that peek's own error
// instead.
Error unexpected_here(Source& s, std::string_view expecting) {
  auto t = s.peek();
  if (!t) return std::move(t).error();
  switch (*t) {
    case Type::Array: return s.fix(invalid_type("sequence", expecting));
    case Type::Object: return s.fix(invalid_type("map", expecting));
    default: return s.fix(invalid_type(describe(s.take_scalar(), s.null_word), expecting));
  }
}

// A string tag must equal one of the names exactly. An unsigned tag is accepted only when
// allow_index is set and it is below names.size(): with three names, 2 picks the third and 3 is
// refused with the index range. Any other tag is refused as the wrong type. These errors carry no
// position, so callers fix them.
Read<std::size_t> identify_variant(const Json& tag, std::span<const std::string_view> names, bool allow_index,
                                   NullWord null_word) {
  if (tag.is_string()) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == tag.as_string()) return i;
    return Err{unknown_variant(tag.as_string(), names)};
  }
  if (allow_index && tag.is_u64()) {
    if (tag.as_u64() < names.size()) return static_cast<std::size_t>(tag.as_u64());
    return Err{invalid_value(describe_u64(tag.as_u64()), variant_index_range(names.size()))};
  }
  return Err{invalid_type(describe(tag, null_word), "variant identifier")};
}

// With max 255, an input of 300 is refused as an invalid value. A signed input such as -1 is
// refused the same way rather than as the wrong type, because its value is still described.
Read<std::uint64_t> read_unsigned(Source& s, std::uint64_t max, std::string_view expecting) {
  TC_TRY_ASSIGN(Type t, s.peek());
  if (t == Type::U64) {
    std::uint64_t n = s.take_scalar().as_u64();
    if (n > max) return Err{s.fix(invalid_value(describe_u64(n), expecting))};
    return n;
  }
  if (t == Type::I64) return Err{s.fix(invalid_value(describe_i64(s.take_scalar().as_i64()), expecting))};
  return Err{unexpected_here(s, expecting)};
}

// The sequence reader is type-erased through out and the two callbacks. out is cleared only after
// the array has opened, so input that is not an array leaves it untouched. The count of elements
// read is handed to end_array.
Status<Error> detail::read_sequence(Source& s, void* out, void (*clear)(void*),
                                    Status<Error> (*read_one)(Source&, void*)) {
  TC_TRY_ASSIGN(Type t, s.peek());
  if (t != Type::Array) return Err{unexpected_here(s, "a sequence")};
  TC_TRY(s.begin_array());
  clear(out);
  std::size_t count = 0;
  for (;;) {
    auto more = s.next_element();
    if (!more) return Err{s.fail_in_container(std::move(more).error(), false)};
    if (!*more) break;
    if (auto r = read_one(s, out); !r) return Err{s.fail_in_container(std::move(r).error(), false)};
    ++count;
  }
  if (auto r = s.end_array(count); !r) return Err{s.fix(std::move(r).error())};
  return Ok{};
}

// end_document runs only after a successful read, so trailing characters are refused only for a
// value that parsed. A failed read is positioned by the reader.
Status<Error> detail::read_text_into(std::string_view text, NullWord null_word, unsigned max_depth, void* out,
                                     Status<Error> (*read)(Source&, void*)) {
  TextReader reader(text, max_depth);
  TextSource src(reader);
  src.null_word = null_word;
  if (auto r = read(src, out); !r) return Err{reader.fix(std::move(r).error())};
  return reader.end_document();
}

// A tree has no text position to add and nothing can trail it, so the result is returned
// unchanged.
Status<Error> detail::read_tree_into(const Json& tree, Family family, NullWord null_word, void* out,
                                     Status<Error> (*read)(Source&, void*)) {
  TreeSource src(tree, family);
  src.null_word = null_word;
  return read(src, out);
}

Status<Error> Codec<bool>::read(Source& s, bool& out) {
  TC_TRY_ASSIGN(Type t, s.peek());
  if (t != Type::Bool) return Err{unexpected_here(s, expecting)};
  out = s.take_scalar().as_bool();
  return Ok{};
}

// A U64 above INT64_MAX, such as 9223372036854775808, is refused rather than wrapped to a negative
// value.
Status<Error> Codec<std::int64_t>::read(Source& s, std::int64_t& out) {
  TC_TRY_ASSIGN(Type t, s.peek());
  if (t == Type::I64) {
    out = s.take_scalar().as_i64();
    return Ok{};
  }
  if (t == Type::U64) {
    std::uint64_t n = s.take_scalar().as_u64();
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return Err{s.fix(invalid_value(describe_u64(n), expecting))};
    out = static_cast<std::int64_t>(n);
    return Ok{};
  }
  return Err{unexpected_here(s, expecting)};
}

Status<Error> Codec<double>::read(Source& s, double& out) {
  TC_TRY_ASSIGN(Type t, s.peek());
  if (t == Type::U64 || t == Type::I64 || t == Type::F64) {
    out = s.take_scalar().number_as_f64();
    // The comparison is true for -0.0 as well, so this assignment turns -0.0 into +0.0 while
    // canonical numbers are active.
    if (out == 0 && CanonicalNumbers::active()) out = 0;  // -0.0 reads back from canonical text as 0
    return Ok{};
  }
  return Err{unexpected_here(s, expecting)};
}

Status<Error> Codec<std::string>::read(Source& s, std::string& out) {
  TC_TRY_ASSIGN(Type t, s.peek());
  if (t != Type::String) return Err{unexpected_here(s, expecting)};
  out.assign(s.take_string());
  return Ok{};
}

// ---------------------------------------------------------------------------------------
// Records

namespace detail {

namespace {

// Both writers read members through this check, so a record whose info is not writable is never
// written.
const MemberOps* writable_members(const RecordInfo& info) {
  TC_INVARIANT(info.writable, "a record written through the toolkit declares a writer for each member");
  return info.members;
}

// The position of `key` among `names`, or names.size(): lengths are compared first, so at
// most the names of the key's length have their bytes compared.
std::size_t find_name(std::span<const std::string_view> names, std::string_view key) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i].size() == key.size() && std::memcmp(names[i].data(), key.data(), key.size()) == 0) return i;
  return names.size();
}

// IfPresent defers to the member's own empty check. The last return covers an Emit value outside
// the listed cases.
bool emitted(const MemberOps& m, const void* in) {
  switch (m.emit) {
    case Emit::Never: return false;
    case Emit::Always: return true;
    case Emit::IfPresent: return !m.empty(in);
  }
  return true;
}

}  // namespace

Status<Error> read_record_members(Source& s, void* out, const RecordInfo& info) {
  const std::span<const std::string_view> names(info.names, info.count);
  // Records have a few dozen members at most.
  constexpr std::size_t kMaxMembers = 64;
  TC_INVARIANT(info.count <= kMaxMembers, "a record declares at most 64 members");
  // The seen flags start false and are indexed like names, which is why count is limited to 64.
  std::array<bool, kMaxMembers> seen{};
  for (;;) {
    TC_TRY_ASSIGN(std::optional<std::string_view> key, s.next_key());
    if (!key) break;
    const std::size_t idx = find_name(names, *key);
    // An unknown key is either skipped as a whole value or refused, and the refusal lists the
    // known names.
    if (idx == info.count) {
      if (info.unknown == Unknown::Skip) {
        TC_TRY(s.skip());
        continue;
      }
      return Err{unknown_field(*key, names)};
    }
    // A repeated key is refused before its second value is read. seen is set only after a
    // successful read.
    if (seen[idx]) return Err{duplicate_field(names[idx])};
    TC_TRY(info.members[idx].read(s, out));
    seen[idx] = true;
  }
  // The first absent required member in declaration order is refused; absent optional and
  // defaulted members before it take their defaults.
  for (std::size_t i = 0; i < info.count; ++i) {
    if (seen[i]) continue;
    const MemberOps& m = info.members[i];
    if (m.presence == Presence::Required) return Err{missing_field(m.name)};
    // A missing member that is not required gets its default here.
    m.reset(out);
  }
  return Ok{};
}

Read<std::size_t> read_record_elements(Source& s, void* out, const RecordInfo& info) {
  // Members past the values given take their defaults; a short array is refused with the
  // position, counted from 0, of the first member that needs a value and has none (which can
  // exceed the array's length: members that may be left off can come before it).
  std::size_t consumed = 0;
  // The flag latches: once next_element reports the end, it is not called again for the remaining
  // members.
  bool exhausted = false;
  for (std::size_t i = 0; i < info.count; ++i) {
    const MemberOps& m = info.members[i];
    if (!exhausted) {
      TC_TRY_ASSIGN(bool more, s.next_element());
      exhausted = !more;
    }
    if (exhausted) {
      // With members x (required) and y (optional), the input [1] reads x, resets y and returns
      // consumed = 1. If y needed an element, the same input would be refused with position 1.
      if (m.presence == Presence::Required || m.needs_element)
        return Err{invalid_length(i, struct_with_elements(info.name, info.count))};
      m.reset(out);
      continue;
    }
    TC_TRY(m.read(s, out));
    ++consumed;
  }
  return consumed;
}

// Every member needs an element, so a short array is refused at the first missing index. Any extra
// elements are left for end_array.
Status<Error> read_record_exact_elements(Source& s, void* out, const RecordInfo& info) {
  for (std::size_t i = 0; i < info.count; ++i) {
    TC_TRY_ASSIGN(bool more, s.next_element());
    if (!more) return Err{invalid_length(i, struct_with_elements(info.name, info.count))};
    TC_TRY(info.members[i].read(s, out));
  }
  return Ok{};
}

Status<Error> read_record(Source& s, void* out, const RecordInfo& info, bool exact) {
  TC_TRY_ASSIGN(Type t, s.peek());
  if (t == Type::Array) {
    TC_TRY(s.begin_array());
    // The exact path reads exactly count elements, so count is the value handed to end_array
    // unless the lenient path reports fewer.
    std::size_t consumed = info.count;
    if (exact) {
      if (auto r = read_record_exact_elements(s, out, info); !r) return Err{s.fail_in_container(std::move(r).error(), false)};
    } else {
      auto n = read_record_elements(s, out, info);
      if (!n) return Err{s.fail_in_container(std::move(n).error(), false)};
      consumed = *n;
    }
    if (auto r = s.end_array(consumed); !r) return Err{s.fix(std::move(r).error())};
    return Ok{};
  }
  if (t == Type::Object) {
    TC_TRY(s.begin_object());
    if (auto r = read_record_members(s, out, info); !r) return Err{s.fail_in_container(std::move(r).error(), true)};
    if (auto r = s.end_object(); !r) return Err{s.fix(std::move(r).error())};
    return Ok{};
  }
  return Err{unexpected_here(s, struct_expecting(info.name))};
}

void record_members_to_value(const void* in, const RecordInfo& info, Json& obj) {
  // Members are declared in any order: appended, then put in key order once (inserting
  // each at its place would shift the ones after it every time).
  const MemberOps* members = writable_members(info);
  Object& out = obj.as_object();
  out.reserve(out.size() + info.count);
  for (std::size_t i = 0; i < info.count; ++i) {
    const MemberOps& m = members[i];
    // m.value builds each emitted member's Json. The key is copied because the Object owns its
    // keys.
    if (emitted(m, in)) out.push_back(Member{std::string(m.name), m.value(in)});
  }
  normalize_members(out);
}

// Members are written in declaration order and, unlike record_members_to_value, are not sorted.
void record_write_members(CompactWriter& w, const void* in, const RecordInfo& info) {
  const MemberOps* members = writable_members(info);
  for (std::size_t i = 0; i < info.count; ++i) {
    const MemberOps& m = members[i];
    if (!emitted(m, in)) continue;
    w.key(m.name);
    m.write(w, in);
  }
}

// ---------------------------------------------------------------------------------------
// Tagged unions

Read<std::size_t> read_union_tag(Source& s, const UnionInfo& info) {
  TC_TRY_ASSIGN(Type t, s.peek());
  // A container can never be a tag.
  if (t == Type::Array || t == Type::Object) return Err{unexpected_here(s, "variant identifier")};
  if (t == Type::String) {
    // Matched as a view of the source's text.
    const std::string_view name = s.take_string();
    for (std::size_t i = 0; i < info.count; ++i)
      if (info.names[i] == name) return i;
    return Err{s.fix(unknown_variant(name, std::span<const std::string_view>(info.names, info.count)))};
  }
  Json tag = s.take_scalar();
  // Indices are allowed always under Allowed, and under ExceptValue from any source whose family
  // is not Value.
  const bool allow_index =
      info.index == TagIndex::Allowed || (info.index == TagIndex::ExceptValue && s.family() != Family::Value);
  auto idx = identify_variant(tag, std::span<const std::string_view>(info.names, info.count), allow_index, s.null_word);
  if (!idx) return Err{s.fix(std::move(idx).error())};
  return *idx;
}

namespace {

// Reads variant `idx` from a tree holding its members (object) or values (array).
Status<Error> read_variant_from(const Json& rest, Family family, NullWord nw, std::size_t idx, void* out,
                                const UnionInfo& info) {
  // The variant is read from a fresh TreeSource over the buffered members. Its errors are returned
  // without the outer source's position.
  TreeSource src(rest, family);
  src.null_word = nw;
  return info.alternatives[idx].read(src, out);
}

Status<Error> read_union_object(Source& s, std::optional<std::size_t>& idx, Json& rest, const UnionInfo& info) {
  for (;;) {
    TC_TRY_ASSIGN(std::optional<std::string_view> key, s.next_key());
    if (!key) break;
    // The tag may come before, between or after the other members. A second tag is refused even if
    // it names the same variant.
    if (*key == info.tag) {
      if (idx) return Err{duplicate_field(info.tag)};
      TC_TRY_ASSIGN(idx, read_union_tag(s, info));
      continue;
    }
    // The key is copied before take_content reads on past it.
    std::string name(*key);
    TC_TRY_ASSIGN(Json v, s.take_content());
    rest.push_member(std::move(name), std::move(v));
  }
  // Success guarantees idx is set, which read_union relies on when it dereferences it.
  if (!idx) return Err{missing_field(info.tag)};
  return Ok{};
}

Status<Error> read_union_array(Source& s, std::optional<std::size_t>& idx, Json& rest, const UnionInfo& info) {
  TC_TRY_ASSIGN(bool more, s.next_element());
  // The first element must be the tag, so an empty array is refused as missing the tag. The
  // remaining elements are buffered in order.
  if (!more) return Err{missing_field(info.tag)};
  TC_TRY_ASSIGN(idx, read_union_tag(s, info));
  for (;;) {
    TC_TRY_ASSIGN(bool next, s.next_element());
    if (!next) break;
    TC_TRY_ASSIGN(Json v, s.take_content());
    rest.push(std::move(v));
  }
  return Ok{};
}

}  // namespace

Status<Error> read_union(Source& s, void* out, const UnionInfo& info) {
  TC_TRY_ASSIGN(Type t, s.peek());
  // The variant's members are read from buffered content, except from a value, whose own
  // family rules hold.
  const Family rest_family = s.family() == Family::Value ? Family::Value : Family::Content;
  if (t == Type::Object) {
    TC_TRY(s.begin_object());
    std::optional<std::size_t> idx;
    Json rest = Json::object();
    if (auto r = read_union_object(s, idx, rest, info); !r) return Err{s.fail_in_container(std::move(r).error(), true)};
    TC_TRY(s.end_object());
    return read_variant_from(rest, rest_family, s.null_word, *idx, out, info);
  }
  if (t == Type::Array) {
    TC_TRY(s.begin_array());
    std::optional<std::size_t> idx;
    Json rest = Json::array();
    if (auto r = read_union_array(s, idx, rest, info); !r) return Err{s.fail_in_container(std::move(r).error(), false)};
    // The expected length is the number of buffered elements plus one for the tag.
    TC_TRY(s.end_array(rest.as_array().size() + 1));
    return read_variant_from(rest, rest_family, s.null_word, *idx, out, info);
  }
  return Err{unexpected_here(s, "internally tagged enum " + std::string(info.name))};
}

// The tag is set first, then the alternative's members are appended. normalize_members inside
// record_members_to_value then orders the whole object, tag included.
Json union_to_value(const void* in, std::size_t index, const UnionInfo& info) {
  TC_INVARIANT(index < info.count, "a union holds one of its declared variants");
  const AlternativeOps& alt = info.alternatives[index];
  Json obj = Json::object();
  obj.set(std::string(info.tag), Json(info.names[index]));
  record_members_to_value(alt.get(in), alt.info(), obj);
  return obj;
}

void write_union(CompactWriter& w, const void* in, std::size_t index, const UnionInfo& info) {
  TC_INVARIANT(index < info.count, "a union holds one of its declared variants");
  const AlternativeOps& alt = info.alternatives[index];
  // The tag is written as the first member, ahead of the alternative's members in declaration
  // order.
  w.begin_object();
  w.key(info.tag);
  w.string(info.names[index]);
  record_write_members(w, alt.get(in), alt.info());
  w.end_object();
}

}  // namespace detail

// Accepts either a string naming a variant or a one-member object whose key names it. The object's
// value must be null, or an empty object where the family allows one: always for Content, for Text
// unless null_only_in_text is set, and never otherwise. For example, {"A":{}} read from text with
// null_only_in_text false yields A's index.
Read<std::size_t> read_enum_word(Source& s, std::span<const std::string_view> names, bool null_only_in_text) {
  TC_TRY_ASSIGN(Type t, s.peek());
  if (t == Type::String) {
    const std::string_view word = s.take_string();
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == word) return i;
    return Err{s.fix(unknown_variant(word, names))};
  }
  if (t != Type::Object) return Err{unexpected_here(s, "string or map")};
  // The one-member object is judged whole, as buffered content.
  TC_TRY_ASSIGN(Json obj, s.family() == Family::Value ? s.take_value() : s.take_content());
  const Object& members = obj.as_object();
  if (members.size() != 1) return Err{s.fix(invalid_value("map", "map with a single key"))};
  // Indices are never allowed here, so the key must match a name exactly.
  auto idx = identify_variant(Json(members[0].key), names, false, s.null_word);
  if (!idx) return Err{s.fix(std::move(idx).error())};
  const Json& v = members[0].value;
  const bool empty_object = v.is_object() && v.as_object().empty();
  const bool empty_object_taken =
      s.family() == Family::Content || (s.family() == Family::Text && !null_only_in_text);
  if (!v.is_null() && !(empty_object && empty_object_taken))
    return Err{s.fix(invalid_type(describe(v, s.null_word), "unit"))};
  return *idx;
}

// These explicit instantiations emit the listed codecs' code in this file.
template struct Codec<std::optional<std::string>>;
template struct Codec<std::optional<std::uint32_t>>;
template struct Codec<std::optional<std::uint64_t>>;
template struct Codec<std::optional<std::int64_t>>;
template struct Codec<std::optional<bool>>;
template struct Codec<std::vector<std::string>>;
template struct Codec<std::optional<std::vector<std::string>>>;

}  // namespace tc::json
