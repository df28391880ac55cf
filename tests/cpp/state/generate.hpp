// Random logical states for round-trip tests: every record and every variant, texts with
// escapes and non-ASCII, u32 and WireU64 members up to their maxima, plain-number u64
// members up to 9007199254740991 (the canonical writer's exact range), lists empty and full,
// optional members present and absent.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "runtime/kernel/wire/state/logical_state.hpp"
#include "scheduler/graph/loop_result.hpp"

namespace tc::state_test {

using namespace ::tc::state;

class StateGen {
 public:
  explicit StateGen(unsigned seed);
  ~StateGen();
  TransitionState transition();
  effect::KernelTerminal terminal(std::size_t kind);
  StoredMessageBody body(std::size_t form);
  SyscallState syscall();
  ContextVmState context_vm();
  CanonicalInput canonical_input();
  std::string text();
  sched::LoopResult loop_result();
  sched::TaskWaitCondition condition(std::size_t kind);
  TaskControlState task();
  sched::ObjectDescriptor object();
  sched::LocalChannelState channel();
  SchedulerState scheduler();
  LogicalKernelState state();
 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tc::state_test
