#include "context/partitions.hpp"

#include <array>

namespace tc::context {

std::string_view payload_handle_kind_name(PayloadHandleKind k) {
  static constexpr std::array<std::string_view, 4> names = {"tool_result", "memory_page", "knowledge_entry",
                                                            "sub_agent_join"};
  return names[static_cast<std::size_t>(k)];
}

const PayloadHandle* find_handle_by_source(const std::vector<PayloadHandle>& handles, std::string_view source) {
  for (const PayloadHandle& h : handles) {
    if (h.source && *h.source == source) return &h;
  }
  return nullptr;
}

json::Json handle_residency_value(const PayloadResidency& r) {
  if (const auto* ext = std::get_if<ExternalPayload>(&r)) {
    json::Json inner = json::Json::object();
    inner.set("payload_ref", ext->payload_ref);
    inner.set("digest", ext->digest);
    inner.set("original_size", json::Json::u64(ext->original_size));
    json::Json v = json::Json::object();
    v.set("external", std::move(inner));
    return v;
  }
  if (const auto* paged = std::get_if<PagedOutPayload>(&r)) {
    json::Json inner = json::Json::object();
    inner.set("payload_ref", paged->payload_ref);
    inner.set("digest", paged->digest);
    json::Json v = json::Json::object();
    v.set("paged_out", std::move(inner));
    return v;
  }
  return json::Json(is_resident(r) ? "resident" : "collapsed");
}

void write_handle_residency(json::Json& obj, const PayloadResidency& r) { obj.set("residency", handle_residency_value(r)); }

}  // namespace tc::context
