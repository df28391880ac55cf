// Effect ids as the kernel mints them ("{}:step:{}:effect:{}") and the order in which
// pending effects are listed: by step number, then effect number, then the id's bytes.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/kernel/wire/scalar/branded.hpp"

namespace tc {

// "{operation}:step:{step_seq}:effect:{index}"; the result must be a legal effect id.
wire::EffectId derive_effect_id(const wire::OperationId& operation_id, std::uint64_t step_seq, std::uint32_t index);
// The same id, or the branded rule's refusal when the operation id makes it too long.
Result<wire::EffectId, wire::WireScalarError> try_derive_effect_id(const wire::OperationId& operation_id,
                                                                   std::uint64_t step_seq, std::uint32_t index);
// "{operation}:workflow:{step_seq}"; the result must be a legal workflow id.
wire::WorkflowId derive_workflow_id(const wire::OperationId& operation_id, std::uint64_t step_seq);
// A task name "wf-node{n}" with n below the number of node ids names that node; any other
// name is its own node id (an illegal one is an invariant violation).
wire::NodeId derive_internal_agent_id(const std::vector<wire::NodeId>& node_ids, std::string_view name);

// The sort key of an id: the step number (the text after the last ":step:" up to the next
// ":"), the effect number (the text after the last ":effect:"), each an optional "+" and
// decimal digits within u64, the greatest u64 when absent or malformed; then the bytes.
struct EffectIdSortKey {
  std::uint64_t step;
  std::uint64_t effect;
  std::string_view id;
  friend std::strong_ordering operator<=>(const EffectIdSortKey& a, const EffectIdSortKey& b) {
    if (auto c = a.step <=> b.step; c != 0) return c;
    if (auto c = a.effect <=> b.effect; c != 0) return c;
    return a.id.compare(b.id) <=> 0;
  }
  friend bool operator==(const EffectIdSortKey&, const EffectIdSortKey&) = default;
};
EffectIdSortKey effect_id_sort_key(std::string_view id);

// The effect-id order of the pending-effects view.
std::strong_ordering compare_effect_ids(std::string_view a, std::string_view b);

}  // namespace tc
