// The planned step's compact text for the host written from its members
// (declared_compact.hpp): the same bytes as the toolkit's compact writer, into the thread's
// kept buffer, copied out once at its size.
#include "runtime/kernel/wire/effect/planned_step.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"
#include "runtime/kernel/wire/record/declared_compact.hpp"

namespace tc::effect {

template <class Observation>
std::string write_planned_step_json(const BasicPlannedStep<Observation>& step) {
  return wire::declared::to_compact(step);
}

template std::string write_planned_step_json(const obs::PlannedStep&);

}  // namespace tc::effect
