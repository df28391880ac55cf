// The ten kinds of effect the kernel can publish, by their wire names. A host declares the
// kinds it carries out (the configuration's host_effect_support); the effect union's tag
// uses the same names in the same order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/error.hpp"

namespace tc {

enum class HostEffectKind : std::uint8_t {
  CallProvider,
  ExecuteTools,
  RequestApproval,
  SpawnTasks,
  PreemptTasks,
  PersistMemory,
  QueryMemory,
  ArchivePageOut,
  LoadPayload,
  EvaluateMilestone,
};

inline constexpr std::size_t kEffectKindCount = 10;

// Wire names, positions 0 to 9.
inline constexpr std::array<std::string_view, kEffectKindCount> kEffectKindNames = {
    "call_provider", "execute_tools",  "request_approval", "spawn_tasks",  "preempt_tasks",
    "persist_memory", "query_memory", "archive_page_out", "load_payload", "evaluate_milestone"};

std::string_view effect_kind_name(HostEffectKind kind);

// The debug name used in validation messages: CallProvider ... EvaluateMilestone.
std::string_view display_host_effect_kind(HostEffectKind kind);

// The kind whose wire name equals the given bytes exactly, or "unknown variant `{}`,
// expected one of ..." listing the ten names in order (invalid UTF-8 in the shown name is
// replaced by U+FFFD).
json::Read<HostEffectKind> identify_effect_kind(std::string_view name_bytes);

// The same over a name given as text.
json::Read<HostEffectKind> identify_effect_kind_name(std::string_view name);

}  // namespace tc
