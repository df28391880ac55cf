#include "json/record.hpp"

namespace tc::json {

Error unexpected_here(Source& s, std::string_view expecting) {
  auto t = s.peek();
  if (!t) return std::move(t).error();
  switch (*t) {
    case Type::Array: return s.fix(invalid_type("sequence", expecting));
    case Type::Object: return s.fix(invalid_type("map", expecting));
    default: return s.fix(invalid_type(describe(s.take_scalar(), s.null_word), expecting));
  }
}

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

Status<Error> Codec<bool>::read(Source& s, bool& out) {
  TC_TRY_ASSIGN(Type t, s.peek());
  if (t != Type::Bool) return Err{unexpected_here(s, expecting)};
  out = s.take_scalar().as_bool();
  return Ok{};
}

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
    return Ok{};
  }
  return Err{unexpected_here(s, expecting)};
}

Status<Error> Codec<std::string>::read(Source& s, std::string& out) {
  TC_TRY_ASSIGN(Type t, s.peek());
  if (t != Type::String) return Err{unexpected_here(s, expecting)};
  out = std::move(s.take_scalar().as_string());
  return Ok{};
}

Read<std::size_t> read_enum_word(Source& s, std::span<const std::string_view> names, bool null_only_in_text) {
  TC_TRY_ASSIGN(Type t, s.peek());
  if (t == Type::String) {
    Json word = s.take_scalar();
    auto idx = identify_variant(word, names, false, s.null_word);
    if (!idx) return Err{s.fix(std::move(idx).error())};
    return *idx;
  }
  if (t != Type::Object) return Err{unexpected_here(s, "string or map")};
  // The one-member object is judged whole, as buffered content.
  TC_TRY_ASSIGN(Json obj, s.family() == Family::Value ? s.take_value() : s.take_content());
  const Object& members = obj.as_object();
  if (members.size() != 1) return Err{s.fix(invalid_value("map", "map with a single key"))};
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

}  // namespace tc::json
