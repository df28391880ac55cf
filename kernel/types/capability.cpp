/*
 * Reads and writes capabilities, leases and resource budgets as JSON. Reading goes through the
 * private record specs below and the source-level readers. The value and content readers wrap a
 * parsed tree in a TreeSource of the matching family and run those same readers. The writers build
 * objects by hand and write an absent lease or budget member as an explicit null instead of
 * dropping it. Kinds and field names map to numbers by their position in the name arrays.
 */
#include "types/capability.hpp"

#include "json/record.hpp"
#include "json/record_impl.hpp"
#include "json/record_members.hpp"
#include "types/message.hpp"
#include "unicode/utf8.hpp"

namespace tc {

namespace {

constexpr std::array<std::string_view, 8> kCapabilityFields = {"id",    "kind",        "resource", "actions",
                                                                 "constraints", "lease", "delegatable", "issuer"};

// The array is collapsed into a set, so duplicates vanish and order becomes sorted: ["b","a","b"]
// reads as {"a","b"} and is written back as ["a","b"].
Status<json::Error> read_string_set(json::Source& s, std::set<std::string>& out) {
  std::vector<std::string> items;
  TC_TRY(json::Codec<std::vector<std::string>>::read(s, items));
  out = std::set<std::string>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  return Ok{};
}

// The kind is the index of its word, so kCapabilityKindNames must follow the enumerator order.
Status<json::Error> read_kind_from(json::Source& s, CapabilityKind& out) {
  TC_TRY_ASSIGN(std::size_t idx, json::read_enum_word(s, kCapabilityKindNames));
  out = static_cast<CapabilityKind>(idx);
  return Ok{};
}

// The family picks content or value reading for the same reader, and null_word is set before
// reading starts. T is value-initialized, and any reader error is returned in place of the value.
template <class T>
json::Read<T> run_tree(const json::Json& tree, json::Family family, Status<json::Error> (*reader)(json::Source&, T&), json::NullWord null_word) {
  json::TreeSource src(tree, family);
  src.null_word = null_word;
  T out{};
  TC_TRY(reader(src, out));
  return out;
}

// Both overloads write an unset number as JSON null; a u32 is widened to u64.
json::Json optional_number(const std::optional<std::uint64_t>& v) { return v ? json::Json::u64(*v) : json::Json(); }
json::Json optional_number(const std::optional<std::uint32_t>& v) { return v ? json::Json::u64(*v) : json::Json(); }

}  // namespace

}  // namespace tc

// The three records' reading declarations (private: writing goes through the writers below).
// Unknown members are skipped; in the array form every element must stand, null for none.
namespace tc::json {

template <>
struct RecordSpec<tc::Lease> {
  static constexpr std::string_view name = "Lease";
  static constexpr auto fields = Fields{opt("expires_at_turn", &tc::Lease::expires_at_turn).element_required()};
  static constexpr Unknown unknown = Unknown::Skip;
};

template <>
struct RecordSpec<tc::Capability> {
  using R = tc::Capability;
  static constexpr std::string_view name = "Capability";
  static constexpr auto fields = Fields{
      req("id", &R::id),
      req("kind", &R::kind).read_with(&tc::read_kind_from),
      req("resource", &R::resource),
      req("actions", &R::actions).read_with(&tc::read_string_set),
      req("constraints", &R::constraints).read_with(&tc::read_string_set),
      opt("lease", &R::lease).read_with(&tc::read_optional_lease_from).element_required(),
      req("delegatable", &R::delegatable),
      req("issuer", &R::issuer)};
  static constexpr Unknown unknown = Unknown::Skip;
};

template <>
struct RecordSpec<tc::ResourceBudget> {
  using R = tc::ResourceBudget;
  static constexpr std::string_view name = "ResourceBudget";
  static constexpr auto fields = Fields{
      opt("tokens", &R::tokens).element_required(),
      opt("cost_microunits", &R::cost_microunits).element_required(),
      opt("turns", &R::turns).element_required(),
      opt("wall_ms", &R::wall_ms).element_required(),
      opt("child_tasks", &R::child_tasks).element_required(),
      opt("concurrent_children", &R::concurrent_children).element_required(),
      opt("tool_calls", &R::tool_calls).element_required(),
      opt("memory_writes", &R::memory_writes).element_required(),
      opt("object_bytes", &R::object_bytes).element_required()};
  static constexpr Unknown unknown = Unknown::Skip;
};

}  // namespace tc::json

// A capability, its lease and its budget are their own checkpoint records: every member has a field.
TC_CHECK_RECORD_MEMBERS(tc::Capability)
TC_CHECK_RECORD_MEMBERS(tc::Lease)
TC_CHECK_RECORD_MEMBERS(tc::ResourceBudget)

