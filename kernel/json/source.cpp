#include "json/source.hpp"

#include "util/invariant.hpp"

namespace tc::json {

// ---- text ----

Read<Type> TextSource::peek() {
  if (pending_) return pending_->type();
  auto c = r_.skip_whitespace();
  if (!c) return Err{r_.peek_error("EOF while parsing a value")};
  if (*c == '[') return Type::Array;
  if (*c == '{') return Type::Object;
  TC_TRY_ASSIGN(Json v, r_.parse_content());
  Type t = v.type();
  pending_ = std::move(v);
  return t;
}

Json TextSource::take_scalar() {
  TC_INVARIANT(pending_.has_value(), "take_scalar follows a peek that read a scalar");
  Json v = std::move(*pending_);
  pending_.reset();
  return v;
}

Status<Error> TextSource::begin_array() {
  TC_TRY(r_.enter());
  r_.eat();
  first_.push_back(true);
  return Ok{};
}

Read<bool> TextSource::next_element() {
  bool first = first_.back();
  first_.back() = false;
  return r_.has_next_element(first);
}

Status<Error> TextSource::end_array(std::size_t) {
  first_.pop_back();
  r_.leave();
  return r_.end_array();
}

Status<Error> TextSource::begin_object() {
  TC_TRY(r_.enter());
  r_.eat();
  first_.push_back(true);
  return Ok{};
}

Read<std::optional<std::string>> TextSource::next_key() {
  bool first = first_.back();
  first_.back() = false;
  TC_TRY_ASSIGN(std::optional<std::string> key, r_.next_key(first));
  if (key) TC_TRY(r_.expect_colon());
  return key;
}

Status<Error> TextSource::end_object() {
  first_.pop_back();
  r_.leave();
  return r_.end_object();
}

Status<Error> TextSource::skip() {
  if (pending_) {
    pending_.reset();
    return Ok{};
  }
  return r_.skip_value();
}

Read<Json> TextSource::take_value() {
  if (pending_) return take_scalar();
  return r_.parse_value();
}

Read<Json> TextSource::take_content() {
  if (pending_) return take_scalar();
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

Read<std::optional<std::string>> TreeSource::next_key() {
  Frame& f = stack_.back();
  const Object& o = f.node->as_object();
  if (f.index >= o.size()) return std::optional<std::string>{};
  const Member& m = o[f.index++];
  next_ = &m.value;
  return std::optional<std::string>{m.key};
}

Status<Error> TreeSource::end_object() {
  next_ = stack_.back().node;
  stack_.pop_back();
  return Ok{};
}

Read<Json> TreeSource::take_value() {
  Json v = *next_;
  if (family_ == Family::Content) content_to_value(v);
  return v;
}

Error TreeSource::fail_in_container(Error e, bool) {
  // A failure leaves the cursor mid-container; readers stop at the first failure.
  return e;
}

}  // namespace tc::json
