// Delivery of runtime signals to an operation: the signal is pushed into the kernel's
// signal queue against the root's lifecycle, the queue's decision is reported, and acted
// on: a notice for the model, the next provider call at once, or the preemption of the
// children the root awaits. External signals arrive through the host's deliver_signal
// event; the kernel makes its own (the entropy alert) with new_runtime_signal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "scheduler/kernel.hpp"
#include "scheduler/signals/queue.hpp"
#include "types/signal.hpp"

namespace tc::sched {

struct SignalDeliveryOutcome {
  std::optional<EffectRequest> outcome;  // none: nothing to publish
  SignalDisposition applied = SignalDisposition::Ignore;
  std::uint64_t queue_depth = 0;  // held signals right after the push
};

// An interrupt_now of an agent without a workflow in flight whose model is not being called:
// the effects the loop waits on for the model (its tools, an approval, memory, a payload, a
// milestone verdict) are withdrawn, each call of its turn without a result is answered as
// interrupted (the batch the host was running as one that may have taken effect), and the
// model is called at once.
// `cause` names what interrupted ("signal s1"), in the withdrawal's reason and the answers.
EffectRequest interrupt_agent_waits(SemanticKernel& kernel, const std::string& cause);

// A workflow root never calls the model: there a run only queues its notice and an
// interrupt_now without a workflow in flight is applied as interrupt. A critical signal while
// a workflow is in flight preempts the tasks the root awaits, or gives the workflow up at
// once when none is left to preempt. `in_own_turn`: the kernel
// delivers its own signal in the middle of a transition that goes on to the model's next
// turn itself (the entropy alert), so the root is busy.
SignalDeliveryOutcome deliver_signal(SemanticKernel& kernel, RuntimeSignal signal, bool may_call_provider,
                                     bool in_own_turn = false);
// The whole kernel step of a deliver_signal event: a fresh outbox, lease expiry, the
// delivery, and signal_delivery_disposed as the step's last observation.
std::optional<EffectRequest> deliver_external_signal(SemanticKernel& kernel, const std::string& operation_id,
                                                     const std::string& delivery_id, std::uint32_t attempt,
                                                     RuntimeSignal signal, bool may_call_provider);

}  // namespace tc::sched
