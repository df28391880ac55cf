/*
 * Reads capability kinds, grant and ref lists, and patches through the json codecs. The written
 * forms are built by hand as Json values. A grant list carries kind, id, and description only when
 * present. A patch drops whichever of its two lists is empty.
 */
#include "runtime/kernel/wire/input/capability_patch.hpp"

#include "json/record_impl.hpp"
#include "runtime/kernel/wire/effect/agent_spec.hpp"

namespace tc::input {

Status<json::Error> read_capability_kind(json::Source& s, CapabilityKind& out) {
  // The word's index in kCapabilityKindNames is cast straight to the enum, so that table must stay
  // in enum order. On an error TC_TRY_ASSIGN returns early and out is left untouched.
  TC_TRY_ASSIGN(std::size_t idx, json::read_enum_word(s, kCapabilityKindNames));
  out = static_cast<CapabilityKind>(idx);
  return Ok{};
}

Status<json::Error> read_capability_grant(json::Source& s, std::vector<CapabilityGrant>& out) {
  return json::Codec<std::vector<CapabilityGrant>>::read(s, out);
}
Status<json::Error> read_capability_ref(json::Source& s, std::vector<CapabilityRef>& out) {
  return json::Codec<std::vector<CapabilityRef>>::read(s, out);
}
Status<json::Error> read_capability_patch(json::Source& s, CapabilityPatch& out) {
  return json::Codec<CapabilityPatch>::read(s, out);
}

void write_capability_kind_field(json::Json& obj, CapabilityKind kind) { obj.set("kind", effect::write_capability_kind(kind)); }

void write_capability_grant_list_field(json::Json& obj, std::string name, const std::vector<CapabilityGrant>& grants) {
  json::Json list = json::Json::array();
  // Reserving avoids regrowing the array, since it ends up with one element per grant.
  list.as_array().reserve(grants.size());
  for (const CapabilityGrant& g : grants) {
    json::Json o = json::Json::object();
    write_capability_kind_field(o, g.kind);
    o.set("id", json::Json(g.id));
    // An empty but present description is still written.
    if (g.description) o.set("description", json::Json(*g.description));
    list.push(std::move(o));
  }
  obj.set(std::move(name), std::move(list));
}

json::Json write_capability_patch(const CapabilityPatch& patch) {
  json::Json obj = json::Json::object();
  // The emptiness check is needed here because the list writer always emits its key, even for an
  // empty list.
  if (!patch.mount.empty()) write_capability_grant_list_field(obj, "mount", patch.mount);
  if (!patch.unmount.empty()) {
    json::Json list = json::Json::array();
    // Refs are written inline with only kind and id. A patch with a single unmount ref yields
    // {"unmount":[{"kind":…,"id":…}]}.
    for (const CapabilityRef& r : patch.unmount) {
      json::Json o = json::Json::object();
      write_capability_kind_field(o, r.kind);
      o.set("id", json::Json(r.id));
      list.push(std::move(o));
    }
    obj.set("unmount", std::move(list));
  }
  return obj;
}

}  // namespace tc::input

TC_JSON_RECORD_CODEC(tc::input::CapabilityGrant)
TC_JSON_RECORD_CODEC(tc::input::CapabilityRef)
TC_JSON_RECORD_CODEC(tc::input::CapabilityPatch)
