/*
 * Builds the human-readable texts of JSON reading errors: the positioned display, descriptions of
 * offending values, quoted text, backtick name lists and message templates. The describe functions
 * supply the "unexpected" part of invalid_type and invalid_value messages. quote_text decodes
 * UTF-8 lossily and consults Unicode category tables, so any byte string yields a UTF-8 quoted
 * form. Every template returns an Error without a position, and text readers fill in line and
 * column.
 */
#include "json/error.hpp"

#include <cstdio>

#include "json/float_text.hpp"
#include "unicode/properties.hpp"
#include "unicode/utf8.hpp"

namespace tc::json {

std::string Error::to_string() const {
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string describe_null(NullWord w) { return w == NullWord::Null ? "null" : "unit value"; }
std::string describe_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }
std::string describe_u64(std::uint64_t n) { return "integer `" + std::to_string(n) + "`"; }
std::string describe_i64(std::int64_t n) { return "integer `" + std::to_string(n) + "`"; }
// Whole values keep a ".0" through describe_float_text, so 5 gives "floating point `5.0`".
std::string describe_float(double d) { return "floating point `" + describe_float_text(d) + "`"; }
std::string describe_string(std::string_view s) { return "string " + quote_text(s); }

std::string describe(const Json& v, NullWord null_word) {
  switch (v.type()) {
    case Type::Null: return describe_null(null_word);
    case Type::Bool: return describe_bool(v.as_bool());
    case Type::U64: return describe_u64(v.as_u64());
    case Type::I64: return describe_i64(v.as_i64());
    case Type::F64: return describe_float(v.as_f64());
    case Type::String: return describe_string(v.as_string());
    // Arrays and objects are described by kind only; their contents are never shown.
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return {};
}

namespace {

bool printable(char32_t c) {
  // Space is the only separator character shown as is; every other separator, control, format,
  // surrogate, private-use or unassigned character is escaped.
  if (c == U' ') return true;
  using unicode::GeneralCategory;
  switch (unicode::general_category(c)) {
    case GeneralCategory::Control: case GeneralCategory::Format: case GeneralCategory::Surrogate:
    case GeneralCategory::PrivateUse: case GeneralCategory::Unassigned: case GeneralCategory::LineSeparator:
    case GeneralCategory::ParagraphSeparator: case GeneralCategory::SpaceSeparator:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string quote_text(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    // Advances i past one code point, or past whatever malformed bytes the decoder consumed.
    char32_t c = unicode::decode_utf8_lossy(s, i);
    switch (c) {
      // Each `continue` skips the raw-byte append below, since the escape replaces the character.
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    // A replacement character from malformed bytes is told apart from a genuinely encoded U+FFFD
    // by comparing the consumed bytes: a lone 0x80 byte is written as U+FFFD, while a real U+FFFD
    // passes through unchanged.
    if (c == 0xFFFD && s.substr(start, i - start) != "\xEF\xBF\xBD") {
      out += "\xEF\xBF\xBD";  // a malformed byte shows as U+FFFD, so the text stays UTF-8
    } else if (printable(c) && !unicode::is_grapheme_extend(c)) {
      out.append(s.substr(start, i - start));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    }
  }
  out += '"';
  return out;
}

std::string name_list(std::span<const std::string_view> names) {
  std::string out;
  // One or two names get no "one of" prefix: "`a`" or "`a` or `b`". An empty list falls through to
  // a bare "one of ", which is why unknown_field and unknown_variant test for emptiness first.
  if (names.size() == 1 || names.size() == 2) {
    out.append("`").append(names[0]).append("`");
    if (names.size() == 2) out.append(" or `").append(names[1]).append("`");
    return out;
  }
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

std::string name_list(std::initializer_list<std::string_view> names) {
  return name_list(std::span<const std::string_view>(names.begin(), names.size()));
}

Error custom(std::string message) { return Error{std::move(message)}; }
Error missing_field(std::string_view f) { return custom("missing field `" + std::string(f) + "`"); }
Error duplicate_field(std::string_view f) { return custom("duplicate field `" + std::string(f) + "`"); }

Error unknown_field(std::string_view f, std::span<const std::string_view> expected) {
  if (expected.empty()) return custom("unknown field `" + std::string(f) + "`, there are no fields");
  return custom("unknown field `" + std::string(f) + "`, expected " + name_list(expected));
}

Error unknown_variant(std::string_view v, std::span<const std::string_view> expected) {
  if (expected.empty()) return custom("unknown variant `" + std::string(v) + "`, there are no variants");
  return custom("unknown variant `" + std::string(v) + "`, expected " + name_list(expected));
}

Error invalid_type(std::string_view u, std::string_view e) {
  return custom("invalid type: " + std::string(u) + ", expected " + std::string(e));
}
Error invalid_value(std::string_view u, std::string_view e) {
  return custom("invalid value: " + std::string(u) + ", expected " + std::string(e));
}
Error invalid_length(std::uint64_t n, std::string_view e) {
  return custom("invalid length " + std::to_string(n) + ", expected " + std::string(e));
}

std::string struct_expecting(std::string_view name) { return "struct " + std::string(name); }
std::string struct_with_elements(std::string_view name, std::size_t fields) {
  // A count of 1 takes the singular: "struct X with 1 element".
  return "struct " + std::string(name) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}
std::string variant_index_range(std::size_t variants) {
  return "variant index 0 <= i < " + std::to_string(variants);
}

}  // namespace tc::json
