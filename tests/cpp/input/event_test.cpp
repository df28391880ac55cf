/*
 * Checks logical signals, external events (deliver_signal and child_completed) and syscall
 * requests. For each it tests the defaults for absent members, the canonical written form, the
 * positional array forms, and the refusal message for each kind of bad member. content_of reads a
 * value and rewritten reads and then writes canonically. from_content gives "ok" or the error
 * message without a position.
 */
#include <gtest/gtest.h>

#include <string>

#include "helpers.hpp"
#include "runtime/kernel/wire/input/external_event.hpp"

namespace tc::input::event_test {
namespace {

using testing::canonical;
using testing::content_of;
using testing::from_content;
using testing::rewritten;

TEST(LogicalSignals, DefaultsAndWrittenForm) {
  // With only signal_id given, every optional member is absent and the payload is JSON null.
  auto s = content_of<LogicalSignal>(R"({"signal_id":"s"})");
  EXPECT_FALSE(s.source);
  // The target defaults to index 0, the operation target.
  EXPECT_EQ(s.target.index(), 0u);
  EXPECT_FALSE(s.urgency);
  EXPECT_TRUE(s.payload.is_null());
  EXPECT_FALSE(s.source_timestamp_ms || s.escalate_after_ms || s.dedupe_key);
  // The default target is still written, while the null payload and absent members are left out.
  EXPECT_EQ(canonical(write_logical_signal(s)), R"({"signal_id":"s","target":{"kind":"operation"}})");
  // Explicit nulls for optional members read as absent and are dropped on writing.
  EXPECT_EQ(rewritten<LogicalSignal>(R"({"signal_id":"s","payload":null,"source":null,"urgency":null,"dedupe_key":null})"),
            R"({"signal_id":"s","target":{"kind":"operation"}})");
  // Only null payloads are dropped; 0, false, "" and {} are kept and written back.
  for (auto payload : {"0", "false", "\"\"", "{}"})
    EXPECT_EQ(rewritten<LogicalSignal>(std::string(R"({"signal_id":"s","payload":)") + payload + "}"),
              std::string(R"({"payload":)") + payload + R"(,"signal_id":"s","target":{"kind":"operation"}})");
  // The positional order is signal_id, source, target, urgency, payload, source_timestamp_ms,
  // dedupe_key, escalate_after_ms, the same order the unknown-field message lists. Source is given
  // in map form {"cron":{}}, and target as [1,"t"], index 1 being the task target. The payload's
  // keys come out sorted and the empty dedupe_key is kept.
  EXPECT_EQ(rewritten<LogicalSignal>(R"(["s",{"cron":{}},[1,"t"],"critical",{"b":1,"a":2},"5","",)"
                                     R"("18446744073709551615"])"),
            R"({"dedupe_key":"","escalate_after_ms":"18446744073709551615","payload":{"a":2,"b":1},)"
            R"("signal_id":"s","source":"cron","source_timestamp_ms":"5","target":{"kind":"task","task_id":"t"},)"
            R"("urgency":"critical"})");
}

// The signal target takes a tag of index 0 or 1. Its positional form puts the tag first, and
// operation takes zero further elements. A source in map form must map to a unit value.
TEST(LogicalSignals, Refusals) {
  struct Case { std::string_view text, expected; };
  const Case cases[] = {
      {R"({"signal_id":"s","target":null})", "invalid type: null, expected internally tagged enum SignalTarget"},
      {R"({"signal_id":"s","target":{"kind":"operation","task_id":"t"}})", "unknown field `task_id`, there are no fields"},
      {R"({"signal_id":"s","target":{"kind":"task"}})", "missing field `task_id`"},
      {R"({"signal_id":"s","target":{"kind":2}})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"signal_id":"s","target":["operation",1]})", "invalid length 1, expected 0 elements in sequence"},
      {R"({"signal_id":"s","source":"Cron"})", "unknown variant `Cron`, expected one of `cron`, `gateway`, `heartbeat`, `custom`"},
      {R"({"signal_id":"s","source":{"cron":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"signal_id":"s","source_timestamp_ms":5})", "wire scalar rejected: u64 must be a decimal string, got the JSON number 5"},
      {R"({"signal_id":"s","deadline_ms":"5"})",
       "unknown field `deadline_ms`, expected one of `signal_id`, `source`, `target`, `urgency`, `payload`, "
       "`source_timestamp_ms`, `dedupe_key`, `escalate_after_ms`"},
      {R"({"signal_id":"s","dedupe_key":1})", "invalid type: integer `1`, expected a string"},
      {R"({})", "missing field `signal_id`"},
      {R"([])", "invalid length 0, expected struct LogicalSignal with 8 elements"},
      // The first fault in document order decides.
      {R"({"source":"x","zzz":1})", "unknown variant `x`, expected one of `cron`, `gateway`, `heartbeat`, `custom`"},
      {R"({"zzz":1,"source":"x"})",
       "unknown field `zzz`, expected one of `signal_id`, `source`, `target`, `urgency`, `payload`, "
       "`source_timestamp_ms`, `dedupe_key`, `escalate_after_ms`"},
  };
  // Every case reads as a LogicalSignal, so an accepted case would compare "ok" against its
  // message and fail.
  for (const auto& c : cases) EXPECT_EQ(from_content<LogicalSignal>(c.text), c.expected) << c.text;
}

// attempt is a u32 taken as a JSON number, unlike the u64 members that must be decimal strings.
// 4294967295 (2^32 - 1) is accepted and 4294967296 is refused.
TEST(ExternalEvents, DeliverSignalAttempts) {
  struct Case { std::string_view attempt, expected; };
  const Case cases[] = {
      {"0", "ok"},
      {"4294967295", "ok"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"1.5", "invalid type: floating point `1.5`, expected u32"},
      {"\"1\"", "invalid type: string \"1\", expected u32"},
  };
  for (const auto& c : cases) {
    // The attempt text is placed unquoted, so the quoted case "\"1\"" arrives as a JSON string.
    const std::string text =
        std::string(R"({"kind":"deliver_signal","delivery_id":"d","attempt":)") + std::string(c.attempt) + R"(,"signal":{"signal_id":"s"}})";
    EXPECT_EQ(from_content<ExternalEvent>(text), c.expected) << text;
  }
  // Integer kinds act as variant indices, so 0 selects deliver_signal. The positional form counts
  // the elements after the tag against three fields, and an empty array has no tag.
  struct Shape { std::string_view text, expected; };
  const Shape shapes[] = {
      {R"({"kind":0,"delivery_id":"d","attempt":1,"signal":{"signal_id":"s"}})", "ok"},
      {R"({"kind":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"kind":"deliver_signal","kind":"deliver_signal"})", "duplicate field `kind`"},
      {R"({"kind":"deliver_signal","signal":{"signal_id":"s"}})", "missing field `delivery_id`"},
      {R"({"kind":"deliver_signal","delivery_id":"d","attempt":1})", "missing field `signal`"},
      {R"(["deliver_signal","d",1])", "invalid length 2, expected struct DeliverSignal with 3 elements"},
      {R"({"kind":"signal"})", "unknown variant `signal`, expected `deliver_signal` or `child_completed`"},
      {R"("deliver_signal")", "invalid type: string \"deliver_signal\", expected internally tagged enum ExternalEvent"},
      {R"([])", "missing field `kind`"},
  };
  for (const auto& c : shapes) EXPECT_EQ(from_content<ExternalEvent>(c.text), c.expected) << c.text;
}

// An empty result reads as completed with no output, error, usage or score, and parent_requests
// defaults to empty.
TEST(ExternalEvents, ChildCompletion) {
  auto e = content_of<ExternalEvent>(R"({"kind":"child_completed","task_id":"t","attempt_id":"a","result":{}})");
  const auto& c = std::get<ChildCompleted>(e);
  EXPECT_EQ(c.result.status, effect::ChildStatus::Completed);
  EXPECT_FALSE(c.result.output || c.result.error || c.result.usage || c.result.score);
  EXPECT_TRUE(c.parent_requests.empty());
  // The default status is still written, while empty parent_requests are omitted.
  EXPECT_EQ(canonical(write_external_event(e)), R"({"attempt_id":"a","kind":"child_completed","result":{"status":"completed"},"task_id":"t"})");
  // A null output is dropped, and an empty usage object is kept.
  EXPECT_EQ(rewritten<ChildResult>(R"({"usage":{},"score":3,"output":null})"), R"({"score":3,"status":"completed","usage":{}})");
  // An integer score reads as the float 3.0.
  EXPECT_EQ(content_of<ChildResult>(R"({"score":3})").score, 3.0);
  // The positional ChildResult order is status, output, error, usage, score. Usage is itself
  // positional, three u64 token counts as strings followed by turns as a number.
  EXPECT_EQ(rewritten<ChildResult>(R"(["failed","o","e",["1","2","3",4],0.5])"),
            R"({"error":"e","output":"o","score":0.5,"status":"failed",)"
            R"("usage":{"input_tokens":"1","output_tokens":"2","total_tokens":"3","turns":4}})");

  struct Case { std::string_view text, expected; };
  // Scores must be JSON numbers, token counts must be decimal strings, and turns must be a u32
  // number. In the last case the first page_in reads, and the second one's missing handle_id is
  // reported before the unknown kind x is reached.
  const Case cases[] = {
      {R"({"kind":"child_completed","task_id":"t","attempt_id":"a","result":{},"parent_requests":null})",
       "invalid type: null, expected a sequence"},
      {R"({"kind":"child_completed","task_id":"t","attempt_id":"a","result":{},"parent_requests":[],"parent_requests":[]})",
       "duplicate field `parent_requests`"},
      {R"({"kind":"child_completed","result":{}})", "missing field `task_id`"},
      {R"({"kind":"child_completed","task_id":"t","result":{}})", "missing field `attempt_id`"},
      {R"({"kind":"child_completed","task_id":"t","attempt_id":"a","result":{"status":null}})",
       "invalid type: null, expected string or map"},
      {R"({"kind":"child_completed","task_id":"t","attempt_id":"a","result":{"status":1}})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"kind":"child_completed","task_id":"t","attempt_id":"a","result":{"score":"0.5"}})",
       "wire scalar rejected: observation float must be a JSON number, got the string \"0.5\""},
      {R"({"kind":"child_completed","task_id":"t","attempt_id":"a","result":{"output":{}}})",
       "invalid type: map, expected a string"},
      {R"({"kind":"child_completed","task_id":"t","attempt_id":"a","result":{"usage":{"input_tokens":12}}})",
       "wire scalar rejected: u64 must be a decimal string, got the JSON number 12"},
      {R"({"kind":"child_completed","task_id":"t","attempt_id":"a","result":{"usage":{"turns":"1"}}})",
       "invalid type: string \"1\", expected u32"},
      {R"({"kind":"child_completed","task_id":"t","attempt_id":"a","result":{"summary":""}})",
       "unknown field `summary`, expected one of `status`, `output`, `error`, `usage`, `score`"},
      {R"({"kind":"child_completed","task_id":"t","attempt_id":"a","result":5})", "invalid type: integer `5`, expected struct ChildResult"},
      {R"(["child_completed","t","a"])", "invalid length 2, expected struct ChildCompleted with 4 elements"},
      {R"({"kind":"child_completed","task_id":"t","attempt_id":"a","result":{},"parent_requests":[{"kind":"page_in","handle_id":"h"},{"kind":"page_in"},{"kind":"x"}]})",
       "missing field `handle_id`"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_content<ExternalEvent>(c.text), c.expected) << c.text;
}

TEST(SyscallRequests, ReadAndWriteEveryKind) {
  // One request of each kind. {"kind":10} selects read_object by index, and ["page_in","h"] uses
  // the positional form.
  const std::string_view requests = R"([
    {"kind":"submit_workflow","spec":{}},
    {"kind":"submit_workflow","spec":{"name":"w","nodes":[{"node_id":"a","task":{"goal":"g"}}]}},
    {"kind":"append_workflow_nodes","nodes":[]},
    {"kind":"activate_skill","name":"s"},
    {"kind":"update_task","update":{"plan":[]}},
    {"kind":"request_memory_write","proposal":{"name":"n","kind":"project","content":"c","description":"","evidence_refs":[]}},
    {"kind":"request_memory_query","query":{}},
    {"kind":"send_message","message_id":"m","to":"t","message_kind":"k","payload_handle":"h","ttl_turns":null},
    {"kind":"publish_channel","channel_id":"c","message_id":"m","subscribers":[],"message_kind":"k","payload_handle":"h","ttl_turns":2},
    {"kind":"receive_mailbox"},
    {"kind":"receive_channel","channel_id":"c"},
    {"kind":10,"object_id":0},
    ["page_in","h"]
  ])";
  auto list = content_of<std::vector<SyscallRequest>>(requests);
  json::Json obj = json::Json::object();
  // Writes the whole list into obj under the parent_requests key.
  write_syscall_request(obj, list);
  const std::string written = canonical(obj);
  // Defaults are dropped on writing: the empty description, empty evidence_refs and null
  // ttl_turns. receive_mailbox gains its default limit 16, and the numeric kind is written by
  // name.
  EXPECT_EQ(written,
            R"({"parent_requests":[{"kind":"submit_workflow","spec":{}},)"
            R"({"kind":"submit_workflow","spec":{"name":"w","nodes":[{"node_id":"a","task":{"goal":"g"}}]}},)"
            R"({"kind":"append_workflow_nodes","nodes":[]},{"kind":"activate_skill","name":"s"},)"
            R"({"kind":"update_task","update":{"plan":[]}},)"
            R"({"kind":"request_memory_write","proposal":{"content":"c","kind":"project","name":"n"}},)"
            R"({"kind":"request_memory_query","query":{}},)"
            R"({"kind":"send_message","message_id":"m","message_kind":"k","payload_handle":"h","to":"t"},)"
            R"({"channel_id":"c","kind":"publish_channel","message_id":"m","message_kind":"k","payload_handle":"h",)"
            R"("subscribers":[],"ttl_turns":2},)"
            R"({"kind":"receive_mailbox","limit":16},{"channel_id":"c","kind":"receive_channel"},)"
            R"({"kind":"read_object","object_id":0},{"handle_id":"h","kind":"page_in"}]})");
  // Reading the written list back must give a list equal to the original.
  auto again = content_of<std::vector<SyscallRequest>>(canonical(*obj.get("parent_requests")));
  EXPECT_EQ(again, list);

