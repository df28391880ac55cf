/*
 * Turns a syscall tool call into a kernel syscall request or a rejection. The tool's position in
 * kSyscallToolNames chooses the argument record, and the call's arguments are read as JSON into
 * that record. A read failure becomes a rejection naming the tool as the operation. Otherwise the
 * record is wrapped in the matching request. A name missing from the table is an invariant
 * failure, so callers filter with is_syscall_tool_name first.
 */
#include "runtime/kernel/wire/driver/syscall/decode.hpp"

#include <algorithm>

#include "json/record_impl.hpp"
#include "util/invariant.hpp"

namespace tc::syscall {

TC_VARIANT_MEMBERS_DEFINE(DecodedSyscall)

namespace {

// Reads the arguments as record T; a refusal becomes "malformed arguments: {}".
template <class T>
std::variant<T, SyscallRejection> read_args(const ToolCall& call, std::string_view operation) {
  // The reader's error message is kept after the "malformed arguments: " prefix.
  json::Read<T> read = json::read_value<T>(call.arguments);
  if (!read) return reject("malformed arguments: " + read.error().message, operation);
  return std::move(*read);
}

template <class T, class Build>
DecodedSyscall decode_as(const ToolCall& call, std::string_view operation, Build&& build) {
  // A rejection is returned as it is; only a successfully read record reaches `build`.
  auto read = read_args<T>(call, operation);
  if (auto* rejection = std::get_if<SyscallRejection>(&read)) return std::move(*rejection);
  return build(std::move(std::get<T>(read)));
}

template <class T>
DecodedSyscall decode_record(const ToolCall& call, std::string_view operation) {
  // Used for tools whose argument record is itself the request alternative.
  return decode_as<T>(call, operation, [](T record) { return DecodedSyscall{input::SyscallRequest{std::move(record)}}; });
}

}  // namespace

bool is_syscall_tool_name(std::string_view name) {
  return std::find(kSyscallToolNames.begin(), kSyscallToolNames.end(), name) != kSyscallToolNames.end();
}

DecodedSyscall decode_syscall_tool_call(const ToolCall& call) {
  const std::string& name = call.name;
  // The row index found here drives the switch below.
  const auto row = std::find(kSyscallToolNames.begin(), kSyscallToolNames.end(), name);
  TC_INVARIANT(row != kSyscallToolNames.end(), "only recognised syscall tools reach the decoder");
  // The operation word of a rejection is the tool's name, held by the table.
  const std::string_view operation = *row;
  // Cases are positions in kSyscallToolNames, so reordering that table changes which record each
  // tool decodes. default takes every position from 10 upward.
  switch (row - kSyscallToolNames.begin()) {
    case 0:
      return decode_as<SkillArgs>(call, operation, [](SkillArgs a) {
        return DecodedSyscall{input::SyscallRequest{input::ActivateSkillRequest{std::move(a.name), a.lease_turns}}};
      });
    case 1:
      return decode_as<MemoryArgs>(call, operation, [](MemoryArgs a) {
        return DecodedSyscall{input::SyscallRequest{
            input::RequestMemoryQueryRequest{input::MemoryQueryProposal{std::move(a.query), std::move(a.kinds), a.top_k}}}};
      });
    case 2:
      return decode_as<input::TaskUpdate>(call, operation,
                                   [](input::TaskUpdate u) { return DecodedSyscall{input::SyscallRequest{input::UpdateTaskRequest{std::move(u)}}}; });
    case 3:
      // call_id must also parse as a handle id; if it does not, the result is a rejection starting
      // "malformed handle: ".
      return decode_as<ReadResultArgs>(call, operation, [&](ReadResultArgs a) {
        auto handle = wire::parse_handle_id(std::move(a.call_id));
        if (!handle) return DecodedSyscall{reject("malformed handle: " + handle.error().message, operation)};
        return DecodedSyscall{input::SyscallRequest{input::PageInRequest{std::move(*handle)}}};
      });
    case 4: return decode_record<input::ReadObjectRequest>(call, operation);
    case 5: return decode_record<input::SendMessageRequest>(call, operation);
    case 6:
      return decode_as<WorkflowSpec>(call, operation, [](WorkflowSpec spec) {
        return DecodedSyscall{input::SyscallRequest{input::SubmitWorkflowRequest{std::move(spec)}}};
      });
    case 7: return decode_record<input::PublishChannelRequest>(call, operation);
    case 8: return decode_record<input::ReceiveMailboxRequest>(call, operation);
    case 9: return decode_record<input::ReceiveChannelRequest>(call, operation);
    default:
      return decode_as<SubmitWorkflowNodesArgs>(call, operation, [](SubmitWorkflowNodesArgs a) {
        return DecodedSyscall{input::SyscallRequest{input::AppendWorkflowNodesRequest{std::move(a.nodes)}}};
      });
  }
}

}  // namespace tc::syscall

// These are the JSON codecs for the four argument records read above with json::read_value.
TC_JSON_RECORD_CODEC(tc::syscall::SkillArgs)
TC_JSON_RECORD_CODEC(tc::syscall::MemoryArgs)
TC_JSON_RECORD_CODEC(tc::syscall::ReadResultArgs)
TC_JSON_RECORD_CODEC(tc::syscall::SubmitWorkflowNodesArgs)
