#include "runtime/kernel/wire/record/canonical_json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>


#include "json/float_text.hpp"
#include "json/string_block.hpp"
#include "json/writer.hpp"
#include "util/invariant.hpp"

namespace tc::wire {

namespace {

RecordChainError integer_out_of_range(std::string digits) {
  return RecordChainError::not_canonical(
      fill_message("integer {} exceeds the cross-language exact-integer range (±{}); logical u64 travels as a decimal string",
                   {digits, std::to_string(kExactIntegerMax)}));
}

// True when the keys ascend strictly. Keys whose first words differ are ordered by them
// (a shorter key's zeros sort it first, as key_less does); equal words need the bytes.
bool keys_ascend(const json::Object& obj) {
  const std::size_t n = obj.size();
  if (n < 2) return true;
  std::uint64_t previous = json::key_word(obj[0].key);
  for (std::size_t i = 1; i < n; ++i) {
    const std::uint64_t w = json::key_word(obj[i].key);
    if (w < previous || (w == previous && !json::key_less(obj[i - 1].key, obj[i].key))) return false;
    previous = w;
  }
  return true;
}

// The canonical text of a float that is not a whole number, has at most seven decimals and
// lies in [1e-5, 1e15) in magnitude (most floats of records: scores, ratios, times), or
// null for any other. The digits are those shortest_digits finds first for such a value
// (the fewest decimals k whose rounding reads back exactly); the text is positional, as
// that range always is, built here without the general digit record.
char* write_short_float(char* p, double x) {
  std::uint64_t d = 0;
  int k = 0;
  if (!json::short_scaled(std::fabs(x), d, k)) return nullptr;
  // |x| = d / 10^k with k > 0 (whole numbers were written as integers): the fraction has
  // k digits less the trailing zeros of d, at least one.
  int fraction = k;
  while (d % 10 == 0) {
    d /= 10;
    --fraction;
  }
  if (fraction <= 0) return nullptr;  // a whole number: never here (written as an integer)
  char digits[24];
  const int count = static_cast<int>(std::to_chars(digits, digits + sizeof digits, d).ptr - digits);
  if (std::signbit(x)) *p++ = '-';
  if (count > fraction) {
    std::memcpy(p, digits, static_cast<std::size_t>(count - fraction));
    p += count - fraction;
    *p++ = '.';
    std::memcpy(p, digits + count - fraction, static_cast<std::size_t>(fraction));
    return p + fraction;
  }
  *p++ = '0';
  *p++ = '.';
  std::memset(p, '0', static_cast<std::size_t>(fraction - count));
  p += fraction - count;
  std::memcpy(p, digits, static_cast<std::size_t>(count));
  return p + count;
}

// The canonical text of a finite float at p (40 bytes of room); returns the end.
char* write_canonical_float(char* p, double x) {
  if (json::exact_whole_number(x)) {
    if (x == 0) {
      *p++ = '0';
      return p;
    }
    if (x < 0) *p++ = '-';
    return std::to_chars(p, p + 24, static_cast<std::uint64_t>(std::fabs(x))).ptr;
  }
  if (char* end = write_short_float(p, x)) return end;
  const json::ShortestDigits d = json::shortest_digits(x);
  if (d.negative) *p++ = '-';
  if (d.exponent >= -5 && d.exponent <= 15) return json::write_positional(p, d, ".0");
  *p++ = d.digits[0];
  if (d.count > 1) {
    *p++ = '.';
    std::memcpy(p, d.digits + 1, static_cast<std::size_t>(d.count - 1));
    p += d.count - 1;
  }
  *p++ = 'e';
  *p++ = d.exponent > 0 ? '+' : '-';
  return std::to_chars(p, p + 8, d.exponent > 0 ? d.exponent : -d.exponent).ptr;
}

// Writes one value and its children (the depth is bounded, so recursion is too). A
// refusal names the offending value; its text is built by the caller.
struct Refusal {
  enum class Kind : std::uint8_t { None, TooDeep, Integer, NotFinite } kind = Kind::None;
  const json::Json* value = nullptr;
};

Refusal write_value(const json::Json& v, std::uint64_t depth, json::BlockOutput& out);

// One value whose depth was checked: scalars here, containers through write_value.
[[gnu::always_inline]] inline Refusal write_checked(const json::Json& v, std::uint64_t depth, json::BlockOutput& out) {
  switch (v.type()) {
    case json::Type::Null: out.append("null", 4); return {};
    case json::Type::Bool: v.as_bool() ? out.append("true", 4) : out.append("false", 5); return {};
    case json::Type::String: json::write_string(out, v.as_string()); return {};
    case json::Type::U64: {
      const std::uint64_t n = v.as_u64();
      if (n > kExactIntegerMax) return {Refusal::Kind::Integer, &v};
      char* p = out.room(24);
      out.commit(std::to_chars(p, p + 24, n).ptr);
      return {};
    }
    case json::Type::I64: {
      const std::int64_t n = v.as_i64();
      if (n < -static_cast<std::int64_t>(kExactIntegerMax)) return {Refusal::Kind::Integer, &v};
      char* p = out.room(24);
      out.commit(std::to_chars(p, p + 24, n).ptr);
      return {};
    }
    case json::Type::F64: {
      const double x = v.as_f64();
      if (!std::isfinite(x)) return {Refusal::Kind::NotFinite, &v};
      char* p = out.room(40);
      out.commit(write_canonical_float(p, x));
      return {};
    }
    default: return write_value(v, depth, out);
  }
}

// A child at `depth`: refused when too deep, as write_value would refuse it.
[[gnu::always_inline]] inline Refusal write_child(const json::Json& v, std::uint64_t depth, json::BlockOutput& out) {
  if (depth > kCanonicalMaxDepth) return {Refusal::Kind::TooDeep, &v};
  return write_checked(v, depth, out);
}

// Writes one value and its children (the depth is bounded, so recursion is too); scalar
// children are written in their container's loop.
Refusal write_value(const json::Json& v, std::uint64_t depth, json::BlockOutput& out) {
  if (depth > kCanonicalMaxDepth) return {Refusal::Kind::TooDeep, &v};
  switch (v.type()) {
    case json::Type::Array: {
      // The bounds in locals: stores into the block may alias anything, so a vector's
      // own fields would be read again after each.
      const json::Array& a = v.as_array();
      const json::Json* e = a.data();
      const json::Json* const end = e + a.size();
      out.push_back('[');
      for (; e != end; ++e) {
        if (e != a.data()) out.push_back(',');
        if (Refusal r = write_child(*e, depth + 1, out); r.kind != Refusal::Kind::None) return r;
      }
      out.push_back(']');
      return {};
    }
    case json::Type::Object: {
      const json::Object& obj = v.as_object();
      out.push_back('{');
      if (keys_ascend(obj)) {
        const json::Member* const first = obj.data();
        const json::Member* const end = first + obj.size();
        for (const json::Member* m = first; m != end; ++m) {
          json::write_key(out, m->key, m == first);
          if (Refusal r = write_child(m->value, depth + 1, out); r.kind != Refusal::Kind::None) return r;
        }
      } else {
        // A tree in document order (or with repeated keys): order by key bytes, the last
        // occurrence of a key winning, as a value built from it would hold.
        std::vector<const json::Member*> order;
        order.reserve(obj.size());
        for (const json::Member& m : obj) order.push_back(&m);
        std::stable_sort(order.begin(), order.end(),
                         [](const json::Member* a, const json::Member* b) { return json::key_less(a->key, b->key); });
        bool first = true;
        for (std::size_t i = 0; i < order.size(); ++i) {
          if (i + 1 < order.size() && order[i + 1]->key == order[i]->key) continue;
          json::write_key(out, order[i]->key, first);
          first = false;
          if (Refusal r = write_child(order[i]->value, depth + 1, out); r.kind != Refusal::Kind::None) return r;
        }
      }
      out.push_back('}');
      return {};
    }
    default: return write_checked(v, depth, out);
  }
}

RecordChainError refusal_error(const Refusal& r) {
  TC_INVARIANT(r.kind != Refusal::Kind::None, "only a refusal is turned into an error");
  if (r.kind == Refusal::Kind::TooDeep)
    return RecordChainError::not_canonical(fill_message("value nests deeper than {}", {std::to_string(kCanonicalMaxDepth)}));
  if (r.kind == Refusal::Kind::Integer)
    return integer_out_of_range(r.value->is_u64() ? std::to_string(r.value->as_u64()) : std::to_string(r.value->as_i64()));
  return RecordChainError::not_canonical(
      fill_message("number {} is not finite", {json::message_float_text(r.value->as_f64())}));
}

}  // namespace

std::string canonical_float_text(double x) {
  char buf[40];
  return std::string(buf, write_canonical_float(buf, x));
}

Status<RecordChainError> write_canonical_json(const json::Json& value, std::uint64_t depth, json::BlockOutput& out) {
  if (Refusal r = write_value(value, depth, out); r.kind != Refusal::Kind::None) return Err{refusal_error(r)};
  return Ok{};
}

Status<RecordChainError> write_canonical_json(const json::Json& value, std::uint64_t depth, std::string& out) {
  json::BlockOutput block(out);
  return write_canonical_json(value, depth, block);
}

Result<std::string, RecordChainError> canonical_json_text(const json::Json& value) {
  json::ScratchText scratch;
  TC_TRY(write_canonical_json(value, 1, scratch.text()));
  return std::string(scratch.text());
}

void write_canonical_json_string(std::string_view text, std::string& out) {
  // The canonical string form escapes exactly what the JSON layer's quoting escapes.
  json::append_quoted(out, text);
}

void write_operation_id_field(json::Json& obj, const OperationId& id) { obj.set("operation_id", json::Json(id.text())); }
void write_u64_decimal_field(json::Json& obj, std::string_view key, std::uint64_t n) {
  obj.set(std::string(key), json::Json(std::to_string(n)));
}
void write_digest_field(json::Json& obj, std::string_view key, const Digest& d) { obj.set(std::string(key), json::Json(d.text())); }
void write_operation_id_hashed_field(json::Json& obj, const OperationId& id) { write_operation_id_field(obj, id); }
void write_digest_hashed_field(json::Json& obj, std::string_view key, const Digest& d) { write_digest_field(obj, key, d); }

json::Json write_enum_tag_entry(std::string_view tag_key, std::string_view variant) {
  json::Json obj = json::Json::object();
  obj.set(std::string(tag_key), json::Json(variant));
  return obj;
}

}  // namespace tc::wire
