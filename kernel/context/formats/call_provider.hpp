// The payload of a call_provider effect: the committed context candidate, the rendered
// prompt and the tool schemas offered to the model.
#pragma once

#include <string_view>
#include <vector>

#include "context/formats/candidate.hpp"
#include "context/formats/rendered.hpp"
#include "types/tool_schema.hpp"
#include "util/special_members.hpp"

namespace tc::context {

struct CallProviderEffect {
  ContextCandidate context_candidate;
  RenderedContext context;
  std::vector<ToolSchema> tools;
  TC_COPY_RECORD_MEMBERS(CallProviderEffect);
};

// The payload from JSON text (object or array form); a member "kind" is refused like any
// other unknown member.
json::Read<CallProviderEffect> parse_call_provider_effect(json::TextReader& r);
// The payload from a buffered object whose tag member has been taken out (object form only).
json::Read<CallProviderEffect> read_call_provider_effect(const json::Json& content);
// 0 context_candidate, 1 context, 2 tools; else the unknown-field refusal.
json::Read<std::size_t> identify_call_provider_effect_field(std::string_view name);

// Appends the payload's members to an effect object being written compactly (after its
// "kind"): "context_candidate", "context", and "tools" only when there are tools.
void write_call_provider_effect_json(json::CompactWriter& w, const CallProviderEffect& e);
// Sets the same members into an effect's value object.
void call_provider_effect_to_json(json::Json& obj, const CallProviderEffect& e);

}  // namespace tc::context

namespace tc::json {

template <>
struct RecordSpec<tc::context::CallProviderEffect> {
  using E = tc::context::CallProviderEffect;
  static constexpr std::string_view name = "CallProviderEffect";
  static constexpr auto fields = Fields{req("context_candidate", &E::context_candidate), req("context", &E::context),
                                        def("tools", &E::tools)};
};

}  // namespace tc::json
