// The JSON text reader: a byte cursor over one document that tracks its position the way
// every text-form refusal of the system reports it, and the entry points that parse text
// into a value or into buffered content.
//
// Positions: line from 1, column in bytes. `error` positions a refusal at the bytes
// consumed so far; `peek_error` includes the byte under the cursor (used when the byte
// just looked at is the offending one). An empty document is refused "EOF while parsing a
// value at line 1 column 0".
//
// Nesting: every array or object that is *read* takes one level; when `max_depth` levels
// are open, opening one more is refused "recursion limit exceeded". Skipping a value does
// not take levels and is iterative, so no input can exhaust the native stack.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/value.hpp"

namespace tc::json {

inline constexpr unsigned kDefaultMaxDepth = 128;

class TextReader {
 public:
  explicit TextReader(std::string_view text, unsigned max_depth = kDefaultMaxDepth)
      : text_(text), max_depth_(max_depth) {}

  // Cursor.
  std::size_t index() const { return index_; }
  bool at_end() const { return index_ >= text_.size(); }
  std::optional<unsigned char> peek() const {
    if (at_end()) return std::nullopt;
    return static_cast<unsigned char>(text_[index_]);
  }
  void eat() { ++index_; }
  // Skips JSON whitespace (space, tab, LF, CR) and returns the next byte, not consumed.
  std::optional<unsigned char> skip_whitespace() {
    // Every whitespace byte is at most a space: anything above needs no loop.
    if (index_ < text_.size() && static_cast<unsigned char>(text_[index_]) > ' ')
      return static_cast<unsigned char>(text_[index_]);
    return skip_whitespace_run();
  }

  // Errors at the current position.
  Error error(std::string message) const;
  Error peek_error(std::string message) const;
  // Gives an unpositioned error the current position; a positioned one is kept.
  Error fix(Error e) const;

  // Nesting levels.
  Status<Error> enter();  // call with the cursor on the opening bracket
  void leave() { --depth_; }
  unsigned depth() const { return depth_; }

  // Lexical pieces. Each expects the cursor on the first byte of its token.
  Read<std::string> parse_string();  // cursor on the opening quote
  Read<Json> parse_number();         // cursor on '-' or a digit
  Status<Error> parse_literal(std::string_view rest);  // after the first letter of null/true/false

  // A scalar at the cursor (whitespace skipped first), the cursor left past it, with the
  // refusals parse_content gives for a scalar: a string's text goes to `text` (a view of
  // the document; one holding escapes is decoded into `escaped`, which `text` then views),
  // any other scalar to `value`, which holds null. The cursor must not be on '[' or '{'.
  Read<Type> parse_scalar(Json& value, std::string_view& text, std::string& escaped);
  // A scalar or a whole value at the cursor (whitespace skipped first).
  // `parse_content` keeps members in document order with repeated keys; `parse_value`
  // sorts keys, the last occurrence of a key winning.
  Read<Json> parse_content();
  Read<Json> parse_value();
  // parse_value with every number in its canonical form (canonicalize_number), taken as it
  // is read.
  Read<Json> parse_canonical_value();
  // Skips one value of any depth without building it.
  Status<Error> skip_value();

  // Container punctuation, with the reader's messages.
  // After '{' (and after each member): the next key, or nullopt at '}' (not consumed). The
  // key is a view of the document, or of `escaped` for a key holding escapes.
  Read<std::optional<std::string_view>> next_key(bool first, std::string& escaped);
  Status<Error> expect_colon();
  // After '[' (and after each element): true when an element follows; false at ']' (not consumed).
  Read<bool> has_next_element(bool first);
  // Expect and consume the closing bracket; surplus content is refused.
  Status<Error> end_object();
  Status<Error> end_array();
  // After the document: only whitespace may follow ("trailing characters").
  Status<Error> end_document();

 private:
  // The scanning and tree building live in reader.cpp.
  friend struct ReaderInternals;
  struct Position { std::uint64_t line, column; };
  Position position_of(std::size_t i) const;
  std::optional<unsigned char> skip_whitespace_run();
  Read<Json> parse_tree(bool as_content, bool canonical_numbers);

  std::string_view text_;
  std::size_t index_ = 0;
  unsigned depth_ = 0;
  unsigned max_depth_;
};

// Whole-document helpers: the value (or content) and nothing after it but whitespace.
Read<Json> parse_value_text(std::string_view text, unsigned max_depth = kDefaultMaxDepth);
Read<Json> parse_content_text(std::string_view text, unsigned max_depth = kDefaultMaxDepth);

}  // namespace tc::json
