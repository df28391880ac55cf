/*
 * Implements the two Source cursors. TextSource reads JSON text through a TextReader: peek parses
 * a scalar ahead and holds it as pending until take_scalar, take_string, skip or take_value
 * consumes it, while brackets are left for begin_array or begin_object. Each open container
 * records whether its first element or member is still to come, which next_element and next_key
 * pass on to the reader. TreeSource walks a parsed Json with a stack of frames (node, index of the
 * next child), and next_ points at the value the next call reads.
 */
#include "json/source.hpp"

#include "util/invariant.hpp"

namespace tc::json {

Read<bool> take_null(Source& s) {
  TC_TRY_ASSIGN(Type t, s.peek());
  // Nothing is consumed here, so a scalar that a text source's peek parsed stays pending for the
  // caller's next read.
  if (t != Type::Null) return false;
  (void)s.take_scalar();
  return true;
}

// ---- text ----

Read<Type> TextSource::peek() {
  // A scalar already parsed by an earlier peek is reported again without moving the reader, so
  // peeking twice is harmless.
  if (pending_ == Pending::String) return Type::String;
  if (pending_ == Pending::Other) return value_.type();
  auto c = r_.skip_whitespace();
  if (!c) return Err{r_.peek_error("EOF while parsing a value")};
  if (*c == '[') return Type::Array;
  if (*c == '{') return Type::Object;
  // The string cases return from parse_scalar through pending_text_, which may view the document
  // or string_; value_ holds the other scalars.
  value_ = Json();
  TC_TRY_ASSIGN(Type t, r_.parse_scalar(value_, pending_text_, string_));
  pending_ = t == Type::String ? Pending::String : Pending::Other;
  return t;
}

Json TextSource::take_scalar() {
  TC_INVARIANT(pending_ != Pending::None, "take_scalar follows a peek that read a scalar");
  const Pending p = pending_;
  pending_ = Pending::None;
  if (p == Pending::String) return Json(pending_text_);
  return std::move(value_);
}

std::string_view TextSource::take_string() {
  TC_INVARIANT(pending_ == Pending::String, "take_string follows a peek that read a string");
  pending_ = Pending::None;
  return pending_text_;
}

inline bool TextSource::take_first() {
  if (depth_ <= 64) {
    // Level d (1-based) uses bit d-1: the first container opened sets bit 0 with depth_ 0 and is
    // read at depth_ 1. Clearing the bit makes only the first call return true.
    const std::uint64_t bit = std::uint64_t{1} << (depth_ - 1);
    const bool first = (first_bits_ & bit) != 0;
    first_bits_ &= ~bit;
    return first;
  }
  // Levels past 64 keep their flag in deeper_, pushed by open once depth_ has reached 64 and
  // popped by close.
  const bool first = deeper_.back();
  deeper_.back() = false;
  return first;
}

Status<Error> TextSource::open() {
  TC_TRY(r_.enter());
  r_.eat();
  if (depth_ < 64) first_bits_ |= std::uint64_t{1} << depth_;
  else deeper_.push_back(true);
  ++depth_;
  return Ok{};
}

void TextSource::close() {
  if (depth_ > 64) deeper_.pop_back();
  --depth_;
  r_.leave();
}

Status<Error> TextSource::begin_array() { return open(); }

Read<bool> TextSource::next_element() { return r_.has_next_element(take_first()); }

Status<Error> TextSource::end_array(std::size_t) {
  close();
  return r_.end_array();
}

Status<Error> TextSource::begin_object() { return open(); }

Read<std::optional<std::string_view>> TextSource::next_key() {
  TC_TRY_ASSIGN(std::optional<std::string_view> key, r_.next_key(take_first(), key_));
  if (key) TC_TRY(r_.expect_colon());
  return key;
}

Status<Error> TextSource::end_object() {
  close();
  return r_.end_object();
}

Status<Error> TextSource::skip() {
  // The pending scalar has already been read from the text, so dropping it is the whole skip.
  if (pending_ != Pending::None) {
    pending_ = Pending::None;
    return Ok{};
  }
  return r_.skip_value();
}

Read<Json> TextSource::take_value() {
  const bool canonical = CanonicalNumbers::active();
  if (pending_ != Pending::None) {
    Json v = take_scalar();
    // Only the scalar taken whole is canonicalized; take_content returns it in its original form.
    if (canonical) canonicalize_number(v);
    return v;
  }
  return canonical ? r_.parse_canonical_value() : r_.parse_value();
}

Read<Json> TextSource::take_content() {
  if (pending_ != Pending::None) return take_scalar();
  return r_.parse_content();
}

Error TextSource::fail_in_container(Error e, bool object) {
  if (e.has_position()) return e;
  // As the reader does before positioning a refusal: step over whitespace and, when the
  // container's closing bracket is next, over it.
  auto c = r_.skip_whitespace();
  if (c && *c == (object ? '}' : ']')) r_.eat();
  return r_.fix(std::move(e));
}

// ---- trees ----

Status<Error> TreeSource::begin_array() {
  stack_.push_back({next_, 0});
  return Ok{};
}

Read<bool> TreeSource::next_element() {
  Frame& f = stack_.back();
  const Array& a = f.node->as_array();
  if (f.index >= a.size()) return false;
  next_ = &a[f.index++];
  return true;
}

Status<Error> TreeSource::end_array(std::size_t consumed) {
  Frame f = stack_.back();
  stack_.pop_back();
  next_ = f.node;
  std::size_t total = f.node->as_array().size();
  // Surplus elements are refused. In content, an array of 3 read with consumed 2 gives invalid
  // length 3 with "2 elements in sequence".
  if (f.index < total) {
    if (family_ == Family::Content)
      return Err{invalid_length(total, std::to_string(consumed) + (consumed == 1 ? " element in sequence" : " elements in sequence"))};
    return Err{invalid_length(total, "fewer elements in array")};
  }
  return Ok{};
}

Status<Error> TreeSource::begin_object() {
  stack_.push_back({next_, 0});
  return Ok{};
}

Read<std::optional<std::string_view>> TreeSource::next_key() {
  Frame& f = stack_.back();
  const Object& o = f.node->as_object();
  if (f.index >= o.size()) return std::optional<std::string_view>{};
  const Member& m = o[f.index++];
  next_ = &m.value;
  return std::optional<std::string_view>{m.key};
}

Status<Error> TreeSource::end_object() {
  // Unread members are not refused. next_ returns to the object's node, and the parent frame's
  // index still selects its next child.
  next_ = stack_.back().node;
  stack_.pop_back();
  return Ok{};
}

Read<Json> TreeSource::take_value() {
  Json v = *next_;
  const bool canonical = CanonicalNumbers::active();
  if (family_ == Family::Content) {
    // A content tree is converted to value form here, so take_value gives a value from either tree
    // family.
    if (canonical) content_to_canonical_value(v);
    else content_to_value(v);
  } else if (canonical) {
    canonicalize_numbers(v);
  }
  return v;
}

Error TreeSource::fail_in_container(Error e, bool) {
  // A failure leaves the cursor mid-container; readers stop at the first failure.
  return e;
}

}  // namespace tc::json
