/*
 * Walks a JSON value depth first and returns the first bound it breaks: depth over
 * kPayloadMaxDepth, a container over kPayloadMaxEntries, or a non-finite double. The two readers
 * take a value from a source, run the walk from depth 1 and turn its message into a wire-scalar
 * read error.
 */
#include "runtime/kernel/wire/record/payload_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/kernel/wire/scalar/branded.hpp"

namespace tc::wire {

Status<std::string> check_payload_bounds(const json::Json& v, std::uint64_t depth) {
  // The root is depth 1, so a scalar inside the 64th nested container is at depth 65 and refused;
  // this check runs before the type switch, so it applies to every value type.
  if (depth > kPayloadMaxDepth) return Err{fill_message("payload nests deeper than {}", {std::to_string(kPayloadMaxDepth)})};
  const auto too_many = [](std::size_t n) {
    return fill_message("payload container has {} entries; the bound is {}", {std::to_string(n), std::to_string(kPayloadMaxEntries)});
  };
  switch (v.type()) {
    case json::Type::F64:
      if (!std::isfinite(v.as_f64())) return Err{std::string("payload contains a non-finite number")};
      return Ok{};
    case json::Type::Array: {
      const json::Array& a = v.as_array();
      if (a.size() > kPayloadMaxEntries) return Err{too_many(a.size())};
      for (const json::Json& e : a) TC_TRY(check_payload_bounds(e, depth + 1));
      return Ok{};
    }
    case json::Type::Object: {
      const json::Object& o = v.as_object();
      if (o.size() > kPayloadMaxEntries) return Err{too_many(o.size())};
      // Members are visited in key byte order so the reported violation does not depend on stored
      // order; an already sorted object skips the pointer vector, and stable_sort keeps stored
      // order among equal keys.
      const bool sorted = std::is_sorted(o.begin(), o.end(),
                                         [](const json::Member& a, const json::Member& b) { return json::key_less(a.key, b.key); });
      if (sorted) {
        for (const json::Member& m : o) TC_TRY(check_payload_bounds(m.value, depth + 1));
      } else {
        std::vector<const json::Member*> order;
        order.reserve(o.size());
        for (const json::Member& m : o) order.push_back(&m);
        std::stable_sort(order.begin(), order.end(),
                         [](const json::Member* a, const json::Member* b) { return json::key_less(a->key, b->key); });
        for (const json::Member* m : order) TC_TRY(check_payload_bounds(m->value, depth + 1));
      }
      return Ok{};
    }
    default:
      return Ok{};  // integers always convert to finite values; strings, booleans, null pass
  }
}

Status<json::Error> read_bounded_payload_member(json::Source& s, json::Json& out) {
  TC_TRY_ASSIGN(json::Json v, s.take_value());
  if (auto r = check_payload_bounds(v, 1); !r) return Err{s.fix(reject_wire_scalar(r.error()))};
  out = std::move(v);
  return Ok{};
}

json::Read<json::Json> read_bounded_payload(const json::Json& content) {
  json::TreeSource src(content, json::Family::Content);
  json::Json out;
  TC_TRY(read_bounded_payload_member(src, out));
  return out;
}

}  // namespace tc::wire
