// The executors of the syscall kinds, one per request kind, each run by execute_syscall
// after the quarantine rule. Each returns the syscall's outcome, a rejection or a fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/kernel/wire/driver/syscall/outcome.hpp"

namespace tc::syscall {

// One execution: the driver's state, the step, what caused the syscall and the acting task.
struct SyscallCall {
  SyscallDriverState& state;
  const sched::StepContext& step;
  const SyscallCausation& causation;
  std::string caller;  // the causation's task id
  std::uint32_t& effect_counter;
};

// Skills and the task plan.
SyscallResult execute_activate_skill(SyscallCall& call, const ActivateSkillRequest& request);
SyscallResult execute_update_task(SyscallCall& call, const UpdateTaskRequest& request);
// Memory proposals.
SyscallResult execute_memory_write(SyscallCall& call, const RequestMemoryWriteRequest& request);
SyscallResult execute_memory_query(SyscallCall& call, const RequestMemoryQueryRequest& request);
// Messaging.
SyscallResult execute_send_message(SyscallCall& call, const SendMessageRequest& request);
SyscallResult execute_publish_channel(SyscallCall& call, const PublishChannelRequest& request);
SyscallResult execute_receive_mailbox(SyscallCall& call, const ReceiveMailboxRequest& request);
SyscallResult execute_receive_channel(SyscallCall& call, const ReceiveChannelRequest& request);
// Objects and page-in.
SyscallResult execute_read_object(SyscallCall& call, const ReadObjectRequest& request);
SyscallResult execute_page_in(SyscallCall& call, const PageInRequest& request);
// Workflows.
SyscallResult execute_submit_workflow(SyscallCall& call, const SubmitWorkflowRequest& request);
SyscallResult execute_append_workflow_nodes(SyscallCall& call, const AppendWorkflowNodesRequest& request);

}  // namespace tc::syscall
