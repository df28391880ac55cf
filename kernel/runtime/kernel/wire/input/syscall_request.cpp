/*
 * Binds the syscall request types declared in the header to the shared JSON codec. Each reader
 * hands a streaming source or a buffered value to json::Codec, read_content or read_value, and the
 * writers build canonical values with json::to_value. write_syscall_request turns a list of
 * requests into the parent_requests array of a host object, one value per request in list order.
 * The codec macros at the end are listed for every record type and for the SyscallRequest union
 * that these functions go through.
 */
#include "runtime/kernel/wire/input/syscall_request.hpp"

#include "json/record_impl.hpp"

namespace tc::input {

TC_VARIANT_MEMBERS_DEFINE(SyscallRequest)

Status<json::Error> read_syscall_request(json::Source& s, SyscallRequest& out) {
  return json::Codec<SyscallRequest>::read(s, out);
}

// Reads from a value already held in memory and returns the request or the error, instead of
// filling an out parameter.
json::Read<SyscallRequest> read_syscall_request(const json::Json& content) {
  return json::read_content<SyscallRequest>(content);
}

Status<json::Error> read_memory_write_proposal(json::Source& s, MemoryWriteProposal& out) {
  return json::Codec<MemoryWriteProposal>::read(s, out);
}

Status<json::Error> read_memory_query_proposal(json::Source& s, MemoryQueryProposal& out) {
  return json::Codec<MemoryQueryProposal>::read(s, out);
}

Status<json::Error> read_task_id_list(json::Source& s, std::vector<wire::TaskId>& out) {
  return json::Codec<std::vector<wire::TaskId>>::read(s, out);
}

json::Read<std::vector<wire::TaskId>> read_task_id_list_value(const json::Json& value) {
  return json::read_value<std::vector<wire::TaskId>>(value);
}

json::Json write_syscall_request_value(const SyscallRequest& request) { return json::to_value(request); }

// Reserving first keeps the pushes from reallocating. An empty list still sets parent_requests, to
// [].
void write_syscall_request(json::Json& obj, const std::vector<SyscallRequest>& requests) {
  json::Json list = json::Json::array();
  list.as_array().reserve(requests.size());
  for (const SyscallRequest& r : requests) list.push(write_syscall_request_value(r));
  obj.set("parent_requests", std::move(list));
}

}  // namespace tc::input

TC_JSON_RECORD_CODEC(tc::input::MemoryWriteProposal)
TC_JSON_RECORD_CODEC(tc::input::MemoryQueryProposal)
TC_JSON_RECORD_CODEC(tc::input::SubmitWorkflowRequest)
TC_JSON_RECORD_CODEC(tc::input::AppendWorkflowNodesRequest)
TC_JSON_RECORD_CODEC(tc::input::ActivateSkillRequest)
TC_JSON_RECORD_CODEC(tc::input::UpdateTaskRequest)
TC_JSON_RECORD_CODEC(tc::input::RequestMemoryWriteRequest)
TC_JSON_RECORD_CODEC(tc::input::RequestMemoryQueryRequest)
TC_JSON_RECORD_CODEC(tc::input::SendMessageRequest)
TC_JSON_RECORD_CODEC(tc::input::PublishChannelRequest)
TC_JSON_RECORD_CODEC(tc::input::ReceiveMailboxRequest)
TC_JSON_RECORD_CODEC(tc::input::ReceiveChannelRequest)
TC_JSON_RECORD_CODEC(tc::input::ReadObjectRequest)
TC_JSON_RECORD_CODEC(tc::input::PageInRequest)
TC_JSON_UNION_CODEC(tc::input::SyscallRequest)
