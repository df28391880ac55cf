/*
 * Checks that decode_canonical_input reads a normalized input in its canonical object form, even
 * with surrounding whitespace. Each refused case carries kind NotCanonical and a message that
 * starts with a fixed prefix: bad UTF-8, trailing text, the array form with too few values, or a
 * u64 given as a JSON number.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/kernel/wire/journal/canonical_input.hpp"

namespace tc::wire::canonical_input_test {


TEST(CanonicalInput, DecodesTheNormalizedInputOrRefusesAsNotCanonical) {
  const std::string text =
      R"({"input":{"command":{"kind":"force_compact"},"kind":"host_control"},"input_id":"in","observed_at_ms":"5","operation_id":"op"})";
  // A leading space and a trailing newline are accepted around the object, and observed_at_ms,
  // written as the decimal string "5", is read as the integer 5.
  auto in = decode_canonical_input(" " + text + "\n");
  ASSERT_TRUE(in.ok()) << in.error().message;
  EXPECT_EQ(in->operation_id.text(), "op");
  EXPECT_EQ(in->observed_at_ms, 5u);
  EXPECT_TRUE(std::holds_alternative<input::HostControl>(in->input));

  struct Case { std::string bytes; std::string message; };
  // Messages are compared only as prefixes (rfind at offset 0), so the column numbers that follow
  // "column " are left free in these cases.
  const Case cases[] = {
      {"\xFF", "canonical input is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {text + "x", "canonical input does not decode: trailing characters at line 1 column "},
      {R"(["op","in","5"])", "canonical input does not decode: invalid length 3, expected struct NormalizedInput with 4 elements at line 1 column "},
      {R"({"operation_id":"op","input_id":"in","observed_at_ms":5,"input":{"kind":"host_control"}})",
       "canonical input does not decode: wire scalar rejected: u64 must be a decimal string, got the JSON number 5 at line 1 column "},
  };
  for (const Case& c : cases) {
    auto r = decode_canonical_input(c.bytes);
    ASSERT_FALSE(r.ok()) << c.bytes;
    EXPECT_EQ(r.error().kind, RecordChainError::Kind::NotCanonical);
    EXPECT_EQ(r.error().message.rfind(c.message, 0), 0u) << r.error().message;
  }
}

}  // namespace tc::wire::canonical_input_test
