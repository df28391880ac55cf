/*
 * Defines the host-command readers and the writer. The source reader runs the HostCommand union
 * codec with the source's null word set to UnitValue. The value reader wraps a parsed JSON value
 * in a content-family TreeSource and hands it to the source reader. Both kind lookups go through
 * identify_variant over kHostCommandKindNames. The macros at the end instantiate the record and
 * union codecs whose specs the header declares.
 */
#include "runtime/kernel/wire/input/host_command.hpp"

#include "json/record_impl.hpp"

namespace tc::input {

TC_VARIANT_MEMBERS_DEFINE(HostCommand)

Status<json::Error> read_host_command(json::Source& s, HostCommand& out) {
  return json::with_null_word(s, json::NullWord::UnitValue, [&] { return json::Codec<HostCommand>::read(s, out); });
}

// Starts from a default HostCommand, which holds the cancel alternative, and lets the source
// reader fill it; TC_TRY returns the reader's error early.
json::Read<HostCommand> read_host_command(const json::Json& content) {
  json::TreeSource src(content, json::Family::Content);
  HostCommand out;
  TC_TRY(read_host_command(src, out));
  return out;
}

json::Read<std::size_t> read_host_command_kind(const json::Json& kind) {
  return json::identify_variant(kind, kHostCommandKindNames, true, json::NullWord::UnitValue);
}

json::Read<std::size_t> identify_host_command_kind(std::string_view name) {
  return json::identify_variant(json::Json(name), kHostCommandKindNames, false, json::NullWord::UnitValue);
}

json::Json write_host_command(const HostCommand& command) { return json::to_value(command); }

}  // namespace tc::input

// CancelCommand's codec is instantiated here as well, because its RecordSpec is declared in this
// file's header even though the type belongs to the effect layer.
TC_JSON_RECORD_CODEC(tc::effect::CancelCommand)
TC_JSON_RECORD_CODEC(tc::input::ForceCompactCommand)
TC_JSON_RECORD_CODEC(tc::input::UpdateTaskCommand)
TC_JSON_RECORD_CODEC(tc::input::AppendWorkflowNodesCommand)
TC_JSON_RECORD_CODEC(tc::input::DynamicWorkflowReplayCommand)
TC_JSON_RECORD_CODEC(tc::input::CompleteDynamicWorkflowCommand)
TC_JSON_RECORD_CODEC(tc::input::ApplyCapabilityPatchCommand)
TC_JSON_RECORD_CODEC(tc::input::ApplyKnowledgeMutationCommand)
TC_JSON_RECORD_CODEC(tc::input::SeedKnowledgeCommand)
TC_JSON_RECORD_CODEC(tc::input::ApplySkillActivationCommand)
TC_JSON_RECORD_CODEC(tc::input::ApplyPolicyPatchCommand)
TC_JSON_RECORD_CODEC(tc::input::UpdateDeadlineCommand)
TC_JSON_RECORD_CODEC(tc::input::AdmitMemoryWriteCommand)
TC_JSON_UNION_CODEC(tc::input::HostCommand)
