/*
 * Reads an enumeration word from a JSON source and returns its index into names. A text source
 * goes through the hand-written reader below; other families use the toolkit's read_enum_word. The
 * text reader accepts only a string or a one-member object whose value is null.
 */
#include "context/formats/common.hpp"

namespace tc::context {

namespace {

// JSON text: a string, or {"word": null}; everything else cannot start the value.
json::Read<std::size_t> read_text_word(json::TextSource& s, std::span<const std::string_view> names) {
  json::TextReader& r = s.reader();
  auto c = r.skip_whitespace();
  if (!c) return Err{r.peek_error("EOF while parsing a value")};
  if (*c == '"') {
    // The peeked type is discarded; only a peek error stops the read before the scalar is taken.
    TC_TRY_ASSIGN(json::Type t, s.peek());
    (void)t;
    auto idx = json::identify_variant(s.take_scalar(), names, false, s.null_word);
    if (!idx) return Err{s.fix(std::move(idx).error())};
    return *idx;
  }
  if (*c != '{') return Err{r.peek_error("expected value")};
  TC_TRY(s.begin_object());
  TC_TRY_ASSIGN(std::optional<std::string_view> key, s.next_key());
  // An empty object {} has no key and is refused as "expected value".
  if (!key) return Err{r.peek_error("expected value")};
  auto idx = json::identify_variant(json::Json(*key), names, false, s.null_word);
  if (!idx) return Err{s.fix(std::move(idx).error())};
  TC_TRY_ASSIGN(json::Type vt, s.peek());
  // The member's value must be null, so {"word": {}} is refused here even though buffered content
  // would accept it.
  if (vt != json::Type::Null) return Err{json::unexpected_here(s, "unit")};
  (void)s.take_scalar();
  auto after = r.skip_whitespace();
  // A second member fails here: for {"a": null, "b": null} the next character is ',' rather than
  // '}'.
  if (!after || *after != '}') return Err{r.peek_error("expected value")};
  TC_TRY(s.end_object());
  return *idx;
}

}  // namespace

json::Read<std::size_t> read_context_word(json::Source& s, std::span<const std::string_view> names) {
  if (s.family() == json::Family::Text) return read_text_word(static_cast<json::TextSource&>(s), names);
  return json::read_enum_word(s, names);
}

}  // namespace tc::context
