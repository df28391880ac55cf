// Skill leases (activate, unload, expire), the builtin tools offered to the model beside
// the tool catalogue, and the recent-action notes of a model turn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/manager.hpp"
#include "types/tool_schema.hpp"

namespace tc::context {

// The skill of that name in the operation's skill catalogue, or nullptr.
const config::SkillMetadata* find_declared_skill(const ContextManager& m, std::string_view name);

// Sets (or replaces) the lease of a skill; nothing else changes.
void activate_skill_lease(ContextManager& m, std::string name, std::optional<std::uint32_t> lease_until_turn);

// Removes the skill and marks its knowledge entry "skill:{name}" for the next boundary
// (dropping a pending replacement); an unknown skill is left alone.
void unload_skill(ContextManager& m, std::string_view name);

// Unloads, in name order, every skill whose lease is at most `turn`, each with its own
// generation step and "[SKILL] lease expired: …" notice.
void expire_skill_leases(ContextManager& m, std::uint32_t turn);

// The builtin tools the manager's switches, skill catalogue and handles call for, in
// ascending name order.
std::vector<ToolSchema> builtin_tool_schemas(const ContextManager& m);

// The "<available_skills>" text of a skill catalogue (entries sorted by name).
std::string skill_catalog_text(const std::vector<config::SkillMetadata>& catalog);

// Raises the generation and adds one recent action for the non-builtin calls of a model
// turn ("name(args)" or "name", joined with ", "); at most 6 recent actions are kept.
void note_tool_calls(ContextManager& m, const std::vector<std::pair<std::string, std::string>>& calls);

bool is_builtin_tool_name(std::string_view name);

}  // namespace tc::context
