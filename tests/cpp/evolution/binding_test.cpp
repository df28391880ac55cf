/*
 * Checks how an EvaluationContextBinding is read from JSON and written back. The ten-element array
 * and the keyed object must give equal bindings, and the optional cache prefix may be absent or
 * null. The binding's digest is the SHA tag of a projection that leaves the digest itself out.
 * Further tests build a binding from a context execution input and pin the exact refusal messages,
 * each ending in a line and column.
 */
#include <gtest/gtest.h>

#include <string>

#include "evolution/binding.hpp"

namespace tc::evolution::binding_test {
namespace {

std::string d(char c) { return "sha256:" + std::string(64, c); }

json::Read<EvaluationContextBinding> read(std::string_view text) {
  return json::read_text<EvaluationContextBinding>(text);
}

// Expects a refusal and returns its message; an accepted text records a failure and returns an
// empty string, so the callers' prefix checks fail too.
std::string err(std::string_view text) {
  auto r = read(text);
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? std::string() : r.error().to_string();
}

// The ten members in order, digests a..h in turn, as JSON value texts.
std::string values(bool with_prefix) {
  // Members go digest ('0'), operation id, execution input ('a'), context state ('b'), policy
  // ('c'), plan ('d'), rendered snapshot ('e'), prompt measurement ('f'), provider route ('1'),
  // then the optional cache prefix ('9').
  std::string s = "\"" + d('0') + "\",\"op-1\"";
  for (char c : std::string("abcdef1")) s += ",\"" + d(c) + "\"";
  if (with_prefix) s += ",\"" + d('9') + "\"";
  return s;
}

TEST(EvaluationContextBinding, ObjectAndArrayFormsReadTheSameBinding) {
  auto from_array = read("[" + values(true) + "]");
  ASSERT_TRUE(from_array.ok()) << from_array.error().to_string();
  EXPECT_EQ(from_array->operation_id, "op-1");
  EXPECT_EQ(from_array->provider_route.text(), d('1'));
  EXPECT_EQ(from_array->cache_prefix->text(), d('9'));

  // Keys out of order, an unknown key nested deep, upper-case hex.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  std::string upper = "sha256:" + std::string(64, 'A');
  // The unknown key carries a 200-deep nested array that must be skipped whole, and the execution
  // input is the upper-case form of the array's 'a' digest.
  auto from_object = read(R"({"cache_prefix":")" + d('9') + R"(","provider_route":")" + d('1') +
                          R"(","zzz":)" + deep + R"(,"operation_id":"op-1","digest":")" + d('0') +
                          R"(","execution_input":")" + upper + R"(","context_state":")" + d('b') +
                          R"(","context_policy":")" + d('c') + R"(","context_plan":")" + d('d') +
                          R"(","rendered_snapshot":")" + d('e') + R"(","prompt_measurement":")" + d('f') + R"("})");
  ASSERT_TRUE(from_object.ok()) << from_object.error().to_string();
  EXPECT_EQ(*from_object, *from_array);  // the upper-case digest is held lower-cased
}

TEST(EvaluationContextBinding, CachePrefixIsOptionalInBothForms) {
  auto nine = read("[" + values(false) + "]");
  ASSERT_TRUE(nine.ok());
  EXPECT_FALSE(nine->cache_prefix);
  // An explicit null tenth element reads the same as leaving it out.
  auto null_tenth = read("[" + values(false) + ",null]");
  ASSERT_TRUE(null_tenth.ok());
  EXPECT_EQ(*null_tenth, *nine);

  json::CompactWriter w;
  // The writer drops the key when the prefix is empty, and that output reads back to the same
  // binding.
  write_evaluation_context_binding_json(*nine, w);
  EXPECT_EQ(w.text().find("cache_prefix"), std::string::npos);
  auto again = read(w.text());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *nine);
  // The projection ends with the member set to null, and the digest is its SHA tag.
  std::string projection = context_input_projection_json(*nine);
  // Unlike the writer, the projection keeps the key as null; 20 is the length of that key, value
  // and closing brace.
  EXPECT_EQ(projection.substr(projection.size() - 20), R"("cache_prefix":null})");
  // The 40-character head shows the projection starts at operation_id, without the binding's own
  // digest.
  EXPECT_EQ(projection.substr(0, 40), R"({"operation_id":"op-1","execution_input")");
  EXPECT_EQ(digest_evaluation_context_binding(*nine).value(), wire::format_sha256_tag(projection));
}

