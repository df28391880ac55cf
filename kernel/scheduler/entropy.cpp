/*
 * Scores how disordered the root's recent work is, records each score, and with the watch enabled
 * raises at most one alert per arming. The rolling window and alert state live in
 * kernel.plain.entropy, so they carry over from call to call. Rollbacks counted since the last
 * sample are folded into the new window turn.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/entropy.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "scheduler/signal_delivery.hpp"
#include "scheduler/upkeep.hpp"
#include "util/saturating.hpp"

namespace tc::sched {

namespace {

std::string two_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

}  // namespace

void sample_entropy(SemanticKernel& kernel, std::uint32_t errored, std::uint32_t total) {
  EntropyState& state = kernel.plain.entropy;
  state.window.push_back(EntropyTurnState{errored, total, state.rollbacks_pending});
  // The pending rollbacks now belong to this window turn, so they are cleared to count them once.
  state.rollbacks_pending = 0;
  while (state.window.size() > kEntropyWindowTurns) state.window.pop_front();

  std::uint32_t e = 0, n = 0, r = 0;
  for (const EntropyTurnState& t : state.window) {
    e = saturating_add(e, t.errored_results);
    n = saturating_add(n, t.total_results);
    r = saturating_add(r, t.rollbacks);
  }
  double repeat_pressure = 0;
  if (kernel.repeat_fuse.enabled) {
    // Example: repeat_count 3 with deny_after 4 gives 2 / 4 = 0.5. A count of 1 gives 0, and a
    // deny_after of 0 divides by 1.
    const double repeats = kernel.plain.repeat_count > 1 ? static_cast<double>(kernel.plain.repeat_count - 1) : 0.0;
    repeat_pressure = std::min(1.0, repeats / std::max<std::uint32_t>(kernel.repeat_fuse.deny_after, 1));
  }
  const double failure_rate = n == 0 ? 0.0 : static_cast<double>(e) / n;
  const double pressure = std::min(context_pressure(kernel), 1.0);
  const double rollback_share = std::min(r / 3.0, 1.0);
  // Example: repeat 0.5, failures 0.25, pressure 0.4 and no rollbacks give 0.175 + 0.075 + 0.08 =
  // 0.33. Three or more rollbacks in the window add the full 0.15.
  const double score = 0.35 * repeat_pressure + 0.3 * failure_rate + 0.2 * pressure + 0.15 * rollback_share;
  push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::EntropySample{
                                             kernel.plain.turn, score, pressure, repeat_pressure, failure_rate, r,
                                             static_cast<std::uint32_t>(state.window.size())}});

  const EntropyWatchSettings& watch = kernel.entropy_watch;
  if (!watch.enabled) return;
  if (score < watch.threshold) {
    // A score at or above threshold minus hysteresis, but still under the threshold, leaves the
    // arming as it was.
    if (score < watch.threshold - watch.hysteresis) state.disarmed = false;
    return;
  }
  if (state.disarmed) return;
  if (state.last_alert_turn) {
    // This counts the turns since the last alert, or 0 if the turn has not moved past it. No new
    // alert comes until it reaches cooldown_turns, and an early return here changes no state.
    const std::uint32_t since = kernel.plain.turn > *state.last_alert_turn ? kernel.plain.turn - *state.last_alert_turn : 0;
    if (since < watch.cooldown_turns) return;
  }
  state.disarmed = true;
  state.last_alert_turn = kernel.plain.turn;
  push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::EntropyAlert{kernel.plain.turn, score, watch.threshold}});
  if (!watch.notify_model) return;

  std::string summary = "[entropy] session disorder " + two_decimals(score) + " \xE2\x89\xA5 " +
                        two_decimals(watch.threshold) + " (repeat " + two_decimals(repeat_pressure) + " / failures " +
                        two_decimals(failure_rate) + " / pressure " + two_decimals(pressure) +
                        "). Stop and reassess: state what is not working and try a different approach.";
  // Without random bytes there is no signal id; the alert stands, the notice is skipped.
  auto made = new_runtime_signal(SignalSource::Heartbeat, SignalType::Alert, SignalUrgency::High, std::move(summary));
  if (!made) return;
  // Delivered inside the tool-results transition, which calls the model next: the alert is a
  // line for that call, never a turn of its own.
  deliver_signal(kernel, with_dedupe_key(std::move(*made), "entropy_alert:" + std::to_string(kernel.plain.turn)), true,
                 true);
}

}  // namespace tc::sched
