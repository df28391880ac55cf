// The rendered context of one provider call (stable and knowledge system texts, the turns,
// an optional state turn and frozen-prefix length), its value writer and its two readers,
// and the text readers of the provider-facing records it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/formats/common.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "types/message.hpp"
#include "types/tool_schema.hpp"
#include "util/special_members.hpp"

namespace tc::context {

struct RenderedContext {
  std::string system_stable;
  std::string system_knowledge;
  std::vector<ProviderMessage> turns;
  std::optional<ProviderMessage> state_turn;
  std::optional<std::uint32_t> frozen_prefix_len;
  TC_COPY_RECORD_MEMBERS(RenderedContext);
};

// The value form: each member only when it holds something (the empty rendered context
// is {}).
json::Json rendered_context_to_json(const RenderedContext& c);
// The compact text form, members in declaration order with the same omissions.
void write_rendered_context_json(json::CompactWriter& w, const RenderedContext& c);

json::Read<RenderedContext> read_rendered_context(const json::Json& content);
json::Read<RenderedContext> parse_rendered_context(json::TextReader& r);

// The member's index 0..4 in declaration order, or the unknown-field refusal.
json::Read<std::size_t> identify_rendered_context_field(std::string_view name);

// Text readers of the provider-facing records, at the reader's position.
json::Read<ProviderMessage> parse_provider_message(json::TextReader& r);
json::Read<std::vector<ToolCall>> parse_tool_calls(json::TextReader& r);
json::Read<std::vector<ToolSchema>> parse_tool_schemas(json::TextReader& r);
json::Read<MessageRole> read_message_role_json(json::TextReader& r);
json::Read<wire::CallId> read_call_id_json(json::TextReader& r);
// A free JSON value held to the payload bounds (the value itself at depth 1).
json::Read<json::Json> read_bounded_payload_json(json::TextReader& r);

}  // namespace tc::context

namespace tc::json {

template <>
struct RecordSpec<tc::context::RenderedContext> {
  using R = tc::context::RenderedContext;
  static constexpr std::string_view name = "RenderedContext";
  static constexpr auto fields =
      Fields{def("system_stable", &R::system_stable), def("system_knowledge", &R::system_knowledge),
             def("turns", &R::turns), opt("state_turn", &R::state_turn),
             opt("frozen_prefix_len", &R::frozen_prefix_len)};
};

}  // namespace tc::json
