// Decoding the model's syscall tool calls: the eleven kernel tools, each with the record
// its arguments are read as, become syscall requests, or a rejection of the one call.
// Decoding reads no kernel state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "runtime/kernel/wire/driver/syscall/outcome.hpp"
#include "runtime/kernel/wire/input/syscall_request.hpp"
#include "types/agent.hpp"
#include "types/memory_kind.hpp"
#include "types/message.hpp"
#include "util/variant_members.hpp"

namespace tc::syscall {

inline constexpr std::array<std::string_view, 11> kSyscallToolNames = {
    "skill",           "memory",          "update_plan",     "read_result",     "read_object",          "send_message",
    "start_workflow",  "publish_channel", "receive_mailbox", "receive_channel", "submit_workflow_nodes"};

bool is_syscall_tool_name(std::string_view name);

// The argument records of the four tools whose arguments are not a request record of their
// own; members they do not have are ignored.
struct SkillArgs {
  std::string name;
  std::optional<std::uint32_t> lease_turns;
};
struct MemoryArgs {
  std::string query;
  std::vector<MemoryKind> kinds;
  std::optional<std::uint32_t> top_k;
};
struct ReadResultArgs {
  std::string call_id;
};
struct SubmitWorkflowNodesArgs {
  std::vector<WorkflowNode> nodes;
};

struct DecodedSyscall : std::variant<input::SyscallRequest, SyscallRejection> {
  using variant::variant;
  TC_VARIANT_MEMBERS(DecodedSyscall);
  const input::SyscallRequest* request() const { return std::get_if<input::SyscallRequest>(this); }
  const SyscallRejection* rejection() const { return std::get_if<SyscallRejection>(this); }
};

// The call's name must be one of the eleven syscall tools.
DecodedSyscall decode_syscall_tool_call(const ToolCall& call);

}  // namespace tc::syscall

template <>
struct tc::json::RecordSpec<tc::syscall::SkillArgs> {
  using R = tc::syscall::SkillArgs;
  static constexpr std::string_view name = "Args";
  static constexpr auto fields = Fields{req("name", &R::name), opt("lease_turns", &R::lease_turns)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct tc::json::RecordSpec<tc::syscall::MemoryArgs> {
  using R = tc::syscall::MemoryArgs;
  static constexpr std::string_view name = "Args";
  static constexpr auto fields = Fields{def("query", &R::query), def("kinds", &R::kinds), opt("top_k", &R::top_k)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct tc::json::RecordSpec<tc::syscall::ReadResultArgs> {
  using R = tc::syscall::ReadResultArgs;
  static constexpr std::string_view name = "Args";
  static constexpr auto fields = Fields{req("call_id", &R::call_id)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct tc::json::RecordSpec<tc::syscall::SubmitWorkflowNodesArgs> {
  using R = tc::syscall::SubmitWorkflowNodesArgs;
  static constexpr std::string_view name = "Args";
  static constexpr auto fields = Fields{req("nodes", &R::nodes)};
  static constexpr Unknown unknown = Unknown::Skip;
};
