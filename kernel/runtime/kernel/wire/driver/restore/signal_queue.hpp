// The signal queue of a logical state back into a kernel's queue: each queued signal checked
// and converted, then the committed dedupe keys and the entries checked against each other
// and against the queue's bounds before anything is installed.
#pragma once

#include <string>
#include <vector>

#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "scheduler/member_records.hpp"
#include "scheduler/signals/queue.hpp"
#include "util/result.hpp"

namespace tc::driver {

// One queued signal as a queue entry; unknown words and a zero coalesced count are refused
// (checkpoint_incompatible).
Result<sched::QueuedSignal, wire::KernelFault> restore_queued_signal(const sched::QueuedSignalState& state);

// Replaces the queue's pending entries and dedupe window by the converted entries and the
// committed keys, keeping its capacities and settings. A refusal (the sentence alone; the
// scheduler restore wraps it) leaves the queue as it was.
Status<std::string> restore_signal_queue(sched::SignalQueue& queue, std::vector<sched::QueuedSignal> entries,
                                         const std::vector<std::string>& committed_keys);

}  // namespace tc::driver
