/*
 * Routes each syscall request to the executor for its kind, after one gate. If the request's kind
 * has a quarantine group and the calling task is a quarantined workflow agent, the request is
 * rejected under that group. The group table is indexed by the request variant's alternative
 * index, so its twelve entries must stay in SyscallRequest's alternative order. The caller's id is
 * taken from whichever causation alternative is held. That id and the step's shared effect counter
 * travel to the executor together in one SyscallCall.
 */
#include "runtime/kernel/wire/driver/syscall/dispatch.hpp"

#include <array>

#include "runtime/kernel/wire/driver/syscall/kinds.hpp"
#include "scheduler/kernel.hpp"
#include "scheduler/graph/workflow_run.hpp"

namespace tc::syscall {

namespace {

// By request kind, in the order of SyscallRequest; empty: no group.
constexpr std::array<std::string_view, 12> kQuarantineGroups = {
    "workflow", "workflow", "capability", "", "memory", "memory", "ipc", "ipc", "", "", "", ""};

// Every causation alternative carries a task_id, so one generic lambda covers them all. The text
// is copied into SyscallCall::caller right after.
const std::string& causation_task_id(const effect::SyscallCausation& causation) {
  return std::visit([](const auto& c) -> const std::string& { return c.task_id.text(); },
                    static_cast<const effect::SyscallCausation::variant&>(causation));
}

}  // namespace

// The alternative index selects the entry directly. For example, index 2 gives "capability", while
// index 3 gives an empty entry and so no group, and that kind is never quarantined. The table must
// grow whenever the variant grows.
std::optional<std::string_view> quarantine_group(const input::SyscallRequest& request) {
  std::string_view group = kQuarantineGroups[request.index()];
  if (group.empty()) return std::nullopt;
  return group;
}

SyscallResult execute_syscall(SyscallDriverState& state, const sched::StepContext& step,
                              const effect::SyscallCausation& causation, const input::SyscallRequest& request,
                              std::uint32_t& effect_counter) {
  // The caller id is copied out of the causation once here and read by every executor.
  SyscallCall call{state, step, causation, causation_task_id(causation), effect_counter};
  // Quarantine is checked only when the kind has a group and a kernel is attached. Without a
  // kernel the check is skipped and the executor decides; several of them then return
  // no_kernel_fault.
  if (auto group = quarantine_group(request);
      group && state.kernel && sched::is_quarantined_workflow_agent(state.kernel->workflow, call.caller)) {
    // The group doubles as the rejection's operation name, so a quarantined task's send_message is
    // rejected under "ipc".
    return reject("quarantine: task " + call.caller + " is quarantined and may not widen its authority through a " +
                      std::string(*group) + " syscall",
                  *group);
  }
  // Compile-time dispatch on the held alternative. The last branch is unconditional, so any kind
  // not matched above goes to execute_page_in.
  return std::visit(
      [&](const auto& r) -> SyscallResult {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, input::SubmitWorkflowRequest>) return execute_submit_workflow(call, r);
        else if constexpr (std::is_same_v<R, input::AppendWorkflowNodesRequest>) return execute_append_workflow_nodes(call, r);
        else if constexpr (std::is_same_v<R, input::ActivateSkillRequest>) return execute_activate_skill(call, r);
        else if constexpr (std::is_same_v<R, input::UpdateTaskRequest>) return execute_update_task(call, r);
        else if constexpr (std::is_same_v<R, input::RequestMemoryWriteRequest>) return execute_memory_write(call, r);
        else if constexpr (std::is_same_v<R, input::RequestMemoryQueryRequest>) return execute_memory_query(call, r);
        else if constexpr (std::is_same_v<R, input::SendMessageRequest>) return execute_send_message(call, r);
        else if constexpr (std::is_same_v<R, input::PublishChannelRequest>) return execute_publish_channel(call, r);
        else if constexpr (std::is_same_v<R, input::ReceiveMailboxRequest>) return execute_receive_mailbox(call, r);
        else if constexpr (std::is_same_v<R, input::ReceiveChannelRequest>) return execute_receive_channel(call, r);
        else if constexpr (std::is_same_v<R, input::ReadObjectRequest>) return execute_read_object(call, r);
        else return execute_page_in(call, r);
      },
      static_cast<const input::SyscallRequest::variant&>(request));
}

}  // namespace tc::syscall
