/*
 * Tests durable content blocks in four ways: reading from JSON and writing back in a fixed member
 * order, the emptiness checks in validate_durable_content, the shape-only base64 check, and the
 * value form. Every accepted block is expected as {"blocks":[...]}, because read_block wraps the
 * single block in a list before writing. check runs validation only after a successful read. It
 * prefixes read failures with read: so they cannot be mistaken for validation messages.
 */
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "types/durable_content.hpp"

namespace tc::durable_content_test {
namespace {

// Writes the one block through write_durable_content_json, which emits the blocks wrapper. A
// failed read answers its error text.
std::string read_block(std::string_view text) {
  auto r = read_durable_content_block(json::parse_content_text(text).value());
  if (!r) return r.error().to_string();
  std::string out;
  write_durable_content_json({*r}, out);
  return out;
}

// validate_durable_content answers an optional message. No message means the block passed, which
// is reported as ok.
std::string check(std::string_view text) {
  auto r = read_durable_content_block(json::parse_content_text(text).value());
  if (!r) return "read: " + r.error().to_string();
  auto m = validate_durable_content(*r);
  return m ? *m : "ok";
}

TEST(DurableContent, ReadsAndWritesBlocksInFixedMemberOrder) {
  struct Case { std::string_view text, expected; };
  // On write, null optional members are dropped. A numeric type or kind reads as the named
  // variant: type 1 as image, kind 3 as object. Affinity is written provider_id first.
  // provider_options keys are sorted at every depth, and the repeated z keeps its last value.
  // Number text such as 1e16, 2.0 and 1.5e-7 is kept as given. Unlike content parts, a block
  // refuses unknown members such as lang. A repeated block field such as type is refused. Index
  // errors show the five block variants.
  const Case cases[] = {
      {R"({"type":"text","text":""})", R"({"blocks":[{"type":"text","text":""}]})"},
      {R"({"provider_options":null,"media_type":null,"source":{"url":"u","kind":"url"},"type":"image"})",
       R"({"blocks":[{"type":"image","source":{"kind":"url","url":"u"}}]})"},
      {R"({"type":1,"source":{"kind":3,"owner":"o","handle":"h","payload_ref":"p"},"media_type":"image/png"})",
       R"({"blocks":[{"type":"image","source":{"kind":"object","handle":"h","owner":"o","payload_ref":"p"},"media_type":"image/png"}]})"},
      {R"({"type":"file","source":{"kind":"file_id","id":"f","affinity":{"endpoint_id":"e","provider_id":"p"}},)"
       R"("provider_options":{"z":1,"a":{"y":2.0,"b":1e16},"z":[1.5e-7]}})",
       R"({"blocks":[{"type":"file","source":{"kind":"file_id","id":"f","affinity":{"provider_id":"p","endpoint_id":"e"}},)"
       R"("provider_options":{"a":{"b":1e16,"y":2.0},"z":[1.5e-7]}}]})"},
      {R"(["image",{"kind":"url","url":"u"}])", R"({"blocks":[{"type":"image","source":{"kind":"url","url":"u"}}]})"},
      {R"({"type":"video","source":{"kind":"base64","data":"q\"\n"}})",
       R"({"blocks":[{"type":"video","source":{"kind":"base64","data":"q\"\n"}}]})"},
      // refusals
      {R"({"type":7})", "invalid value: integer `7`, expected variant index 0 <= i < 5"},
      {R"({"type":"movie"})", "unknown variant `movie`, expected one of `text`, `image`, `audio`, `video`, `file`"},
      {R"({"text":"x"})", "missing field `type`"},
      {R"({"type":"text","text":"x","lang":"en"})", "unknown field `lang`, expected `text`"},
      {R"({"type":"image","source":{"kind":"url","url":"u"},"x":1})",
       "unknown field `x`, expected one of `source`, `media_type`, `provider_options`"},
      {R"({"type":"image","source":{"kind":"url","url":"u","x":1}})", "unknown field `x`, expected `url`"},
      {R"({"type":"image","source":{"kind":"file_id","id":"f"}})", "missing field `affinity`"},
      {R"({"type":"image","source":{"kind":"url","url":"u"},"media_type":5})",
       "invalid type: integer `5`, expected a string"},
      {R"(["image"])", "invalid length 0, expected struct variant DurableContentBlock::Image with 3 elements"},
      {R"(["text","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"([])", "missing field `type`"},
      {R"("text")", "invalid type: string \"text\", expected internally tagged enum DurableContentBlock"},
      {R"({"type":"image","source":["file_id","f"]})",
       "invalid length 1, expected struct variant DurableSource::FileId with 2 elements"},
      {R"({"type":"image","source":{"kind":"url","url":"u"},"type":"image"})", "duplicate field `type`"},
  };
  // As with content parts, the failing input is streamed with each mismatch.
  for (const auto& c : cases) EXPECT_EQ(read_block(c.text), c.expected) << c.text;

  // An empty blocks list reads and writes back unchanged.
  auto dc = read_durable_content(json::parse_content_text(R"({"blocks":[]})").value()).value();
  EXPECT_TRUE(dc.blocks.empty());
  std::string out;
  write_durable_content_json(dc.blocks, out);
  EXPECT_EQ(out, R"({"blocks":[]})");
  // The positional form of DurableContent has one element, so a two-element array is refused by
  // length.
  EXPECT_EQ(read_durable_content(json::parse_content_text(R"([[],1])").value()).error().message,
            "invalid length 2, expected 1 element in sequence");
}

