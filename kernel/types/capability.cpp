#include "types/capability.hpp"

#include "json/record.hpp"
#include "json/utf8.hpp"
#include "types/message.hpp"

namespace tc {

using json::Error;
using json::Family;
using json::Json;
using json::Source;
using json::Type;

namespace {

constexpr std::array<std::string_view, 8> kCapabilityFields = {"id",    "kind",        "resource", "actions",
                                                                 "constraints", "lease", "delegatable", "issuer"};
constexpr std::array<std::string_view, 9> kBudgetFields = {"tokens",     "cost_microunits",     "turns",
                                                           "wall_ms",    "child_tasks",         "concurrent_children",
                                                           "tool_calls", "memory_writes",       "object_bytes"};

std::string lossy(std::string_view bytes) {
  if (json::valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) json::append_utf8(out, json::decode_utf8_lossy(bytes, i));
  return out;
}

Status<Error> read_string_set(Source& s, std::set<std::string>& out) {
  std::vector<std::string> items;
  TC_TRY(json::Codec<std::vector<std::string>>::read(s, items));
  out = std::set<std::string>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  return Ok{};
}

// Counts the elements left in an array whose cursor is past `consumed` elements, and refuses
// the surplus by the family's rule; `text` sources refuse with the reader's own rule.
Status<Error> refuse_surplus(Source& s, std::size_t consumed, std::string_view content_expecting) {
  if (s.family() == Family::Text) return s.end_array(consumed);
  std::size_t total = consumed;
  for (;;) {
    TC_TRY_ASSIGN(bool more, s.next_element());
    if (!more) break;
    TC_TRY(s.skip());
    ++total;
  }
  TC_TRY(s.end_array(total));
  if (total == consumed) return Ok{};
  if (s.family() == Family::Content) return Err{json::invalid_length(total, content_expecting)};
  return Err{json::invalid_length(total, "fewer elements in array")};
}

Status<Error> read_kind_from(Source& s, CapabilityKind& out) {
  TC_TRY_ASSIGN(std::size_t idx, json::read_enum_word(s, kCapabilityKindNames));
  out = static_cast<CapabilityKind>(idx);
  return Ok{};
}

Status<Error> read_lease_body(Source& s, Lease& out) {
  TC_TRY_ASSIGN(Type t, s.peek());
  if (t == Type::Object) {
    TC_TRY(s.begin_object());
    bool seen = false;
    auto body = [&]() -> Status<Error> {
      for (;;) {
        TC_TRY_ASSIGN(std::optional<std::string> key, s.next_key());
        if (!key) break;
        if (*key != "expires_at_turn") {
          TC_TRY(s.skip());
          continue;
        }
        if (seen) return Err{json::duplicate_field("expires_at_turn")};
        seen = true;
        TC_TRY(json::Codec<std::optional<std::uint32_t>>::read(s, out.expires_at_turn));
      }
      return Ok{};
    };
    if (auto r = body(); !r) return Err{s.fail_in_container(std::move(r).error(), true)};
    return s.end_object();
  }
  if (t == Type::Array) {
    TC_TRY(s.begin_array());
    auto body = [&]() -> Status<Error> {
      TC_TRY_ASSIGN(bool more, s.next_element());
      if (!more) return Err{json::invalid_length(0, json::struct_with_elements("Lease", 1))};
      return json::Codec<std::optional<std::uint32_t>>::read(s, out.expires_at_turn);
    };
    if (auto r = body(); !r) return Err{s.fail_in_container(std::move(r).error(), false)};
    if (auto r = refuse_surplus(s, 1, "1 element in sequence"); !r) return Err{s.fix(std::move(r).error())};
    return Ok{};
  }
  return Err{json::unexpected_here(s, json::struct_expecting("Lease"))};
}

Status<Error> read_capability_field(Source& s, std::size_t idx, Capability& out) {
  switch (idx) {
    case 0: return json::Codec<std::string>::read(s, out.id);
    case 1: return read_kind_from(s, out.kind);
    case 2: return json::Codec<std::string>::read(s, out.resource);
    case 3: return read_string_set(s, out.actions);
    case 4: return read_string_set(s, out.constraints);
    case 5: return read_optional_lease_from(s, out.lease);
    case 6: return json::Codec<bool>::read(s, out.delegatable);
    default: return json::Codec<std::string>::read(s, out.issuer);
  }
}

template <class T>
json::Read<T> run_tree(const Json& tree, Family family, Status<Error> (*reader)(Source&, T&)) {
  json::TreeSource src(tree, family);
  T out{};
  TC_TRY(reader(src, out));
  return out;
}

Status<Error> read_budget_field(Source& s, std::size_t idx, ResourceBudget& b) {
  using U32 = json::Codec<std::optional<std::uint32_t>>;
  using U64 = json::Codec<std::optional<std::uint64_t>>;
  switch (idx) {
    case 0: return U64::read(s, b.tokens);
    case 1: return U64::read(s, b.cost_microunits);
    case 2: return U32::read(s, b.turns);
    case 3: return U64::read(s, b.wall_ms);
    case 4: return U32::read(s, b.child_tasks);
    case 5: return U32::read(s, b.concurrent_children);
    case 6: return U64::read(s, b.tool_calls);
    case 7: return U64::read(s, b.memory_writes);
    default: return U64::read(s, b.object_bytes);
  }
}

Json optional_number(const std::optional<std::uint64_t>& v) { return v ? Json::u64(*v) : Json(); }
Json optional_number(const std::optional<std::uint32_t>& v) { return v ? Json::u64(*v) : Json(); }

}  // namespace

std::string_view capability_kind_name(CapabilityKind kind) { return kCapabilityKindNames[static_cast<std::size_t>(kind)]; }

std::optional<std::size_t> identify_capability_field(std::string_view name) {
  for (std::size_t i = 0; i < kCapabilityFields.size(); ++i)
    if (kCapabilityFields[i] == name) return i + 1;
  return std::nullopt;
}
std::optional<std::size_t> identify_capability_field_bytes(std::string_view name_bytes) {
  return identify_capability_field(name_bytes);
}

json::Read<CapabilityKind> identify_capability_kind(std::string_view name) {
  for (std::size_t i = 0; i < kCapabilityKindNames.size(); ++i)
    if (kCapabilityKindNames[i] == name) return static_cast<CapabilityKind>(i);
  return Err{json::unknown_variant(name, kCapabilityKindNames)};
}
json::Read<CapabilityKind> match_capability_kind(std::string_view name_bytes) {
  for (std::size_t i = 0; i < kCapabilityKindNames.size(); ++i)
    if (kCapabilityKindNames[i] == name_bytes) return static_cast<CapabilityKind>(i);
  return Err{json::unknown_variant(lossy(name_bytes), kCapabilityKindNames)};
}

// ---- source-level readers ----

Status<Error> read_optional_lease_from(Source& s, std::optional<Lease>& out) {
  TC_TRY_ASSIGN(Type t, s.peek());
  if (t == Type::Null) {
    (void)s.take_scalar();
    out.reset();
    return Ok{};
  }
  Lease lease;
  TC_TRY(read_lease_body(s, lease));
  out = lease;
  return Ok{};
}

Status<Error> read_capability_from(Source& s, Capability& out) {
  TC_TRY_ASSIGN(Type t, s.peek());
  if (t == Type::Object) {
    TC_TRY(s.begin_object());
    std::array<bool, 8> seen{};
    auto body = [&]() -> Status<Error> {
      for (;;) {
        TC_TRY_ASSIGN(std::optional<std::string> key, s.next_key());
        if (!key) break;
        auto pos = identify_capability_field(*key);
        if (!pos) {
          TC_TRY(s.skip());
          continue;
        }
        std::size_t idx = *pos - 1;
        if (seen[idx]) return Err{json::duplicate_field(kCapabilityFields[idx])};
        seen[idx] = true;
        TC_TRY(read_capability_field(s, idx, out));
      }
      for (std::size_t i = 0; i < kCapabilityFields.size(); ++i)
        if (i != 5 && !seen[i]) return Err{json::missing_field(kCapabilityFields[i])};
      return Ok{};
    };
    if (auto r = body(); !r) return Err{s.fail_in_container(std::move(r).error(), true)};
    return s.end_object();
  }
  if (t == Type::Array) {
    TC_TRY(s.begin_array());
    auto body = [&]() -> Status<Error> {
      for (std::size_t i = 0; i < kCapabilityFields.size(); ++i) {
        TC_TRY_ASSIGN(bool more, s.next_element());
        if (!more) return Err{json::invalid_length(i, json::struct_with_elements("Capability", 8))};
        TC_TRY(read_capability_field(s, i, out));
      }
      return Ok{};
    };
    if (auto r = body(); !r) return Err{s.fail_in_container(std::move(r).error(), false)};
    if (auto r = s.end_array(8); !r) return Err{s.fix(std::move(r).error())};
    return Ok{};
  }
  return Err{json::unexpected_here(s, json::struct_expecting("Capability"))};
}

Status<Error> read_capability_list_from(Source& s, std::vector<Capability>& out) {
  TC_TRY_ASSIGN(Type t, s.peek());
  if (t != Type::Array) return Err{json::unexpected_here(s, "a sequence")};
  TC_TRY(s.begin_array());
  out.clear();
  for (;;) {
    auto more = s.next_element();
    if (!more) return Err{s.fail_in_container(std::move(more).error(), false)};
    if (!*more) break;
    Capability cap;
    if (auto r = read_capability_from(s, cap); !r) {
      out.clear();
      return Err{s.fail_in_container(std::move(r).error(), false)};
    }
    out.push_back(std::move(cap));
  }
  if (auto r = s.end_array(out.size()); !r) return Err{s.fix(std::move(r).error())};
  return Ok{};
}

Status<Error> read_resource_budget_from(Source& s, ResourceBudget& out) {
  TC_TRY_ASSIGN(Type t, s.peek());
  if (t == Type::Object) {
    TC_TRY(s.begin_object());
    std::array<bool, 9> seen{};
    auto body = [&]() -> Status<Error> {
      for (;;) {
        TC_TRY_ASSIGN(std::optional<std::string> key, s.next_key());
        if (!key) break;
        std::size_t idx = kBudgetFields.size();
        for (std::size_t i = 0; i < kBudgetFields.size(); ++i)
          if (kBudgetFields[i] == *key) idx = i;
        if (idx == kBudgetFields.size()) {
          TC_TRY(s.skip());
          continue;
        }
        if (seen[idx]) return Err{json::duplicate_field(kBudgetFields[idx])};
        seen[idx] = true;
        TC_TRY(read_budget_field(s, idx, out));
      }
      return Ok{};
    };
    if (auto r = body(); !r) return Err{s.fail_in_container(std::move(r).error(), true)};
    return s.end_object();
  }
  if (t == Type::Array) {
    TC_TRY(s.begin_array());
    auto body = [&]() -> Status<Error> {
      for (std::size_t i = 0; i < kBudgetFields.size(); ++i) {
        TC_TRY_ASSIGN(bool more, s.next_element());
        if (!more) return Err{json::invalid_length(i, json::struct_with_elements("ResourceBudget", 9))};
        TC_TRY(read_budget_field(s, i, out));
      }
      return Ok{};
    };
    if (auto r = body(); !r) return Err{s.fail_in_container(std::move(r).error(), false)};
    if (auto r = s.end_array(9); !r) return Err{s.fix(std::move(r).error())};
    return Ok{};
  }
  return Err{json::unexpected_here(s, json::struct_expecting("ResourceBudget"))};
}

// ---- value readers ----

json::Read<std::vector<Capability>> read_capability_value(const Json& value) {
  return run_tree<std::vector<Capability>>(value, Family::Value, &read_capability_list_from);
}

json::Read<CapabilityKind> read_capability_kind_value(std::string_view name, const Json* value) {
  TC_TRY_ASSIGN(CapabilityKind kind, identify_capability_kind(name));
  if (value && !value->is_null()) return Err{json::invalid_type(json::describe(*value), "unit")};
  return kind;
}

json::Read<CapabilityKind> read_capability_kind_field_value(const Json& value) {
  return run_tree<CapabilityKind>(value, Family::Value, &read_kind_from);
}

json::Read<std::optional<Lease>> read_optional_lease_value(const Json& value) {
  return run_tree<std::optional<Lease>>(value, Family::Value, &read_optional_lease_from);
}

json::Read<ResourceBudget> read_resource_budget_value(const Json& value) {
  return run_tree<ResourceBudget>(value, Family::Value, &read_resource_budget_from);
}

// ---- content readers ----

json::Read<std::vector<Capability>> read_capability(const Json& content) {
  return run_tree<std::vector<Capability>>(content, Family::Content, &read_capability_list_from);
}

json::Read<CapabilityKind> read_capability_kind(const Json& content) {
  return run_tree<CapabilityKind>(content, Family::Content, &read_kind_from);
}

json::Read<Lease> read_lease(const Json& content) { return run_tree<Lease>(content, Family::Content, &read_lease_body); }

// ---- writers ----

Json write_string_set(const std::set<std::string>& set) {
  Json a = Json::array();
  a.as_array().reserve(set.size());
  for (const std::string& s : set) a.push(Json(s));
  return a;
}

Json write_capability(const Capability& cap) {
  Json obj = Json::object();
  obj.set("id", Json(cap.id));
  obj.set("kind", Json(capability_kind_name(cap.kind)));
  obj.set("resource", Json(cap.resource));
  obj.set("actions", write_string_set(cap.actions));
  obj.set("constraints", write_string_set(cap.constraints));
  if (cap.lease) {
    Json lease = Json::object();
    write_optional_u32_field(lease, "expires_at_turn", cap.lease->expires_at_turn);
    obj.set("lease", std::move(lease));
  } else {
    obj.set("lease", Json());
  }
  obj.set("delegatable", Json(cap.delegatable));
  obj.set("issuer", Json(cap.issuer));
  return obj;
}

void write_capability_list_field(Json& obj, std::string key, const std::vector<Capability>& caps) {
  Json a = Json::array();
  a.as_array().reserve(caps.size());
  for (const Capability& c : caps) a.push(write_capability(c));
  obj.set(std::move(key), std::move(a));
}

Json write_resource_budget(const ResourceBudget& b) {
  Json obj = Json::object();
  obj.set("tokens", optional_number(b.tokens));
  obj.set("cost_microunits", optional_number(b.cost_microunits));
  obj.set("turns", optional_number(b.turns));
  obj.set("wall_ms", optional_number(b.wall_ms));
  obj.set("child_tasks", optional_number(b.child_tasks));
  obj.set("concurrent_children", optional_number(b.concurrent_children));
  obj.set("tool_calls", optional_number(b.tool_calls));
  obj.set("memory_writes", optional_number(b.memory_writes));
  obj.set("object_bytes", optional_number(b.object_bytes));
  return obj;
}

}  // namespace tc
