// Capability grants (mount), capability refs (unmount) and the capability patch that
// carries both, with the written forms of grant lists and of full capability lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "types/agent.hpp"
#include "types/capability.hpp"

namespace tc::input {

struct CapabilityGrant {
  CapabilityKind kind{};
  std::string id;
  std::optional<std::string> description;
  friend bool operator==(const CapabilityGrant&, const CapabilityGrant&) = default;
};

struct CapabilityRef {
  CapabilityKind kind{};
  std::string id;
  friend bool operator==(const CapabilityRef&, const CapabilityRef&) = default;
};

struct CapabilityPatch {
  std::vector<CapabilityGrant> mount;
  std::vector<CapabilityRef> unmount;
  friend bool operator==(const CapabilityPatch&, const CapabilityPatch&) = default;
};

// One kind: its name as a string, or a one-member object {"name": null} / {"name": {}}.
Status<json::Error> read_capability_kind(json::Source& s, CapabilityKind& out);
// Lists of grants and refs (JSON arrays of records in object or array form).
Status<json::Error> read_capability_grant(json::Source& s, std::vector<CapabilityGrant>& out);
Status<json::Error> read_capability_ref(json::Source& s, std::vector<CapabilityRef>& out);
Status<json::Error> read_capability_patch(json::Source& s, CapabilityPatch& out);

// Sets "kind" to the kind's name.
void write_capability_kind_field(json::Json& obj, CapabilityKind kind);
// Inserts `name` with an array of grant objects ("kind", "id", "description" when
// present), written even when empty.
void write_capability_grant_list_field(json::Json& obj, std::string name, const std::vector<CapabilityGrant>& grants);
// {"mount" when not empty, "unmount" when not empty}; an empty patch is {}.
json::Json write_capability_patch(const CapabilityPatch& patch);

}  // namespace tc::input

template <>
struct tc::json::RecordSpec<tc::input::CapabilityGrant> {
  static constexpr std::string_view name = "CapabilityGrant";
  static constexpr auto fields = Fields{req("kind", &tc::input::CapabilityGrant::kind),
                                        req("id", &tc::input::CapabilityGrant::id),
                                        opt("description", &tc::input::CapabilityGrant::description)};
};
template <>
struct tc::json::RecordSpec<tc::input::CapabilityRef> {
  static constexpr std::string_view name = "CapabilityRef";
  static constexpr auto fields = Fields{req("kind", &tc::input::CapabilityRef::kind),
                                        req("id", &tc::input::CapabilityRef::id)};
};
template <>
struct tc::json::RecordSpec<tc::input::CapabilityPatch> {
  static constexpr std::string_view name = "CapabilityPatch";
  static constexpr auto fields =
      Fields{def("mount", &tc::input::CapabilityPatch::mount), def("unmount", &tc::input::CapabilityPatch::unmount)};
};
