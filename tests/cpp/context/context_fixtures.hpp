// Small builders of context messages and managers shared by the context engine tests.
#pragma once

#include <string>
#include <vector>

#include "context/manager.hpp"
#include "context/token_counter.hpp"

namespace tc::context::testing {

// The process's token counter, through the interface the engine takes.
inline const TokenCounting& counter() { return *process_token_counter(); }

// The window becomes max_context_tokens. Tests pass 0 or 1000 where they need small caps and
// budgets, and 10000 for the knowledge budget.
inline ContextManager fresh_manager(std::uint32_t window = 100000) {
  ContextManagerSettings settings;
  settings.max_context_tokens = window;
  // The manager gets the same process counter that counter() returns, so token counts taken in
  // tests agree with the engine's own.
  return make_context_manager(settings, process_token_counter());
}

inline ContextMessage text_message(MessageRole role, std::string text) {
  return ContextMessage{role, Content(std::move(text)), {}};
}
inline ContextMessage user(std::string text) { return text_message(MessageRole::User, std::move(text)); }

inline ContextMessage assistant_calling(std::string text, std::vector<std::string> call_ids) {
  ContextMessage m = text_message(MessageRole::Assistant, std::move(text));
  // Each call gets the tool name "run" and an empty JSON object as arguments; tests that need a
  // different name overwrite it afterwards.
  for (auto& id : call_ids) m.tool_calls.push_back(CoreToolCall{std::move(id), "run", json::Json::object()});
  return m;
}

inline ContextMessage tool_result(std::string call_id, std::string output, bool is_error = false) {
  // The output is wrapped as a single part inside a parts list, not as plain text, so these
  // messages take the parts path in compaction.
  return ContextMessage{MessageRole::Tool,
                        Content(std::vector<ContentPart>{ToolResultPart{std::move(call_id), std::move(output), is_error,
                                                                        std::nullopt}}),
                        {}};
}

inline KnowledgeSlot unkeyed_knowledge(std::string text, std::uint32_t tokens) {
  KnowledgeSlot slot;
  slot.message = text_message(MessageRole::System, std::move(text));
  // The token figure is set directly rather than counted from the text, so tests choose exact
  // budgets.
  slot.plain.tokens = tokens;
  return slot;
}

}  // namespace tc::context::testing
