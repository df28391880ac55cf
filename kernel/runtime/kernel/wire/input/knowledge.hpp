// Knowledge entries, knowledge mutations and skill activations: what the host hands the
// kernel for its context and its skills, in host commands and in the initial context.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace tc::input {

struct SkillActivation {
  std::string name;
  std::optional<std::uint32_t> lease_turns;
  friend bool operator==(const SkillActivation&, const SkillActivation&) = default;
};

struct KnowledgeEntry {
  std::string content;
  std::optional<std::string> key;
  std::optional<std::uint32_t> tokens;
  bool pinned = false;
  friend bool operator==(const KnowledgeEntry&, const KnowledgeEntry&) = default;
};

struct KnowledgeMutation {
  std::vector<KnowledgeEntry> upsert;
  std::vector<std::string> remove;
  friend bool operator==(const KnowledgeMutation&, const KnowledgeMutation&) = default;
};

// Readers over a source (buffered content for inputs). The list readers require a JSON
// array ("a sequence") whose elements are records in object or array form.
Status<json::Error> read_skill_activation(json::Source& s, std::vector<SkillActivation>& out);
Status<json::Error> read_knowledge_entry(json::Source& s, std::vector<KnowledgeEntry>& out);
Status<json::Error> read_knowledge_mutation(json::Source& s, KnowledgeMutation& out);

// Maps "name" / "lease_turns" to 0 / 1; the syscall request activate_skill shares it.
json::Read<std::size_t> identify_skill_activation_field_bytes(std::string_view name);

// Inserts `name` with an array of entry objects: "content" always, "key" and "tokens" when
// present, "pinned" only when true. The array is written even when empty.
void write_knowledge_entry_list_field(json::Json& obj, std::string name, const std::vector<KnowledgeEntry>& entries);
// {"name", "lease_turns" when present}.
json::Json write_skill_activation(const SkillActivation& a);
// {"upsert" when not empty, "remove" when not empty}; an empty mutation is {}.
json::Json write_knowledge_mutation(const KnowledgeMutation& m);

}  // namespace tc::input

template <>
struct tc::json::RecordSpec<tc::input::SkillActivation> {
  static constexpr std::string_view name = "SkillActivation";
  static constexpr auto fields =
      Fields{req("name", &tc::input::SkillActivation::name), opt("lease_turns", &tc::input::SkillActivation::lease_turns)};
};
template <>
struct tc::json::RecordSpec<tc::input::KnowledgeEntry> {
  static constexpr std::string_view name = "KnowledgeEntry";
  static constexpr auto fields = Fields{req("content", &tc::input::KnowledgeEntry::content), opt("key", &tc::input::KnowledgeEntry::key),
                                        opt("tokens", &tc::input::KnowledgeEntry::tokens), def("pinned", &tc::input::KnowledgeEntry::pinned)};
};
template <>
struct tc::json::RecordSpec<tc::input::KnowledgeMutation> {
  static constexpr std::string_view name = "KnowledgeMutation";
  static constexpr auto fields =
      Fields{def("upsert", &tc::input::KnowledgeMutation::upsert), def("remove", &tc::input::KnowledgeMutation::remove)};
};
