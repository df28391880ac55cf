/*
 * Checks how a SyscallRequest, chosen by its "kind" member, is read from content and written back.
 * The tests cover the default filled in for receive_mailbox, how a null or zero lease_turns is
 * treated, the refusal messages for members of each kind, and the null, empty, type and length
 * rules of read_handle_id.
 */
#include "runtime/kernel/wire/input/syscall_request.hpp"

#include <gtest/gtest.h>

#include "input/helpers.hpp"

namespace tc::input::syscall_request_test {
namespace {

using testing::from_content;
using testing::rewritten;

TEST(SyscallRequestFormat, DefaultsAndOmissionsOnWriteBack) {
  // A missing limit reads as 16, and that value is written back explicitly.
  EXPECT_EQ(rewritten<SyscallRequest>(R"({"kind":"receive_mailbox"})"), R"({"kind":"receive_mailbox","limit":16})");
  EXPECT_EQ(rewritten<SyscallRequest>(R"({"kind":"request_memory_query","query":{}})"),
            R"({"kind":"request_memory_query","query":{}})");
  // A null lease_turns reads the same as a missing one. A zero lease_turns, though, is kept and
  // written back.
  EXPECT_EQ(testing::content_of<SyscallRequest>(R"({"kind":"activate_skill","name":"x","lease_turns":null})"),
            testing::content_of<SyscallRequest>(R"({"kind":"activate_skill","name":"x"})"));
  EXPECT_EQ(rewritten<SyscallRequest>(R"({"kind":"activate_skill","name":"x","lease_turns":0})"),
            R"({"kind":"activate_skill","lease_turns":0,"name":"x"})");
}

TEST(SyscallRequestFormat, RefusalsOfMembers) {
  struct Case { std::string_view text, expected; };
  // An unknown field is reported against the members of its own kind only; kind itself is not
  // listed. A memory-write proposal is checked for name before content. Kind names are
  // case-sensitive, and an empty subscribers list is accepted.
  const Case cases[] = {
      {R"({"kind":"read_object","object_id":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"read_object","object_id":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"kind":"page_in","handle_id":null})", "wire scalar rejected: handle id must be a branded string, got null"},
      {R"({"kind":"page_in","handle_id":""})", "wire scalar rejected: handle id must not be empty"},
      {R"({"kind":"page_in","handle_id":"h","x":1})", "unknown field `x`, expected `handle_id`"},
      {R"({"kind":"request_memory_write","proposal":{"kind":"user"}})", "missing field `name`"},
      {R"({"kind":"request_memory_write","proposal":{"name":"n","kind":"user"}})", "missing field `content`"},
      {R"({"kind":"Page_In","handle_id":"h"})",
       "unknown variant `Page_In`, expected one of `submit_workflow`, `append_workflow_nodes`, `activate_skill`, "
       "`update_task`, `request_memory_write`, `request_memory_query`, `send_message`, `publish_channel`, "
       "`receive_mailbox`, `receive_channel`, `read_object`, `page_in`"},
      {R"({"kind":"page_in","kind":"page_in","handle_id":"h"})", "duplicate field `kind`"},
      {R"({"kind":"send_message","message_id":"m","to":"t","message_kind":"k","payload_handle":"h","x":1})",
       "unknown field `x`, expected one of `message_id`, `to`, `message_kind`, `payload_handle`, `ttl_turns`"},
      {R"({"kind":"publish_channel","channel_id":"c","message_id":"m","subscribers":[],"message_kind":"k","payload_handle":"h"})",
       "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_content<SyscallRequest>(c.text), c.expected) << c.text;
}

TEST(SyscallRequestFormat, HandleIdReader) {
  // Returns "ok:" followed by the id's text, or the refusal message.
  auto read = [](std::string_view text) {
    auto r = wire::read_handle_id(json::parse_content_text(text).value());
    return r ? "ok:" + r->text() : r.error().to_string();
  };
  EXPECT_EQ(read(R"("c1")"), "ok:c1");
  EXPECT_EQ(read("null"), "wire scalar rejected: handle id must be a branded string, got null");
  EXPECT_EQ(read(R"("")"), "wire scalar rejected: handle id must not be empty");
  EXPECT_EQ(read("true"), "invalid type: boolean `true`, expected a non-empty handle id string");
  // A 257-byte id is one byte over the 256-byte bound.
  EXPECT_EQ(read(std::string("\"") + std::string(257, 'h') + "\""),
            "wire scalar rejected: handle id is 257 bytes; the bound is 256");
}

}  // namespace
}  // namespace tc::input::syscall_request_test
