#include "context/utility.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <set>

#include "util/invariant.hpp"

namespace tc::context {

std::vector<TurnUnit> segment_turn_units(const std::vector<ContextMessage>& messages) {
  std::vector<TurnUnit> units;
  std::size_t start = 0;
  std::set<std::string, std::less<>> open;
  bool seen_assistant = false, had_tool_calls = false, final_seen = false;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const ContextMessage& msg = messages[i];
    const MessageRole r = msg.role;
    const bool none_open = open.empty();
    const bool final_answer =
        had_tool_calls && !final_seen && none_open && r == MessageRole::Assistant && msg.tool_calls.empty();
    bool split = false;
    if (i > start) {
      if ((r == MessageRole::Tool || r == MessageRole::User) && none_open) {
        split = true;
      } else if (r == MessageRole::Assistant && none_open && seen_assistant && !final_answer) {
        split = true;
      } else if (final_answer) {
        final_seen = true;
      }
    }
    if (split) {
      units.push_back({start, i});
      start = i;
      seen_assistant = had_tool_calls = final_seen = false;
    }
    for (const CoreToolCall& call : msg.tool_calls) open.insert(call.id);
    if (!msg.tool_calls.empty()) had_tool_calls = true;
    if (const auto* parts = std::get_if<std::vector<ContentPart>>(&msg.content)) {
      for (const ContentPart& part : *parts) {
        if (const auto* tr = std::get_if<ToolResultPart>(&part)) {
          auto it = open.find(tr->call_id);
          if (it != open.end()) open.erase(it);
        }
      }
    }
    if (r == MessageRole::Assistant) seen_assistant = true;
  }
  if (start < messages.size()) units.push_back({start, messages.size()});
  return units;
}

namespace {

// The root-locale case map, opened once; lower-casing only reads it.
const UCaseMap* root_case_map() {
  static const UCaseMap* const map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &status);
    TC_INVARIANT(U_SUCCESS(status), "the root case map opens");
    return m;
  }();
  return map;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  if (text.empty()) return {};
  // ASCII needs no case map.
  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out(text);
  if (ascii) {
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  const UCaseMap* map = root_case_map();
  UErrorCode status = U_ZERO_ERROR;
  out.resize(text.size() * 3 + 16);
  status = U_ZERO_ERROR;
  int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                   static_cast<int32_t>(text.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(n));
    status = U_ZERO_ERROR;
    n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                             static_cast<int32_t>(text.size()), &status);
  }
  TC_INVARIANT(U_SUCCESS(status), "lower-casing a UTF-8 text succeeds");
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool is_cjk_ideograph(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x3134F);
}

bool is_unicode_alnum(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace tc::context
