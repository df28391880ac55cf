// The host's compact texts written from their members (declared_compact.hpp): the planned
// step and the pending-effects view, the same bytes as the toolkit's compact writer.
#include <algorithm>

#include "runtime/kernel/wire/effect/effect_id.hpp"
#include "runtime/kernel/wire/effect/planned_step.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"
#include "runtime/kernel/wire/record/declared_compact.hpp"

namespace tc::effect {

template <class Observation>
std::string write_planned_step_json(const BasicPlannedStep<Observation>& step) {
  return wire::declared::to_compact(step);
}

template <class Observation>
void append_planned_step_json(const BasicPlannedStep<Observation>& step, std::string& out) {
  wire::declared::CompactOut compact(out);
  wire::declared::write_compact(step, compact);
}

template std::string write_planned_step_json(const obs::PlannedStep&);
template void append_planned_step_json(const obs::PlannedStep&, std::string&);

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
