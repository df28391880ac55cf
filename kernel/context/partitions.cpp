#include "context/partitions.hpp"

#include <array>
#include <utility>

namespace tc::context {

std::string_view payload_handle_kind_name(PayloadHandleKind k) {
  static constexpr std::array<std::string_view, 4> names = {"tool_result", "memory_page", "knowledge_entry",
                                                            "sub_agent_join"};
  return names[static_cast<std::size_t>(k)];
}

PayloadHandleTable::PayloadHandleTable(std::vector<PayloadHandle> handles) : items_(std::move(handles)) {
  rebuild_index();
}

std::optional<std::size_t> PayloadHandleTable::position_of_source(std::string_view source) const {
  auto it = first_by_source_.find(source);
  if (it == first_by_source_.end()) return std::nullopt;
  return it->second;
}

const PayloadHandle* PayloadHandleTable::find_by_source(std::string_view source) const {
  std::optional<std::size_t> i = position_of_source(source);
  return i ? &items_[*i] : nullptr;
}

void PayloadHandleTable::push_back(PayloadHandle handle) {
  items_.push_back(std::move(handle));
  index_position(items_.size() - 1);
}

void PayloadHandleTable::replace(std::size_t i, PayloadHandle handle) {
  const bool same_source = items_[i].source == handle.source;
  items_[i] = std::move(handle);
  // A changed source can move the first position of both the old and the new source.
  if (!same_source) rebuild_index();
}

PayloadResidency PayloadHandleTable::set_residency(std::size_t i, PayloadResidency residency) {
  return std::exchange(items_[i].residency, std::move(residency));
}

// Records position `i` for its source unless an earlier handle already carries it.
void PayloadHandleTable::index_position(std::size_t i) {
  if (const std::optional<std::string>& source = items_[i].source) first_by_source_.try_emplace(*source, i);
}

void PayloadHandleTable::rebuild_index() {
  first_by_source_.clear();
  for (std::size_t i = 0; i < items_.size(); ++i) index_position(i);
}

const PayloadHandle* find_handle_by_source(const PayloadHandleTable& handles, std::string_view source) {
  return handles.find_by_source(source);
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
