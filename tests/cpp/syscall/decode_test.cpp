/*
 * Tests how a tool call's name and JSON arguments become either a syscall request or a refusal
 * through decode_syscall_tool_call. decode wraps the arguments in a ToolCall with call id c. shown
 * renders a refusal as "operation: reason" and a request as the compact JSON written by
 * write_syscall_request_value. The first group of cases covers argument records, which drop
 * unknown members and rename fields into their requests. The second covers request records, which
 * refuse unknown members.
 */
#include "runtime/kernel/wire/driver/syscall/decode.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"

namespace tc::syscall::decode_test {
namespace {

// The arguments must be valid JSON text, because the parse result is unwrapped with value().
DecodedSyscall decode(std::string_view tool, std::string_view arguments) {
  ToolCall call{wire::CallId::parse("c").value(), std::string(tool), json::parse_value_text(arguments).value()};
  return decode_syscall_tool_call(call);
}

// "<operation>: <reason>" of a refusal, or the request's canonical JSON.
std::string shown(std::string_view tool, std::string_view arguments) {
  DecodedSyscall d = decode(tool, arguments);
  if (const SyscallRejection* r = d.rejection()) {
    // None of the refusals in these cases names a subject, so every one is checked to carry none.
    EXPECT_FALSE(r->subject);
    return std::string(r->operation) + ": " + r->reason;
  }
  return json::to_compact_json(input::write_syscall_request_value(*d.request()));
}

TEST(SyscallDecoding, ArgsRecordsIgnoreUnknownMembersAndBuildTheirRequests) {
  struct Case { std::string_view tool, args, expected; };
  // A null lease_turns counts as absent. The array ["r",3] supplies the name and lease. Empty
  // memory arguments give an empty query. top_k becomes limit and query becomes text, while
  // negative or fractional top_k values are refused. call_id becomes handle_id. An empty call id
  // fails as a malformed handle, which is a different refusal from malformed arguments.
  const Case cases[] = {
      {"skill", R"({"name":"review"})", R"({"kind":"activate_skill","name":"review"})"},
      {"skill", R"({"name":"review","lease_turns":null})", R"({"kind":"activate_skill","name":"review"})"},
      {"skill", R"({"name":"r","extra":1})", R"({"kind":"activate_skill","name":"r"})"},
      {"skill", R"(["r",3])", R"({"kind":"activate_skill","lease_turns":3,"name":"r"})"},
      {"skill", "{}", "skill: malformed arguments: missing field `name`"},
      {"skill", "[]", "skill: malformed arguments: invalid length 0, expected struct Args with 2 elements"},
      {"skill", "null", "skill: malformed arguments: invalid type: null, expected struct Args"},
      {"memory", "{}", R"({"kind":"request_memory_query","query":{}})"},
      {"memory", R"({"query":"q","kinds":["user"],"top_k":2,"x":0})",
       R"({"kind":"request_memory_query","query":{"kinds":["user"],"limit":2,"text":"q"}})"},
      {"memory", R"({"kinds":5,"query":7})", "memory: malformed arguments: invalid type: integer `5`, expected a sequence"},
      {"memory", R"({"top_k":-1})", "memory: malformed arguments: invalid value: integer `-1`, expected u32"},
      {"memory", R"({"top_k":2.5})", "memory: malformed arguments: invalid type: floating point `2.5`, expected u32"},
      {"memory", R"({"kinds":null})", "memory: malformed arguments: invalid type: null, expected a sequence"},
      {"read_result", R"({"call_id":"c1","x":1})", R"({"handle_id":"c1","kind":"page_in"})"},
      {"read_result", R"({"call_id":""})", "read_result: malformed handle: handle id must not be empty"},
      {"read_result", "{}", "read_result: malformed arguments: missing field `call_id`"},
      {"submit_workflow_nodes", R"({"nodes":[],"note":1})", R"({"kind":"append_workflow_nodes","nodes":[]})"},
      {"submit_workflow_nodes", "[]",
       "submit_workflow_nodes: malformed arguments: invalid length 0, expected struct Args with 1 element"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.tool, c.args), c.expected) << c.tool << " " << c.args;
  // The 300-byte call id passes argument parsing but exceeds the 256-byte handle bound, so the
  // refusal is a malformed handle.
  EXPECT_EQ(shown("read_result", R"({"call_id":")" + std::string(300, 'x') + R"("})"),
            "read_result: malformed handle: handle id is 300 bytes; the bound is 256");
}

TEST(SyscallDecoding, RequestRecordsRefuseUnknownMembers) {
  struct Case { std::string_view tool, args, expected; };
  // Unknown members are refused here. Empty mailbox arguments give the default limit of 16, and an
  // empty workflow gives an empty spec. An empty recipient is refused, and so is one empty
  // subscriber among others. Subscribers keep their given order, b before a.
  const Case cases[] = {
      {"read_object", R"({"object_id":7})", R"({"kind":"read_object","object_id":7})"},
      {"read_object", R"({"object_id":7,"note":"x"})",
       "read_object: malformed arguments: unknown field `note`, expected `object_id`"},
      {"read_object", "[]", "read_object: malformed arguments: invalid length 0, expected struct ReadObjectRequest with 1 element"},
      {"receive_mailbox", "{}", R"({"kind":"receive_mailbox","limit":16})"},
      {"receive_channel", R"({"channel_id":"ch"})", R"({"channel_id":"ch","kind":"receive_channel"})"},
      {"start_workflow", "{}", R"({"kind":"submit_workflow","spec":{}})"},
      {"start_workflow", R"({"steps":[]})",
       "start_workflow: malformed arguments: unknown field `steps`, expected `name` or `nodes`"},
      {"start_workflow", "5", "start_workflow: malformed arguments: invalid type: integer `5`, expected struct WorkflowSpec"},
      {"update_plan", R"({"progress":"half"})", R"({"kind":"update_task","update":{"progress":"half"}})"},
      {"update_plan", R"({"status":"x"})",
       "update_plan: malformed arguments: unknown field `status`, expected one of `plan`, `current_step`, `progress`, "
       "`scratchpad`, `blocked_on`, `preserved_refs`, `directives`"},
      {"send_message", R"({"message_id":"m","to":"","message_kind":"k","payload_handle":"h"})",
       "send_message: malformed arguments: wire scalar rejected: task id must not be empty"},
      {"send_message", R"(["m","b"])",
       "send_message: malformed arguments: invalid length 2, expected struct SendMessageRequest with 5 elements"},
      {"publish_channel",
       R"({"channel_id":"c","message_id":"m","subscribers":["a",""],"message_kind":"k","payload_handle":"h"})",
       "publish_channel: malformed arguments: wire scalar rejected: task id must not be empty"},
      {"publish_channel", R"({"channel_id":"c","message_id":"m","subscribers":["b","a"],"message_kind":"k","payload_handle":"h","ttl_turns":1})",
       R"({"channel_id":"c","kind":"publish_channel","message_id":"m","message_kind":"k","payload_handle":"h","subscribers":["b","a"],"ttl_turns":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.tool, c.args), c.expected) << c.tool << " " << c.args;
}

}  // namespace
}  // namespace tc::syscall::decode_test