  struct Case { std::string_view text, expected; };
  // Valid indices are 0 to 11. Positional send_message needs 5 fields and page_in needs 1. The
  // recipient must be a branded task id string, and object_id is a u32.
  const Case cases[] = {
      {R"({"kind":12})", "invalid value: integer `12`, expected variant index 0 <= i < 12"},
      {R"({"kind":"spawn"})", "unknown variant `spawn`, expected one of `submit_workflow`, `append_workflow_nodes`, "
                              "`activate_skill`, `update_task`, `request_memory_write`, `request_memory_query`, "
                              "`send_message`, `publish_channel`, `receive_mailbox`, `receive_channel`, `read_object`, `page_in`"},
      {R"(["send_message","m","t"])", "invalid length 2, expected struct SendMessageRequest with 5 elements"},
      {R"(["page_in"])", "invalid length 0, expected struct PageInRequest with 1 element"},
      {R"({"kind":"submit_workflow","spec":5})", "invalid type: integer `5`, expected struct WorkflowSpec"},
      {R"({"kind":"send_message","message_id":"m","to":7,"message_kind":"k","payload_handle":"h"})",
       "wire scalar rejected: task id must be a branded string, got the number integer `7`"},
      {R"({"kind":"activate_skill","name":"s","ttl":1})", "unknown field `ttl`, expected `name` or `lease_turns`"},
      {R"({"kind":"request_memory_write","proposal":{"name":"n","kind":"fact","content":"c"}})",
       "unknown variant `fact`, expected one of `user`, `feedback`, `project`, `reference`"},
      {R"({"kind":"read_object","object_id":-1})", "invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_content<SyscallRequest>(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tc::input::event_test