TEST(DurableContent, CheckReportsTheFirstEmptyMemberInOrder) {
  struct Case { std::string_view text, expected; };
  // Validation checks members in source order and reports only the first empty one. A URL of a
  // single space passes the URL check, so the empty media_type is what gets reported. A text block
  // with empty text, and provider_options given as an empty string, both pass.
  const Case cases[] = {
      {R"({"type":"text","text":""})", "ok"},
      {R"({"type":"image","source":{"kind":"url","url":""},"media_type":""})", "content URL must be a non-empty string"},
      {R"({"type":"image","source":{"kind":"url","url":" "},"media_type":""})",
       "content media_type must be a non-empty string"},
      {R"({"type":"audio","source":{"kind":"base64","data":""}})", "content base64 data must be a non-empty string"},
      {R"({"type":"file","source":{"kind":"file_id","id":"","affinity":{"provider_id":"","endpoint_id":""}}})",
       "content file id must be a non-empty string"},
      {R"({"type":"file","source":{"kind":"file_id","id":"f","affinity":{"provider_id":"","endpoint_id":""}}})",
       "content file affinity provider_id must be a non-empty string"},
      {R"({"type":"file","source":{"kind":"file_id","id":"f","affinity":{"provider_id":"p","endpoint_id":""}}})",
       "content file affinity endpoint_id must be a non-empty string"},
      {R"({"type":"video","source":{"kind":"object","handle":"","owner":"","payload_ref":""}})",
       "content object handle must be a non-empty string"},
      {R"({"type":"video","source":{"kind":"object","handle":"h","owner":"","payload_ref":""}})",
       "content object owner must be a non-empty string"},
      {R"({"type":"video","source":{"kind":"object","handle":"h","owner":"o","payload_ref":""}})",
       "content object payload_ref must be a non-empty string"},
      {R"({"type":"image","source":{"kind":"url","url":"u"},"provider_options":""})", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.text), c.expected) << c.text;
}

TEST(DurableContent, Base64FormIsSyntacticOnly) {
  struct Case { std::string_view data; bool ok; };
  // Accepted forms use the standard alphabet with + and /, a length that is a multiple of four,
  // and at most two = only at the end. Rejected forms include: a length not divisible by four,
  // three or four =, a lone =, = before a data character, a space, the - and _ characters, and a
  // trailing newline.
  const Case cases[] = {
      {"QUJD", true}, {"QQ==", true}, {"QR==", true}, {"QUI=", true}, {"a+/9", true},
      {"QUJ", false}, {"Q===", false}, {"====", false}, {"=", false}, {"QQ=A", false}, {"QU J", false},
      {"QU-_", false}, {"QUJD\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_well_formed_base64(c.data), c.ok) << c.data;
  // For base64 sources, validation also applies the shape check. For a list it reports the first
  // failing block, and the empty text block ahead of it passes.
  DurableContentBlock bad = DurableImageBlock{{DurableBase64Source{"QQ=A"}, std::nullopt, std::nullopt}};
  EXPECT_EQ(validate_durable_content(bad), "content base64 data is not valid base64");
  std::vector<DurableContentBlock> list{DurableTextBlock{""}, bad};
  EXPECT_EQ(validate_durable_content(list), "content base64 data is not valid base64");
}

TEST(DurableContent, ValueFormCarriesTheSameOmissions) {
  auto dc = read_durable_content(
                json::parse_content_text(R"({"blocks":[{"type":"audio","source":{"kind":"url","url":"u"},"media_type":null}]})")
                    .value())
                .value();
  // The value writer sorts members alphabetically and leaves out the null media_type.
  // json::read_value reads that value back to an equal DurableContent, so the omission loses
  // nothing.
  EXPECT_EQ(json::to_compact_json(write_durable_content_value(dc)),
            R"({"blocks":[{"source":{"kind":"url","url":"u"},"type":"audio"}]})");
  EXPECT_EQ(json::read_value<DurableContent>(write_durable_content_value(dc)).value(), dc);
}

}  // namespace
}  // namespace tc::durable_content_test
