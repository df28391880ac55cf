// A Source is where a record reader takes its values from. Three families share one
// interface so that every record is declared once and read from all three:
//
//   Text     JSON text read in place (TextReader); refusals carry the reader's position
//   Content  buffered content (document order, repeated keys kept)
//   Value    a parsed JSON value (keys unique and sorted)
//
// The families differ only where the system's readers differ: member order (document vs
// byte order of names), duplicates (never seen in a value), and the refusal of surplus
// array elements ("trailing characters" in text, "invalid length N, expected M elements
// in sequence" in content, "invalid length N, expected fewer elements in array" in a value).
#pragma once

#include <memory>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "util/thread_rule.hpp"

namespace tc::json {

enum class Family : std::uint8_t { Text, Content, Value };

class Source {
 public:
  virtual ~Source() = default;
  virtual Family family() const = 0;

  // The kind of the next value. A text source reads a scalar here and holds it; arrays
  // and objects are not entered.
  virtual Read<Type> peek() = 0;
  // The next value, a scalar (after peek).
  virtual Json take_scalar() = 0;
  // The next value, a string (after peek gave String): its text, valid until the source
  // reads on. Cheaper than take_scalar when the caller only looks at the text or copies it.
  virtual std::string_view take_string() = 0;

  // Arrays: begin after peek() gave Array; next_element() tells whether an element
  // follows; end_array() closes, refusing elements left over (the number read so far is
  // `consumed`).
  virtual Status<Error> begin_array() = 0;
  virtual Read<bool> next_element() = 0;
  virtual Status<Error> end_array(std::size_t consumed) = 0;

  // Objects: begin after peek() gave Object; next_key() gives the next member's key (its
  // value is next), or nullopt after the last member; end_object() closes. The key stays
  // valid until the next call of next_key.
  virtual Status<Error> begin_object() = 0;
  virtual Read<std::optional<std::string_view>> next_key() = 0;
  virtual Status<Error> end_object() = 0;

  // The next value, skipped (any depth).
  virtual Status<Error> skip() = 0;
  // The next value, whole: as a value tree (keys sorted, last occurrence winning) or as
  // buffered content (document order; a value source gives its own sorted tree).
  virtual Read<Json> take_value() = 0;
  virtual Read<Json> take_content() = 0;

  // Gives an error the source's position (text only; others return it unchanged).
  virtual Error fix(Error e) = 0;
  // A record reader that failed inside an array or object calls this: a text source
  // finishes the container's closing bracket when it is next (as the reader does before
  // it positions a refusal), then positions the error.
  virtual Error fail_in_container(Error e, bool object) = 0;

  // The word for JSON null inside "invalid type" refusals.
  NullWord null_word = NullWord::Null;
};

// While one is open on its thread, every value a source takes whole (take_value: a free
// JSON value) holds its numbers in canonical form (canonicalize_number), whichever source or
// helper reader takes it; scalars read for typed members keep their form, so an integer
// member still refuses `1.0`, and a float member reads -0.0 as 0. The input reader opens
// one: the journal keeps an input's canonical text, and a step must work from the values
// that text reads back as, live and on replay alike.
using CanonicalNumbers = ThreadRule<struct CanonicalNumbersRule>;

class TextSource final : public Source {
 public:
  explicit TextSource(TextReader& reader) : r_(reader) {}
  Family family() const override { return Family::Text; }
  Read<Type> peek() override;
  Json take_scalar() override;
  std::string_view take_string() override;
  Status<Error> begin_array() override;
  Read<bool> next_element() override;
  Status<Error> end_array(std::size_t consumed) override;
  Status<Error> begin_object() override;
  Read<std::optional<std::string_view>> next_key() override;
  Status<Error> end_object() override;
  Status<Error> skip() override;
  Read<Json> take_value() override;
  Read<Json> take_content() override;
  Error fix(Error e) override { return r_.fix(std::move(e)); }
  Error fail_in_container(Error e, bool object) override;
  TextReader& reader() { return r_; }

 private:
  // A scalar read by peek() and not yet taken: a string's text (a view of the document or
  // of string_), any other scalar in value_.
  enum class Pending : std::uint8_t { None, String, Other };
  // Opens a container: the bracket is under the cursor.
  Status<Error> open();
  void close();
  bool take_first();

  TextReader& r_;
  Pending pending_ = Pending::None;
  std::string_view pending_text_;
  Json value_;
  std::string string_;  // a string value holding escapes, decoded
  std::string key_;     // a key holding escapes, decoded
  // Per open container: no element/member read yet. The first 64 levels are bits of a
  // word; deeper ones go to `deeper_`.
  std::uint64_t first_bits_ = 0;
  std::size_t depth_ = 0;
  std::vector<bool> deeper_;
};

// A cursor over a tree: buffered content (Family::Content) or a value (Family::Value).
class TreeSource final : public Source {
 public:
  TreeSource(const Json& root, Family family) : family_(family), next_(&root) {}
  Family family() const override { return family_; }
  Read<Type> peek() override { return next_->type(); }
  Json take_scalar() override { return *next_; }
  std::string_view take_string() override { return next_->as_string(); }
  Status<Error> begin_array() override;
  Read<bool> next_element() override;
  Status<Error> end_array(std::size_t consumed) override;
  Status<Error> begin_object() override;
  Read<std::optional<std::string_view>> next_key() override;
  Status<Error> end_object() override;
  Status<Error> skip() override { return Ok{}; }
  Read<Json> take_value() override;
  Read<Json> take_content() override { return *next_; }
  Error fix(Error e) override { return e; }
  Error fail_in_container(Error e, bool object) override;

 private:
  struct Frame { const Json* node; std::size_t index; };
  Family family_;
  const Json* next_;
  std::vector<Frame> stack_;
};

// Consumes a null and returns true; returns false, consuming nothing, before any other value.
Read<bool> take_null(Source& s);

// Reads null as an absent value and anything else with `read`.
template <class T, class Reader>
Status<Error> read_nullable(Source& s, std::optional<T>& out, Reader&& read) {
  TC_TRY_ASSIGN(bool null, take_null(s));
  if (null) {
    out.reset();
    return Ok{};
  }
  T v{};
  TC_TRY(read(s, v));
  out = std::move(v);
  return Ok{};
}

// Runs `read` with the source describing JSON null by `word`, restoring the source's own
// word afterwards (also on failure).
template <class F>
Status<Error> with_null_word(Source& s, NullWord word, F&& read) {
  const NullWord saved = s.null_word;
  s.null_word = word;
  auto r = read();
  s.null_word = saved;
  return r;
}

}  // namespace tc::json
