// Member writers of the call_provider payload's context candidate and rendered context,
// shared with the context dispatch preparation (canonical value form) and the compact text
// of effects. Each writes the member exactly as the record's declaration does.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "context/formats/candidate.hpp"
#include "context/formats/rendered.hpp"
#include "context/formats/selection.hpp"
#include "context/formats/state.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "types/tool_schema.hpp"

namespace tc::effect {

// Inserts "state" with the context state object (every member written).
void write_context_state_field(json::Json& obj, const context::ContextState& state);
// Inserts `key` with the array of entry refs (written even when empty).
void write_context_entry_refs_field(json::Json& obj, std::string key, const std::vector<context::ContextEntryRef>& refs);
// Inserts `key` with the array of digest strings in list order.
void write_fingerprint_list_field(json::Json& obj, std::string key, const std::vector<wire::ContentDigest>& list);
// Inserts "selections" with the array of selections (written even when empty).
void write_context_selections_field(json::Json& obj, const std::vector<context::ContextSelection>& selections);
// Inserts "cache_prefix" with the boundary object, or null when there is none.
void write_cache_prefix_field(json::Json& obj, const std::optional<context::CachePrefixBoundary>& boundary);

// Compact text: append "context" with the rendered context, and "tools" with the schemas.
void write_provider_context_json(json::CompactWriter& w, const context::RenderedContext& rendered);
void write_tool_schemas_json(json::CompactWriter& w, const std::vector<ToolSchema>& tools);

}  // namespace tc::effect
