// The planned step's canonical text written from its members (declared_canonical.hpp):
// every effect, terminal and observation is walked through its declaration instead of
// being built as a value tree and printed. The planned step's templates (tc::effect) are
// compiled here for the kernel's observation type.
#include "json/writer.hpp"
#include "runtime/kernel/wire/effect/planned_step.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"
#include "runtime/kernel/wire/record/declared_canonical.hpp"
#include "runtime/kernel/wire/record/written_digest.hpp"

namespace tc::effect {

namespace {

using wire::declared::Out;
using wire::declared::write_value;

void step_key(Out& out, bool& first, std::string_view name) {
  if (!first) out.push_back(',');
  first = false;
  out.quoted(name);
  out.push_back(':');
}

// The members planned_step_value sets, in key order: "disposition", "focus" when present,
// "observations" when not empty, "root_kind" when present; the object at depth 1.
template <class Observation>
Status<wire::RecordChainError> write_step(const BasicPlannedStep<Observation>& step, Out& out) {
  constexpr std::uint64_t depth = 2;
  bool first = true;
  out.push_back('{');
  step_key(out, first, "disposition");
  TC_TRY(write_value(step.disposition, depth, out));
  if (step.focus) {
    step_key(out, first, "focus");
    TC_TRY(write_value(step.focus, depth, out));
  }
  if (!step.observations.empty()) {
    step_key(out, first, "observations");
    out.push_back('[');
    bool first_observation = true;
    for (const Observation& o : step.observations) {
      if (!first_observation) out.push_back(',');
      first_observation = false;
      // write_kernel_observation is the union's own value writer, whatever the codec.
      TC_TRY(wire::declared::write_union(o, depth + 1, out));
    }
    out.push_back(']');
  }
  if (step.root_kind) {
    step_key(out, first, "root_kind");
    TC_TRY(write_value(step.root_kind, depth, out));
  }
  out.push_back('}');
  return Ok{};
}

}  // namespace

template <class Observation>
Result<std::string, wire::RecordChainError> write_planned_step_canonical(const BasicPlannedStep<Observation>& step) {
  json::ScratchText scratch;
  {
    Out out(scratch.text());
    TC_TRY(write_step(step, out));
  }
  return std::string(scratch.text());
}

template <class Observation>
Result<wire::Digest, wire::RecordChainError> planned_step_digest(const BasicPlannedStep<Observation>& step) {
  return wire::digest_of_written_or_refusal([&](json::BlockOutput& out) { return write_step(step, out); });
}

template Result<std::string, wire::RecordChainError> write_planned_step_canonical(const obs::PlannedStep&);
template Result<wire::Digest, wire::RecordChainError> planned_step_digest(const obs::PlannedStep&);

}  // namespace tc::effect
