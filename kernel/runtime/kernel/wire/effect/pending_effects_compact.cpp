// The host's compact pending-effects view written from its members (declared_compact.hpp),
// the same bytes as the toolkit's compact writer.
#include <algorithm>

#include "runtime/kernel/wire/effect/effect_id.hpp"
#include "runtime/kernel/wire/effect/kernel_effect.hpp"
#include "runtime/kernel/wire/record/declared_compact.hpp"

namespace tc::effect {

void append_pending_effects_json(std::vector<const KernelEffect*> effects, std::string& out) {
  std::stable_sort(effects.begin(), effects.end(), [](const KernelEffect* a, const KernelEffect* b) {
    return compare_effect_ids(a->effect_id.view(), b->effect_id.view()) < 0;
  });
  wire::declared::CompactOut compact(out);
  json::BlockOutput& block = compact.block();
  block.push_back('[');
  bool first = true;
  for (const KernelEffect* e : effects) {
    if (!first) block.push_back(',');
    first = false;
    wire::declared::write_compact(*e, compact);
  }
  block.push_back(']');
}

}  // namespace tc::effect
