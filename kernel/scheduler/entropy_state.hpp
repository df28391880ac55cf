// The entropy watch's remembered turns and alert state: a member of the kernel and, as is,
// of the scheduler's logical state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace tc::sched {

// One tool-results turn as the entropy watch remembers it.
struct EntropyTurnState {
  std::uint32_t errored_results = 0;
  std::uint32_t total_results = 0;
  std::uint32_t rollbacks = 0;
  friend bool operator==(const EntropyTurnState&, const EntropyTurnState&) = default;
};

inline constexpr std::size_t kEntropyWindowTurns = 8;

// The entropy watch's window (newest turns, oldest first, at most 8) and alert state.
struct EntropyState {
  std::deque<EntropyTurnState> window;
  std::uint32_t rollbacks_pending = 0;  // only a restored state carries any
  bool disarmed = false;                // alerted, and the score has not yet fallen clearly below
  std::optional<std::uint32_t> last_alert_turn;
  friend bool operator==(const EntropyState&, const EntropyState&) = default;
};

}  // namespace tc::sched
