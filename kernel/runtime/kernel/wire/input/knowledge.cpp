/*
 * Gives the knowledge entry, knowledge mutation and skill activation records named readers and
 * writers. Each function forwards to json::Codec or json::to_value for its type. The field rules
 * for each type come from the RecordSpec specializations in the header.
 */
#include "runtime/kernel/wire/input/knowledge.hpp"

#include "json/record_impl.hpp"
#include "json/record_fields.hpp"

namespace tc::input {

Status<json::Error> read_skill_activation(json::Source& s, std::vector<SkillActivation>& out) {
  return json::Codec<std::vector<SkillActivation>>::read(s, out);
}

Status<json::Error> read_knowledge_entry(json::Source& s, std::vector<KnowledgeEntry>& out) {
  return json::Codec<std::vector<KnowledgeEntry>>::read(s, out);
}

Status<json::Error> read_knowledge_mutation(json::Source& s, KnowledgeMutation& out) {
  return json::Codec<KnowledgeMutation>::read(s, out);
}

json::Read<std::size_t> identify_skill_activation_field_bytes(std::string_view name) {
  return json::identify_record_field<SkillActivation>(name);
}

void write_knowledge_entry_list_field(json::Json& obj, std::string name, const std::vector<KnowledgeEntry>& entries) {
  obj.set(std::move(name), json::to_value(entries));
}

json::Json write_skill_activation(const SkillActivation& a) { return json::to_value(a); }

json::Json write_knowledge_mutation(const KnowledgeMutation& m) { return json::to_value(m); }

}  // namespace tc::input

// The codecs that the forwarding functions above call are instantiated here, one per record.
TC_JSON_RECORD_CODEC(tc::input::SkillActivation)
TC_JSON_RECORD_CODEC(tc::input::KnowledgeEntry)
TC_JSON_RECORD_CODEC(tc::input::KnowledgeMutation)
