#include "runtime/kernel/wire/record/canonical_json.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "json/float_text.hpp"
#include "json/writer.hpp"

namespace tc::wire {

namespace {

RecordChainError integer_out_of_range(std::string digits) {
  return RecordChainError::not_canonical(
      fill_message("integer {} exceeds the cross-language exact-integer range (±{}); logical u64 travels as a decimal string",
                   {digits, std::to_string(kExactIntegerMax)}));
}

bool strictly_sorted(const json::Object& obj) {
  for (std::size_t i = 1; i < obj.size(); ++i)
    if (!json::key_less(obj[i - 1].key, obj[i].key)) return false;
  return true;
}

Status<RecordChainError> write_value(const json::Json& v, std::uint64_t depth, std::string& out) {
  if (depth > kCanonicalMaxDepth)
    return Err{RecordChainError::not_canonical(
        fill_message("value nests deeper than {}", {std::to_string(kCanonicalMaxDepth)}))};
  switch (v.type()) {
    case json::Type::Null: out += "null"; return Ok{};
    case json::Type::Bool: out += v.as_bool() ? "true" : "false"; return Ok{};
    case json::Type::String: write_canonical_json_string(v.as_string(), out); return Ok{};
    case json::Type::U64: {
      if (v.as_u64() > kExactIntegerMax) return Err{integer_out_of_range(std::to_string(v.as_u64()))};
      out += std::to_string(v.as_u64());
      return Ok{};
    }
    case json::Type::I64: {
      if (v.as_i64() < -static_cast<std::int64_t>(kExactIntegerMax))
        return Err{integer_out_of_range(std::to_string(v.as_i64()))};
      out += std::to_string(v.as_i64());
      return Ok{};
    }
    case json::Type::F64: {
      const double x = v.as_f64();
      if (!std::isfinite(x))
        return Err{RecordChainError::not_canonical(fill_message("number {} is not finite", {json::message_float_text(x)}))};
      out += canonical_float_text(x);
      return Ok{};
    }
    case json::Type::Array: {
      out.push_back('[');
      bool first = true;
      for (const json::Json& e : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        TC_TRY(write_value(e, depth + 1, out));
      }
      out.push_back(']');
      return Ok{};
    }
    case json::Type::Object: {
      const json::Object& obj = v.as_object();
      auto member = [&](const json::Member& m, bool first) -> Status<RecordChainError> {
        if (!first) out.push_back(',');
        write_canonical_json_string(m.key, out);
        out.push_back(':');
        return write_value(m.value, depth + 1, out);
      };
      out.push_back('{');
      if (strictly_sorted(obj)) {
        for (std::size_t i = 0; i < obj.size(); ++i) TC_TRY(member(obj[i], i == 0));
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
          TC_TRY(member(*order[i], first));
          first = false;
        }
      }
      out.push_back('}');
      return Ok{};
    }
  }
  return Ok{};
}

}  // namespace

std::string canonical_float_text(double x) {
  if (x == std::trunc(x) && std::fabs(x) <= static_cast<double>(kExactIntegerMax)) {
    if (x == 0) return "0";
    std::string s = x < 0 ? "-" : "";
    s += std::to_string(static_cast<std::uint64_t>(std::fabs(x)));
    return s;
  }
  json::ShortestDecimal d = json::shortest_decimal(x);
  std::string s = d.negative ? "-" : "";
  if (d.exponent >= -5 && d.exponent <= 15) return s + json::positional_text(d, ".0");
  s += d.digits[0];
  if (d.digits.size() > 1) {
    s += '.';
    s.append(d.digits, 1);
  }
  s += d.exponent > 0 ? "e+" : "e-";
  s += std::to_string(d.exponent > 0 ? d.exponent : -d.exponent);
  return s;
}

Status<RecordChainError> write_canonical_json(const json::Json& value, std::uint64_t depth, std::string& out) {
  return write_value(value, depth, out);
}

Result<std::string, RecordChainError> canonical_json_text(const json::Json& value) {
  std::string out;
  TC_TRY(write_canonical_json(value, 1, out));
  return out;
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
