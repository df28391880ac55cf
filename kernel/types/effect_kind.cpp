/*
 * Maps each effect kind to its wire name and its display name by indexing two parallel ten-entry
 * tables with the enum value. It maps a wire name back to its kind by a linear scan of the wire
 * table, so the enum and both tables must stay in the same order.
 */
#include "types/effect_kind.hpp"

#include "unicode/utf8.hpp"

namespace tc {

namespace {

// Display names for validation messages, in enum order, parallel to kEffectKindNames.
constexpr std::array<std::string_view, kEffectKindCount> kDisplayNames = {
    "CallProvider", "ExecuteTools", "RequestApproval", "SpawnTasks", "PreemptTasks",
    "PersistMemory", "QueryMemory", "ArchivePageOut", "LoadPayload", "EvaluateMilestone"};
}  // namespace

std::string_view effect_kind_name(HostEffectKind kind) { return kEffectKindNames[static_cast<std::size_t>(kind)]; }

std::string_view display_host_effect_kind(HostEffectKind kind) { return kDisplayNames[static_cast<std::size_t>(kind)]; }

json::Read<HostEffectKind> identify_effect_kind_name(std::string_view name) {
  for (std::size_t i = 0; i < kEffectKindCount; ++i)
    if (kEffectKindNames[i] == name) return static_cast<HostEffectKind>(i);
  return Err{json::unknown_variant(name, kEffectKindNames)};
}

json::Read<HostEffectKind> identify_effect_kind(std::string_view name_bytes) {
  for (std::size_t i = 0; i < kEffectKindCount; ++i)
    if (kEffectKindNames[i] == name_bytes) return static_cast<HostEffectKind>(i);
  // Matching is on the raw bytes. Only the error message differs from the text variant: the
  // refused name is decoded lossily so that invalid UTF-8 can still be shown.
  return Err{json::unknown_variant(unicode::lossy_utf8(name_bytes), kEffectKindNames)};
}

}  // namespace tc
