// External events: a signal the host delivers to the operation or one of its tasks, and the
// completion of a child attempt the host ran. The signal is checked against what the
// operation owns and queued or delivered; a completion is checked against the launch
// ledger, a failed attempt is supervised (recorded, relaunched or given up), the requests
// the child left for its parent are executed, and the kernel joins the child.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/kernel/wire/driver/canonical_driver.hpp"
#include "runtime/kernel/wire/input/external_event.hpp"

namespace tc::driver {

// The deliver_external_event arm of the kernel step.
Result<obs::PlannedStep, KernelFault> apply_external_event(CanonicalDriver& driver, const KernelStepInput& input,
                                                      StepScratch& scratch, const input::ExternalEvent& event);

// The runtime signal of a delivered signal at the input's time: its id, source (custom when
// absent), the effective urgency (normal when absent), the summary (a string payload, else
// the compact JSON of a non-null payload, at most 512 bytes cut at a character boundary;
// the signal id for a null payload), the payload, the dedupe key and the escalation
// deadline observed_at_ms + escalate_after_ms (saturating).
RuntimeSignal runtime_signal_of(const LogicalSignal& signal, std::uint64_t observed_at_ms);
// The first max_bytes bytes of the text, moved back to the start of a character the cut
// would split.
std::string cut_at_character_boundary(std::string text, std::size_t max_bytes);

// The child completion the kernel joins: the result's output as the final message, its
// status as the termination (completed, error, user_abort), tokens (0 when cancelled, else
// total_tokens, else input + output, saturating) and turns (0 when cancelled or absent).
sched::ChildCompletedEvent child_completion_from_result(const input::ChildCompleted& completed);
// malformed_envelope "child completion of task {} exceeds the payload bounds: {}" when the
// join result {agent_id, result} the kernel would keep for the child exceeds the payload
// bounds.
Status<KernelFault> check_child_join_bounds(const sched::ChildCompletedEvent& completion);

}  // namespace tc::driver
