// Capabilities (grants of authority held by a task, with an optional lease that ends them at
// a turn) and resource budgets (optional ceilings on what a task may spend), with their
// readers over buffered content and over parsed values, and their writers.
//
// Capability, Lease and ResourceBudget readers skip keys that name no field. The value
// readers see a parsed object (keys sorted, repeats collapsed); the content readers see the
// document order and refuse a repeated field.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/source.hpp"
#include "json/value.hpp"

namespace tc {

enum class CapabilityKind : std::uint8_t { Tool, Skill, Memory, Knowledge, McpServer, Command, Agent };

inline constexpr std::array<std::string_view, 7> kCapabilityKindNames = {"tool",       "skill",   "memory", "knowledge",
                                                                         "mcp_server", "command", "agent"};

std::string_view capability_kind_name(CapabilityKind kind);

struct Lease {
  std::optional<std::uint32_t> expires_at_turn;  // none: a lease without expiry turn
  friend bool operator==(const Lease&, const Lease&) = default;
};

struct Capability {
  std::string id;  // a plain string, not a branded id
  CapabilityKind kind = CapabilityKind::Tool;
  std::string resource;
  std::set<std::string> actions;      // ascending byte order
  std::set<std::string> constraints;  // ascending byte order
  std::optional<Lease> lease;         // none: no lease
  bool delegatable = false;
  std::string issuer;
  friend bool operator==(const Capability&, const Capability&) = default;
};

// Nine optional ceilings; every count is a plain JSON number.
struct ResourceBudget {
  std::optional<std::uint64_t> tokens;
  std::optional<std::uint64_t> cost_microunits;
  std::optional<std::uint32_t> turns;
  std::optional<std::uint64_t> wall_ms;
  std::optional<std::uint32_t> child_tasks;
  std::optional<std::uint32_t> concurrent_children;
  std::optional<std::uint64_t> tool_calls;
  std::optional<std::uint64_t> memory_writes;
  std::optional<std::uint64_t> object_bytes;
  friend bool operator==(const ResourceBudget&, const ResourceBudget&) = default;
};

// ---- matchers ----

// A field name's position 1 to 8 in Capability's declaration order; nullopt means "ignore".
std::optional<std::size_t> identify_capability_field(std::string_view name);
std::optional<std::size_t> identify_capability_field_bytes(std::string_view name_bytes);

// One of the seven names, or "unknown variant `{}`, expected one of `tool`, ...". The bytes
// form shows the name with invalid UTF-8 replaced by U+FFFD.
json::Read<CapabilityKind> identify_capability_kind(std::string_view name);
json::Read<CapabilityKind> match_capability_kind(std::string_view name_bytes);

// ---- readers over a parsed JSON value ----

json::Read<std::vector<Capability>> read_capability_value(const json::Json& value, json::NullWord null_word = json::NullWord::Null);
// The `kind` field: a string, or a one-key object whose value is null.
json::Read<CapabilityKind> read_capability_kind_field_value(const json::Json& value, json::NullWord null_word = json::NullWord::Null);
// A kind's name with the value that came with it (nullptr when none): the value must be null.
json::Read<CapabilityKind> read_capability_kind_value(std::string_view name, const json::Json* value);
json::Read<std::optional<Lease>> read_optional_lease_value(const json::Json& value, json::NullWord null_word = json::NullWord::Null);
json::Read<ResourceBudget> read_resource_budget_value(const json::Json& value, json::NullWord null_word = json::NullWord::Null);

// ---- readers over buffered content ----

json::Read<std::vector<Capability>> read_capability(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<CapabilityKind> read_capability_kind(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
// A lease known to be present and not null.
json::Read<Lease> read_lease(const json::Json& content, json::NullWord null_word = json::NullWord::Null);

// ---- source-level readers (embedded by the record readers of other formats) ----

Status<json::Error> read_capability_from(json::Source& s, Capability& out);
Status<json::Error> read_capability_list_from(json::Source& s, std::vector<Capability>& out);
Status<json::Error> read_optional_lease_from(json::Source& s, std::optional<Lease>& out);
Status<json::Error> read_resource_budget_from(json::Source& s, ResourceBudget& out);

// ---- writers ----

// A JSON array of the set's strings in ascending byte order.
json::Json write_string_set(const std::set<std::string>& set);

// The object of one capability with all eight keys (kind as its name, the sets ascending,
// lease null / {"expires_at_turn": n or null}).
json::Json write_capability(const Capability& cap);

// Inserts `key` with the array of capability objects in list order (replacing what stood
// there). Callers leave the key out themselves for an empty list.
void write_capability_list_field(json::Json& obj, std::string key, const std::vector<Capability>& caps);

// An object with all nine keys, each a JSON number or null.
json::Json write_resource_budget(const ResourceBudget& budget);

}  // namespace tc

#include "json/record.hpp"

namespace tc::json {

// Lets record readers embed capabilities (lists read by Codec<std::vector<Capability>>).
template <>
struct Codec<tc::Capability> {
  static Status<Error> read(Source& s, tc::Capability& out) { return tc::read_capability_from(s, out); }
  static Json to_value(const tc::Capability& c) { return tc::write_capability(c); }
  static void write(CompactWriter& w, const tc::Capability& c) { w.value(tc::write_capability(c)); }
};

// Lets record readers embed resource budgets (task control blocks, budget grants): all nine
// amounts written, absent ones as null.
template <>
struct Codec<tc::ResourceBudget> {
  static constexpr std::string_view expecting = "struct ResourceBudget";
  static Status<Error> read(Source& s, tc::ResourceBudget& out) { return tc::read_resource_budget_from(s, out); }
  static Json to_value(const tc::ResourceBudget& b) { return tc::write_resource_budget(b); }
  static void write(CompactWriter& w, const tc::ResourceBudget& b) { w.value(tc::write_resource_budget(b)); }
};

}  // namespace tc::json
