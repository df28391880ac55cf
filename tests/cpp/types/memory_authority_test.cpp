/*
 * Checks the text-in, text-out memory authority entry point against whole JSON requests, with each
 * case pairing a request with the exact reply or refusal text. A request is tagged by op.
 * check_write admits or refuses a write. derive_recall updates recall counts and suggests
 * promotions. A parse failure or a policy rejection comes back as an error, while an admission
 * refusal comes back inside an ordinary reply.
 */
#include <gtest/gtest.h>

#include "runtime/kernel/wire/config/memory_authority.hpp"

namespace tc::memory_authority_test {
namespace {

// Flattens the result into one string so replies and errors fit one table. Errors get an error:
// prefix, which no reply has, since every reply starts with a brace.
std::string answer(std::string_view request) {
  auto r = config::answer_memory_authority_request(request);
  return r ? *r : "error: " + r.error();
}

TEST(MemoryAuthority, CheckWrite) {
  struct Case { std::string request, expected; };
  // A leading space plus 100 x characters makes 101, and that case is refused, so the length limit
  // counts the name as given, without trimming it.
  const std::string name101 = " " + std::string(100, 'x');
  // A blank name with 10001 bytes reports the name, so the name is checked before the size.
  // validation_enabled false admits an empty name at 4294967295 bytes. A null policy acts like an
  // absent one, and max_content_bytes replaces the 10000 default. The array form gives policy,
  // name and content_bytes by position. Sizes are u32, so 4294967296, -1 and 12.0 fail while
  // parsing; 4294967296 ends at column 57, and the error names column 58, the character after it.
  const Case cases[] = {
      {R"({"op":"check_write","name":"notes","content_bytes":12})", R"({"admitted":true})"},
      {R"({"name":"notes","content_bytes":10001,"op":"check_write"})",
       R"({"admitted":false,"error":"memory content exceeds 10000 bytes"})"},
      {R"({"op":"check_write","name":"   ","content_bytes":10001})",
       R"({"admitted":false,"error":"memory name must not be empty"})"},
      {"{\"op\":\"check_write\",\"name\":\"\xE3\x80\x80\",\"content_bytes\":1}",
       R"({"admitted":false,"error":"memory name must not be empty"})"},
      {R"({"op":"check_write","name":")" + name101 + R"(","content_bytes":1})",
       R"({"admitted":false,"error":"memory name exceeds 100 characters"})"},
      {R"({"op":"check_write","policy":{"validation_enabled":false},"name":"","content_bytes":4294967295})",
       R"({"admitted":true})"},
      {R"({"op":"check_write","policy":null,"name":"n","content_bytes":3})", R"({"admitted":true})"},
      {R"({"op":"check_write","policy":{"max_content_bytes":2},"name":"n","content_bytes":3})",
       R"({"admitted":false,"error":"memory content exceeds 2 bytes"})"},
      {R"(["check_write",null,"n",3])", R"({"admitted":true})"},
      // refusals of the request
      {R"({"op":"check_write","name":"n","content_bytes":4294967296})",
       "error: invalid memory authority request: invalid value: integer `4294967296`, expected u32 at line 1 column 58"},
      {R"({"op":"check_write","name":"n","content_bytes":-1})",
       "error: invalid memory authority request: invalid value: integer `-1`, expected u32 at line 1 column 50"},
      {R"({"op":"check_write","name":"n","content_bytes":12.0})",
       "error: invalid memory authority request: invalid type: floating point `12.0`, expected u32 at line 1 column 52"},
      {R"({"op":"check_write","name":"n","content_bytes":1,"extra":1})",
       "error: invalid memory authority request: unknown field `extra`, expected one of `policy`, `name`, `content_bytes` at line 1 column 59"},
      {R"({"name":"x"})", "error: invalid memory authority request: missing field `op` at line 1 column 12"},
      {R"({"op":"forget"})",
       "error: invalid memory authority request: unknown variant `forget`, expected `check_write` or `derive_recall` at line 1 column 14"},
      {R"({"op":0})", "error: invalid memory authority request: invalid type: integer `0`, expected variant identifier at line 1 column 7"},
      {R"({"op":"check_write","op":"check_write"})",
       "error: invalid memory authority request: duplicate field `op` at line 1 column 25"},
      {R"({"op":"check_write","name":"n"})",
       "error: invalid memory authority request: missing field `content_bytes` at line 1 column 31"},
      {R"(7)",
       "error: invalid memory authority request: invalid type: integer `7`, expected internally tagged enum MemoryAuthorityRequest at line 1 column 1"},
      {R"({"op":"check_write","name":"n","content_bytes":1} x)",
       "error: invalid memory authority request: trailing characters at line 1 column 51"},
      {"{\"op\":\"check_write\",\"name\":\"n\",\"content_bytes\":1} \n\t\r", R"({"admitted":true})"},
      {R"({"op":"check_write","policy":{"retrieval_top_k":0},"name":"n","content_bytes":1})",
       "error: memory_policy.retrieval_top_k must be positive"},
  };
  // A missing field is reported at the closing brace, column 31 for the 31-character request
  // lacking content_bytes. Trailing whitespace is accepted but a trailing x at column 51 is not. A
  // zero retrieval_top_k is refused after parsing, without the invalid-request prefix.
  for (const auto& c : cases) EXPECT_EQ(answer(c.request), c.expected) << c.request;
}

TEST(MemoryAuthority, DeriveRecall) {
  struct Case { std::string_view request, expected; };
  // In the second case the threshold is the string "3". a goes from 2 to 3 and crosses it, so it
  // is the only promotion. b crosses too but is pinned. c goes from 3 to 4, already at the
  // threshold. The later a entry is dropped. Every kept record takes recalled_at, 50, as
  // last_recalled_at. A count at the u64 maximum stays there, and ["s"] omits the count, which
  // reads as 0 and becomes 1.
  const Case cases[] = {
      {R"({"op":"derive_recall","recalled_at":1700,"recalls":[]})", R"({"recalls":[],"promotions":[]})"},
      {R"({"op":"derive_recall","policy":{"promotion_recall_threshold":"3"},"recalled_at":50,"recalls":[)"
       R"({"record_id":"a","recall_count":2},{"record_id":"b","recall_count":2,"pinned":true},)"
       R"({"record_id":"a","recall_count":9},{"record_id":"c","recall_count":3}]})",
       R"({"recalls":[{"record_id":"a","recall_count":3,"last_recalled_at":50},{"record_id":"b","recall_count":3,"last_recalled_at":50},)"
       R"({"record_id":"c","recall_count":4,"last_recalled_at":50}],"promotions":[{"record_id":"a","recall_count":3}]})"},
      {R"({"op":"derive_recall","recalled_at":18446744073709551615,"recalls":[["r\"",18446744073709551615],["s"]]})",
       R"({"recalls":[{"record_id":"r\"","recall_count":18446744073709551615,"last_recalled_at":18446744073709551615},)"
       R"({"record_id":"s","recall_count":1,"last_recalled_at":18446744073709551615}],"promotions":[]})"},
      {R"({"op":"derive_recall","recalled_at":1,"recalls":[{"record_id":"a","x":1}]})",
       "error: invalid memory authority request: unknown field `x`, expected one of `record_id`, `recall_count`, `pinned` at line 1 column 74"},
      {R"({"op":"derive_recall","recalled_at":1,"recalls":[{"recall_count":1}]})",
       "error: invalid memory authority request: missing field `record_id` at line 1 column 69"},
      {R"({"op":"derive_recall","recalled_at":1,"recalls":["a"]})",
       "error: invalid memory authority request: invalid type: string \"a\", expected struct MemoryRecallPrior at line 1 column 54"},
      {R"({"op":"derive_recall","recalled_at":"1","recalls":[]})",
       "error: invalid memory authority request: invalid type: string \"1\", expected u64 at line 1 column 53"},
      {R"({"op":"derive_recall","recalled_at":1,"recalls":null})",
       "error: invalid memory authority request: invalid type: null, expected a sequence at line 1 column 53"},
      {R"({"op":"derive_recall","recalled_at":1,"recalls":[{"record_id":"a","pinned":1}]})",
       "error: invalid memory authority request: invalid type: integer `1`, expected a boolean at line 1 column 79"},
      {R"({"op":"derive_recall","recalled_at":1})", "error: invalid memory authority request: missing field `recalls` at line 1 column 38"},
      {R"({"op":"derive_recall","policy":{"promotion_recall_threshold":"0"},"recalled_at":1,"recalls":[]})",
       "error: memory_policy.promotion_recall_threshold must be positive; omit it to disable promotion suggestions"},
  };
  // A zero threshold is refused with a hint to omit it, since absence is what disables promotion.
  // A null recalls list is refused rather than read as empty.
  for (const auto& c : cases) EXPECT_EQ(answer(c.request), c.expected) << c.request;
}

}  // namespace
}  // namespace tc::memory_authority_test
