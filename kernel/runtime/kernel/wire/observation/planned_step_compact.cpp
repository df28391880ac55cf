// The host's compact planned-step text written from its members (declared_compact.hpp), the
// same bytes as the toolkit's compact writer; the planned step's templates (tc::effect) are
// compiled here for the kernel's observation type.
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

}  // namespace tc::effect
