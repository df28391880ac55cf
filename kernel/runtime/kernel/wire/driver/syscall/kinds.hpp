// The executors of the syscall kinds, one per request kind, each run by execute_syscall
// after the quarantine rule. Each returns the syscall's outcome, a rejection or a fault.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/kernel/wire/driver/syscall/outcome.hpp"

namespace tc::syscall {

// One execution: the driver's state, the step, what caused the syscall and the acting task.
struct SyscallCall {
  SyscallDriverState& state;
  const sched::StepContext& step;
  const effect::SyscallCausation& causation;
  std::string caller;  // the causation's task id
  std::uint32_t& effect_counter;
};

// Skills and the task plan.
SyscallResult execute_activate_skill(SyscallCall& call, const input::ActivateSkillRequest& request);
SyscallResult execute_update_task(SyscallCall& call, const input::UpdateTaskRequest& request);
// Memory proposals.
SyscallResult execute_memory_write(SyscallCall& call, const input::RequestMemoryWriteRequest& request);
SyscallResult execute_memory_query(SyscallCall& call, const input::RequestMemoryQueryRequest& request);
// Messaging.
SyscallResult execute_send_message(SyscallCall& call, const input::SendMessageRequest& request);
SyscallResult execute_publish_channel(SyscallCall& call, const input::PublishChannelRequest& request);
SyscallResult execute_receive_mailbox(SyscallCall& call, const input::ReceiveMailboxRequest& request);
SyscallResult execute_receive_channel(SyscallCall& call, const input::ReceiveChannelRequest& request);
// Objects and page-in.
SyscallResult execute_read_object(SyscallCall& call, const input::ReadObjectRequest& request);
SyscallResult execute_page_in(SyscallCall& call, const input::PageInRequest& request);
// What a payload_loaded answer holds besides the body (ids, digest, size, the envelope), at
// most, with its ids escaped in the worst way.
inline constexpr std::uint64_t kLoadAnswerOverheadBytes = 4096;
// What a journal record holds besides its canonical input's base64: the member keys, four
// digests, step_seq and the two ids (at most 256 bytes each, escaped at worst as two a byte),
// about 1500 bytes at most.
inline constexpr std::uint64_t kRecordFrameBytes = 2048;
// The largest body a read_result asks the host to load, and the limit that sets it. The
// answer, each byte of the body escaped at worst as six and the rest within
// kLoadAnswerOverheadBytes, must be an input the operation takes (max_input_bytes) and one
// whose record fits the journal tail (tail_hard_bytes: the canonical input travels as base64,
// four bytes a three, in the record's frame). `limit` names the smaller bound: the input
// limit when the two are equal.
struct LoadableBody {
  std::uint64_t bytes = 0;
  std::string_view limit;
  std::uint64_t limit_value = 0;
};
LoadableBody loadable_body(std::uint64_t max_input_bytes, std::uint64_t tail_hard_bytes);
// Workflows.
SyscallResult execute_submit_workflow(SyscallCall& call, const input::SubmitWorkflowRequest& request);
SyscallResult execute_append_workflow_nodes(SyscallCall& call, const input::AppendWorkflowNodesRequest& request);

}  // namespace tc::syscall
