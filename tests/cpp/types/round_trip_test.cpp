// Written forms read back to the values that were written, for generated messages.
#include <gtest/gtest.h>

#include <random>

#include "json/reader.hpp"
#include "types/core_message.hpp"
#include "types/message.hpp"

namespace tc::types_round_trip_test {
namespace {

// Builds random messages from the fixed seed 12345, so every run draws the same sequence and a
// failure repeats.
struct Gen {
  std::mt19937 rng{12345};
  // Uniform over 0 to n - 1. n must be at least 1, since n - 1 on zero wraps around.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
  bool coin() { return below(2) == 0; }
  std::string text() {
    static const std::string_view pieces[] = {"", "a", "\"", "\\", "\n", "\x01", "\xC3\xA9", "\xF0\x9F\x98\x80", " "};
    std::string s;
    // Joins zero to three pieces, so empty strings, quotes, backslashes, control bytes and
    // multibyte sequences all reach the writers and readers.
    for (std::size_t n = below(4); n > 0; --n) s += pieces[below(std::size(pieces))];
    return s;
  }
  json::Json value(int depth = 0) {
    // Past depth 2 only cases 0 to 3, the scalars, can be drawn, so nesting stops there. Integers
    // stay below 1000.
    switch (depth > 2 ? below(4) : below(6)) {
      case 0: return json::Json();
      case 1: return json::Json(coin());
      case 2: return json::Json::u64(below(1000));
      case 3: return json::Json(text());
      case 4: {
        json::Json a = json::Json::array();
        for (std::size_t n = below(3); n > 0; --n) a.push(value(depth + 1));
        return a;
      }
      default: {
        json::Json o = json::Json::object();
        for (std::size_t n = below(3); n > 0; --n) o.set(text(), value(depth + 1));
        return o;
      }
    }
  }
  DurableSource source() {
    switch (below(4)) {
      case 0: return DurableUrlSource{text()};
      case 1: return DurableBase64Source{text()};
      case 2: return DurableFileIdSource{text(), {text(), text()}};
      default: return DurableObjectSource{text(), text(), text()};
    }
  }
  DurableContentBlock block() {
    DurableMedia m{source(), coin() ? std::optional<std::string>(text()) : std::nullopt,
                   coin() ? std::optional<json::Json>(value()) : std::nullopt};
    // A generated null provider_options is cleared, so any present option holds a non-null value.
    if (m.provider_options && m.provider_options->is_null()) m.provider_options.reset();
    switch (below(5)) {
      case 0: return DurableTextBlock{text()};
      case 1: return DurableImageBlock{m};
      case 2: return DurableAudioBlock{m};
      case 3: return DurableVideoBlock{m};
      default: return DurableFileBlock{m};
    }
  }
  ContentPart part() {
    auto opt = [&] { return coin() ? std::optional<std::string>(text()) : std::nullopt; };
    switch (below(4)) {
      case 0: return TextPart{text()};
      case 1: return ImagePart{source(), opt(), opt()};
      case 2: return AudioPart{source(), text()};
      default: {
        // durable_content starts absent and is filled half the time with zero to two blocks, so an
        // empty block list is a possible draw.
        ToolResultPart t{text(), text(), coin(), std::nullopt};
        if (coin()) {
          t.durable_content.emplace();
          for (std::size_t n = below(3); n > 0; --n) t.durable_content->blocks.push_back(block());
        }
        return t;
      }
    }
  }
  CoreMessage core() {
    CoreMessage m;
    // Draws one of the first four MessageRole values.
    m.role = static_cast<MessageRole>(below(4));
    if (coin()) {
      m.content = text();
    } else {
      std::vector<ContentPart> parts;
      for (std::size_t n = below(3); n > 0; --n) parts.push_back(part());
      m.content = std::move(parts);
    }
    for (std::size_t n = below(3); n > 0; --n) m.tool_calls.push_back({text(), text(), value()});
    return m;
  }
  ProviderMessage provider() {
    ProviderMessage m;
    m.role = static_cast<MessageRole>(below(4));
    m.content = text();
    for (std::size_t n = below(3); n > 0; --n)
      m.tool_calls.push_back({wire::make_call_id("c" + std::to_string(below(100))).value(), text(), value()});
    if (coin()) m.tool_call_id = wire::make_call_id("t1").value();
    m.is_error = coin();
    // tokens, when present, is 0 to 4.
    if (coin()) m.tokens = static_cast<std::uint32_t>(below(5));
    return m;
  }
};

TEST(RoundTrip, CoreMessagesReadBackFromBothWrittenForms) {
  Gen g;
  // Each of 300 messages is written to text and read back from the parsed text, then written to a
  // JSON value and read back from that. Both reads must equal the original. ASSERT ends the loop
  // at the first failed read, printing the text and the error.
  for (int i = 0; i < 300; ++i) {
    const CoreMessage m = g.core();
    json::CompactWriter w;
    write_core_message_json(w, m);
    const std::string text = w.take();
    auto from_text = read_core_message(json::parse_content_text(text).value());
    ASSERT_TRUE(from_text.ok()) << text << " : " << from_text.error().to_string();
    EXPECT_EQ(*from_text, m) << text;
    // The value reader returns an optional inside the result, hence the double dereference.
    auto from_value = read_optional_core_message_value(write_core_message_value(m));
    ASSERT_TRUE(from_value.ok()) << text;
    EXPECT_EQ(**from_value, m) << text;
  }
}

TEST(RoundTrip, ProviderMessagesReadBackFromBothWrittenForms) {
  Gen g;
  for (int i = 0; i < 300; ++i) {
    const ProviderMessage m = g.provider();
    json::CompactWriter w;
    write_provider_message_json(w, m);
    const std::string text = w.take();
    auto from_text = read_provider_message(json::parse_content_text(text).value());
    ASSERT_TRUE(from_text.ok()) << text << " : " << from_text.error().to_string();
    EXPECT_EQ(*from_text, m) << text;
    // The same reader takes both the parsed text and the written value.
    auto from_value = read_provider_message(write_provider_message(m));
    ASSERT_TRUE(from_value.ok()) << text;
    EXPECT_EQ(*from_value, m) << text;
  }
}

}  // namespace
}  // namespace tc::types_round_trip_test