namespace tc {

// The name is indexed directly, so kind must be a valid enumerator.
std::string_view capability_kind_name(CapabilityKind kind) { return kCapabilityKindNames[static_cast<std::size_t>(kind)]; }

// The result is 1-based: "id" gives 1 and "issuer" gives 8; an unknown name gives nullopt.
std::optional<std::size_t> identify_capability_field(std::string_view name) {
  for (std::size_t i = 0; i < kCapabilityFields.size(); ++i)
    if (kCapabilityFields[i] == name) return i + 1;
  return std::nullopt;
}
// This matches the same names as identify_capability_field, with no extra byte handling.
std::optional<std::size_t> identify_capability_field_bytes(std::string_view name_bytes) {
  return identify_capability_field(name_bytes);
}

json::Read<CapabilityKind> identify_capability_kind(std::string_view name) {
  for (std::size_t i = 0; i < kCapabilityKindNames.size(); ++i)
    if (kCapabilityKindNames[i] == name) return static_cast<CapabilityKind>(i);
  return Err{json::unknown_variant(name, kCapabilityKindNames)};
}
// Unlike identify_capability_kind, the unknown name is run through lossy UTF-8 conversion before
// it goes into the error text, so arbitrary bytes can be reported.
json::Read<CapabilityKind> match_capability_kind(std::string_view name_bytes) {
  for (std::size_t i = 0; i < kCapabilityKindNames.size(); ++i)
    if (kCapabilityKindNames[i] == name_bytes) return static_cast<CapabilityKind>(i);
  return Err{json::unknown_variant(unicode::lossy_utf8(name_bytes), kCapabilityKindNames)};
}

// ---- source-level readers ----

Status<json::Error> read_optional_lease_from(json::Source& s, std::optional<Lease>& out) {
  // JSON null reads as no lease, and anything else must be a Lease record.
  return json::read_nullable(s, out, json::read_record<Lease>);
}

Status<json::Error> read_capability_from(json::Source& s, Capability& out) { return json::read_record(s, out); }

// Every element must be a full Capability record; the first bad element fails the whole list.
Status<json::Error> read_capability_list_from(json::Source& s, std::vector<Capability>& out) {
  return json::Codec<std::vector<Capability>>::read(s, out);
}

Status<json::Error> read_resource_budget_from(json::Source& s, ResourceBudget& out) { return json::read_record(s, out); }

// ---- value readers ----

json::Read<std::vector<Capability>> read_capability_value(const json::Json& value, json::NullWord null_word) {
  // The value readers run in the Value family, and the content readers further down run the same
  // readers in the Content family.
  return run_tree<std::vector<Capability>>(value, json::Family::Value, &read_capability_list_from, null_word);
}

// Only the name decides the kind, as a unit variant: a payload beside it must be absent or null,
// or reading fails expecting "unit".
json::Read<CapabilityKind> read_capability_kind_value(std::string_view name, const json::Json* value) {
  TC_TRY_ASSIGN(CapabilityKind kind, identify_capability_kind(name));
  if (value && !value->is_null()) return Err{json::invalid_type(json::describe(*value), "unit")};
  return kind;
}

json::Read<CapabilityKind> read_capability_kind_field_value(const json::Json& value, json::NullWord null_word) {
  return run_tree<CapabilityKind>(value, json::Family::Value, &read_kind_from, null_word);
}

json::Read<std::optional<Lease>> read_optional_lease_value(const json::Json& value, json::NullWord null_word) {
  return run_tree<std::optional<Lease>>(value, json::Family::Value, &read_optional_lease_from, null_word);
}

json::Read<ResourceBudget> read_resource_budget_value(const json::Json& value, json::NullWord null_word) {
  return run_tree<ResourceBudget>(value, json::Family::Value, &read_resource_budget_from, null_word);
}

// ---- content readers ----

json::Read<std::vector<Capability>> read_capability(const json::Json& content, json::NullWord null_word) {
  return run_tree<std::vector<Capability>>(content, json::Family::Content, &read_capability_list_from, null_word);
}

json::Read<CapabilityKind> read_capability_kind(const json::Json& content, json::NullWord null_word) {
  return run_tree<CapabilityKind>(content, json::Family::Content, &read_kind_from, null_word);
}

// Unlike read_optional_lease_value, this reader does not accept null: the content must be a Lease
// record.
json::Read<Lease> read_lease(const json::Json& content, json::NullWord null_word) { return run_tree<Lease>(content, json::Family::Content, &json::read_record<Lease>, null_word); }

// ---- writers ----

json::Json write_string_set(const std::set<std::string>& set) {
  // The array follows the set's sorted order, so equal sets always write the same array.
  json::Json a = json::Json::array();
  a.as_array().reserve(set.size());
  for (const std::string& s : set) a.push(json::Json(s));
  return a;
}

// All eight members are always written: the lease as an object when present and as null when
// absent, and actions and constraints in sorted order.
json::Json write_capability(const Capability& cap) {
  json::Json obj = json::Json::object();
  obj.set("id", json::Json(cap.id));
  obj.set("kind", json::Json(capability_kind_name(cap.kind)));
  obj.set("resource", json::Json(cap.resource));
  obj.set("actions", write_string_set(cap.actions));
  obj.set("constraints", write_string_set(cap.constraints));
  if (cap.lease) {
    json::Json lease = json::Json::object();
    write_optional_u32_field(lease, "expires_at_turn", cap.lease->expires_at_turn);
    obj.set("lease", std::move(lease));
  } else {
    obj.set("lease", json::Json());
  }
  obj.set("delegatable", json::Json(cap.delegatable));
  obj.set("issuer", json::Json(cap.issuer));
  return obj;
}

void write_capability_list_field(json::Json& obj, std::string key, const std::vector<Capability>& caps) {
  json::Json a = json::Json::array();
  a.as_array().reserve(caps.size());
  for (const Capability& c : caps) a.push(write_capability(c));
  obj.set(std::move(key), std::move(a));
}

// All nine members are written, each unset one as null, which the reading spec above accepts
// because each is optional.
json::Json write_resource_budget(const ResourceBudget& b) {
  json::Json obj = json::Json::object();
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

// These codecs draw on the reading specs declared above.
TC_JSON_RECORD_CODEC(tc::Lease)
TC_JSON_RECORD_CODEC(tc::Capability)
TC_JSON_RECORD_CODEC(tc::ResourceBudget)
