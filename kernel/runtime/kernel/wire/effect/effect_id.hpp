// Effect ids as the kernel mints them ("{}:step:{}:effect:{}") and the order in which
// pending effects are listed: by step number, then effect number, then the id's bytes.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"

namespace tc::effect {

// "{operation}:step:{step_seq}:effect:{index}". An operation id long enough to push the id
// past the branded bound is refused: malformed_envelope with the branded rule's message.
Result<wire::EffectId, wire::KernelFault> derive_effect_id(const wire::OperationId& operation_id,
                                                           std::uint64_t step_seq, std::uint32_t index);
// "{operation}:workflow:{step_seq}", refused the same way.
Result<wire::WorkflowId, wire::KernelFault> derive_workflow_id(const wire::OperationId& operation_id,
                                                               std::uint64_t step_seq);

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

}  // namespace tc::effect