TEST(EvaluationContextBinding, DigestIgnoresOwnDigestAndCoversEscapedBytes) {
  EvaluationContextBinding b = *read("[" + values(true) + "]");
  EvaluationContextBinding other = b;
  // Changing only the stored digest leaves the computed digest alone.
  other.digest = other.provider_route;
  EXPECT_EQ(digest_evaluation_context_binding(b).value(), digest_evaluation_context_binding(other).value());

  // A quote, a backslash before n, a real newline and a control byte; the projection holds their
  // JSON escapes and the digest covers those escaped bytes.
  b.operation_id = "q\"b\\n\nc\x01";
  std::string projection = context_input_projection_json(b);
  EXPECT_NE(projection.find(R"("operation_id":"q\"b\\n\nc\u0001")"), std::string::npos);
  EXPECT_EQ(digest_evaluation_context_binding(b).value(), wire::format_sha256_tag(projection));
  // Written with the digest first and the cache prefix last.
  json::CompactWriter w;
  write_evaluation_context_binding_json(b, w);
  EXPECT_EQ(w.text().substr(0, 11), R"({"digest":")");
  // 90 is 16 for the key text, 73 for the quoted digest and 1 for the brace, so this slice sits on
  // the last member's key.
  EXPECT_EQ(w.text().substr(w.text().size() - 90, 16), R"(,"cache_prefix":)");
}

TEST(EvaluationContextBinding, BuiltFromAnExecutionInput) {
  auto cd = [](char c) { return wire::parse_content_digest(d(c)).value(); };
  context::ContextExecutionInput in;
  in.schema = "context/v1";
  in.input_digest = cd('1');
  in.operation_id = "op-7";
  in.step_id = "step-3";
  in.input_sequence = 3;
  in.state_digest = cd('2');
  in.policy_digest = cd('3');
  in.plan_digest = cd('4');
  in.rendered_snapshot = cd('5');
  in.prompt_measurement = cd('6');
  in.provider_route = cd('7');
  // Only the boundary's digest reaches the binding; its 4, like the schema, step id and input
  // sequence, has no place among the ten members.
  in.cache_prefix = context::CachePrefixBoundary{cd('8'), 4};
  EvaluationContextBinding b = digest_context_input_projection(in);
  auto expected = read("[\"" + d('0') + "\",\"op-7\",\"" + d('1') + "\",\"" + d('2') + "\",\"" + d('3') + "\",\"" +
                       d('4') + "\",\"" + d('5') + "\",\"" + d('6') + "\",\"" + d('7') + "\",\"" + d('8') + "\"]");
  ASSERT_TRUE(expected.ok());
  // The placeholder digest is swapped for the computed one before comparing.
  expected->digest = b.digest;
  EXPECT_EQ(b, *expected);
  EXPECT_EQ(b.digest.text(), digest_evaluation_context_binding(b).value());
  in.cache_prefix.reset();
  EXPECT_FALSE(digest_context_input_projection(in).cache_prefix);
}

TEST(EvaluationContextBinding, Refusals) {
  // Eight values: the length error names 8.
  std::string eight = "[" + values(false).substr(0, values(false).rfind(',')) + "]";
  EXPECT_EQ(err(eight).rfind("invalid length 8, expected struct EvaluationContextBinding with 10 elements at line 1 column", 0), 0u)
      << err(eight);
  // An eleventh element is reported as trailing characters, not a length error.
  EXPECT_EQ(err("[" + values(true) + ",1]").rfind("trailing characters at line 1", 0), 0u);
  // Column 4 is the last character of null.
  EXPECT_EQ(err("null"), "invalid type: null, expected struct EvaluationContextBinding at line 1 column 4");
  EXPECT_EQ(err(R"({"digest":")" + d('0') + R"(","digest":")" + d('0') + R"("})").rfind("duplicate field `digest`", 0), 0u);
  EXPECT_EQ(err(R"({"digest":")" + d('0') + R"("})").rfind("missing field `operation_id` at line 1", 0), 0u);
  // A required digest given null fails its type; a bad digest is quoted as given.
  std::string with_null = "[" + values(true) + "]";
  // One back from the digest text is its opening quote; 73 covers both quotes and 71 characters,
  // so execution_input becomes null.
  with_null.replace(with_null.find(d('a')) - 1, 73, "null");
  EXPECT_EQ(err(with_null).rfind("invalid type: null, expected a string at line 1", 0), 0u);
  std::string bad = "SHA256:" + std::string(64, 'a');
  std::string with_bad = "[" + values(true) + "]";
  // Upper-case hex is accepted, but an upper-case prefix is refused and quoted as given.
  with_bad.replace(with_bad.find(d('9')), 71, bad);
  EXPECT_EQ(err(with_bad).rfind("invalid content digest: " + bad + " at line 1", 0), 0u);
}

}  // namespace
}  // namespace tc::evolution::binding_test
