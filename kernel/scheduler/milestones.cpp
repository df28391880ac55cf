/*
 * Applies the host's verdict on the root's current milestone phase, working on the kernel's
 * optional tracker (its phase list, position and blocked count). A failed verdict bumps the
 * blocked count, queues a blocked prompt with the reason and an observation, and sends the model
 * back for another turn. A passed verdict mounts what the phase unlocks, moves the position on and
 * resets the blocked count. It then either queues a prompt naming the next phase or ends the
 * round.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/milestones.hpp"

#include <limits>

#include "scheduler/capability_mount.hpp"
#include "scheduler/rounds.hpp"
#include "scheduler/transition.hpp"
#include "util/saturating.hpp"

namespace tc::sched {

namespace {

// The last phase passed: the agent ends, unless lines wait for the model (a signal's, a
// child's notice): then it goes on to show them, as a turn without calls would.
EffectRequest end_or_show_waiting_lines(SemanticKernel& kernel) {
  if (lines_wait_for_model(kernel)) {
    kernel.plain.pending_tool_calls.reset();
    return next_turn_or_terminate(kernel);
  }
  return end_round(kernel, LoopTermination::Completed, std::nullopt);
}

}  // namespace

EffectRequest apply_milestone_verdict(SemanticKernel& kernel, const MilestoneVerdict& verdict) {
  // The outbox is emptied first, so only the observations pushed for this verdict go out with the
  // returned request.
  kernel.outbox.clear();
  std::optional<MilestoneTracker>& tracker = kernel.milestones;
  if (!verdict.passed) {
    // The count saturates instead of wrapping; it is reset to 0 on the next pass.
    if (tracker) saturating_increment(tracker->blocked_count);
    const std::string reason = verdict.reason.value_or("milestone criteria not met");
    context::queue_context_prompt(kernel.context, "[MILESTONE BLOCKED: " + verdict.phase_id + " \xE2\x80\x94 " + reason +
                                                      ". Address the criteria and try again.]");
    push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::MilestoneBlocked{kernel.plain.turn, verdict.phase_id, reason}});
    kernel.plain.pending_tool_calls.reset();
    return next_turn_or_terminate(kernel);
  }
  // With no tracker, or with every phase already passed, nothing is mounted and the round ends;
  // the position still moves past the end.
  if (!tracker || tracker->position >= tracker->phases.size()) {
    if (tracker) {
      ++tracker->position;
      tracker->blocked_count = 0;
    }
    return end_or_show_waiting_lines(kernel);
  }
  const RuntimePhase phase = tracker->phases[tracker->position];
  std::vector<std::string> unlocked;
  for (const MountedCapability& cap : phase.unlocks) {
    unlocked.push_back(capability_entry_label(cap.kind, cap.id));
    mount_capability(kernel, cap, "milestone:" + phase.phase_id, std::string("phase_advance"));
  }
  push_kernel_observation(kernel.outbox,
                          obs::KernelObservation{obs::MilestoneAdvanced{kernel.plain.turn, phase.phase_id, std::move(unlocked)}});
  ++tracker->position;
  tracker->blocked_count = 0;
  // With three phases, a pass at position 1 moves to 2 and prompts for phases[2]; a pass at
  // position 2 moves to 3 and ends the round.
  if (tracker->position < tracker->phases.size()) {
    context::queue_context_prompt(kernel.context,
                                  "[NEXT MILESTONE PHASE: " + tracker->phases[tracker->position].phase_id + "]");
    kernel.plain.pending_tool_calls.reset();
    return next_turn_or_terminate(kernel);
  }
  return end_or_show_waiting_lines(kernel);
}

}  // namespace tc::sched
