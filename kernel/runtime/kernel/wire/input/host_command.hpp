// Host commands: the thirteen control instructions a host_control input carries, their
// records, the reader (object form with the "kind" tag anywhere, or array form with the
// kind first; the kind as a name or as its index) and the canonical writer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "runtime/kernel/wire/effect/cancel.hpp"
#include "runtime/kernel/wire/effect/ids.hpp"
#include "runtime/kernel/wire/input/capability_patch.hpp"
#include "runtime/kernel/wire/input/knowledge.hpp"
#include "runtime/kernel/wire/input/policy_patch.hpp"
#include "runtime/kernel/wire/input/task_update.hpp"
#include "runtime/kernel/wire/input/workflow_plan.hpp"
#include "runtime/kernel/wire/scalar/wire_u64.hpp"
#include "types/agent.hpp"
#include "util/variant_members.hpp"

namespace tc::input {

// Has no members and its spec lists an empty Fields, so the command carries nothing but its kind
// tag, "force_compact" at index 1.
struct ForceCompactCommand {
  friend bool operator==(const ForceCompactCommand&, const ForceCompactCommand&) = default;
};
// Its spec sets no read_with, so the TaskUpdate is read under whatever null word the enclosing
// reader set, which read_host_command makes UnitValue.
struct UpdateTaskCommand {
  TaskUpdate update;
  friend bool operator==(const UpdateTaskCommand&, const UpdateTaskCommand&) = default;
};
// Both members are read through detail::read_null_word_null, so refusals inside the nodes or the
// plan describe JSON null as "null" even within a host command.
struct AppendWorkflowNodesCommand {
  std::vector<WorkflowNode> nodes;
  std::optional<DynamicWorkflowPlan> plan;
  friend bool operator==(const AppendWorkflowNodesCommand&, const AppendWorkflowNodesCommand&) = default;
};
// Inherits every member from DynamicWorkflowReplay; its spec names the eight members through
// pointers into that base, and its kind name is "record_dynamic_workflow_replay" at index 4.
struct DynamicWorkflowReplayCommand : DynamicWorkflowReplay {
  friend bool operator==(const DynamicWorkflowReplayCommand&, const DynamicWorkflowReplayCommand&) = default;
};
// Like ForceCompactCommand, this is an empty record whose only content is its kind tag,
// "complete_dynamic_workflow" at index 5.
struct CompleteDynamicWorkflowCommand {
  friend bool operator==(const CompleteDynamicWorkflowCommand&, const CompleteDynamicWorkflowCommand&) = default;
};
struct ApplyCapabilityPatchCommand {
  CapabilityPatch patch;
  friend bool operator==(const ApplyCapabilityPatchCommand&, const ApplyCapabilityPatchCommand&) = default;
};
struct ApplyKnowledgeMutationCommand {
  KnowledgeMutation mutation;
  friend bool operator==(const ApplyKnowledgeMutationCommand&, const ApplyKnowledgeMutationCommand&) = default;
};
struct SeedKnowledgeCommand {
  std::vector<KnowledgeEntry> entries;
  friend bool operator==(const SeedKnowledgeCommand&, const SeedKnowledgeCommand&) = default;
};
struct ApplySkillActivationCommand {
  std::vector<SkillActivation> activate;
  std::vector<std::string> deactivate;
  friend bool operator==(const ApplySkillActivationCommand&, const ApplySkillActivationCommand&) = default;
};
struct ApplyPolicyPatchCommand {
  // Read and written by the wire u64 decimal helpers named in its spec rather than by the default
  // integer codec; the zero is only the value before reading.
  std::uint64_t expected_revision = 0;
  LivePolicyPatch patch;
  friend bool operator==(const ApplyPolicyPatchCommand&, const ApplyPolicyPatchCommand&) = default;
};
struct UpdateDeadlineCommand {
  // An empty optional is a valid value; both reading and writing go through the optional u64
  // decimal helpers in the spec below.
  std::optional<std::uint64_t> deadline_ms;
  friend bool operator==(const UpdateDeadlineCommand&, const UpdateDeadlineCommand&) = default;
};
struct AdmitMemoryWriteCommand {
  std::string record_id;
  std::string name;
  // Read by the default codec with no custom reader, unlike the 64-bit counts above.
  std::uint32_t content_bytes = 0;
  friend bool operator==(const AdmitMemoryWriteCommand&, const AdmitMemoryWriteCommand&) = default;
};

// Tagged by "kind"; the alternative's index is the kind's index (0 cancel ... 12
// admit_memory_write).
struct HostCommand
    : std::variant<effect::CancelCommand, ForceCompactCommand, UpdateTaskCommand, AppendWorkflowNodesCommand,
                   DynamicWorkflowReplayCommand, CompleteDynamicWorkflowCommand, ApplyCapabilityPatchCommand,
                   ApplyKnowledgeMutationCommand, SeedKnowledgeCommand, ApplySkillActivationCommand,
                   ApplyPolicyPatchCommand, UpdateDeadlineCommand, AdmitMemoryWriteCommand> {
  using variant::variant;
  // Paired with TC_VARIANT_MEMBERS_DEFINE(HostCommand) in host_command.cpp.
  TC_VARIANT_MEMBERS(HostCommand);
};

// The order must match HostCommand's alternatives exactly, because a kind's index is its
// alternative's index; adding a name or an alternative in only one place shifts every later kind.
// There are thirteen entries, one per alternative.
inline constexpr std::array<std::string_view, 13> kHostCommandKindNames = {
    "cancel",          "force_compact",          "update_task",     "append_workflow_nodes",
    "record_dynamic_workflow_replay", "complete_dynamic_workflow", "apply_capability_patch",
    "apply_knowledge_mutation", "seed_knowledge", "apply_skill_activation", "apply_policy_patch",
    "update_deadline", "admit_memory_write"};

// Reads a host command (object or array form). The command's own refusals describe JSON
// null as "unit value"; the records of other formats nested in it keep their own words.
Status<json::Error> read_host_command(json::Source& s, HostCommand& out);
// Wraps the parsed value in a content-family TreeSource and delegates to the source overload,
// which gives the same null-word handling.
json::Read<HostCommand> read_host_command(const json::Json& content);
// The kind: a name (exact match) or an index below 13.
json::Read<std::size_t> read_host_command_kind(const json::Json& kind);
// Maps a bare name to its index by wrapping it as a JSON string and calling identify_variant on
// the same table; unlike read_host_command_kind, it passes false for identify_variant's flag.
json::Read<std::size_t> identify_host_command_kind(std::string_view name);

// The canonical value: "kind" and the record's members, conditional members left out.
json::Json write_host_command(const HostCommand& command);




namespace detail {
// Reads T describing JSON null as "null", whatever the enclosing reader's word.
template <class T>
Status<json::Error> read_null_word_null(json::Source& s, T& out) {
  // Used as the read_with of the members that hold other formats' records (nodes, plan, patch,
  // mutation, entries, activate), so those keep the "null" word inside a host command.
  return json::with_null_word(s, json::NullWord::Null, [&] { return json::Codec<T>::read(s, out); });
}
}  // namespace detail

}  // namespace tc::input

// The specs below give each command's member names in declaration order and say how each member is
// read; CancelCommand's spec lives here although its type comes from the effect layer.
template <>
struct tc::json::RecordSpec<tc::effect::CancelCommand> {
  static constexpr std::string_view name = "CancelCommand";
  // reason and pending_call_ids use the effect layer's own readers, not the null-word wrapper, so
  // they read under the UnitValue word that read_host_command sets.
  static constexpr auto fields = Fields{
      req("reason", &tc::effect::CancelCommand::reason).read_with(tc::effect::read_cancel_reason),
      def("pending_call_ids", &tc::effect::CancelCommand::pending_call_ids).read_with(tc::effect::read_call_id_list)};
};
template <>
struct tc::json::RecordSpec<tc::input::ForceCompactCommand> {
  static constexpr std::string_view name = "ForceCompactCommand";
  static constexpr auto fields = Fields{};
};
template <>
struct tc::json::RecordSpec<tc::input::UpdateTaskCommand> {
  static constexpr std::string_view name = "UpdateTaskCommand";
  static constexpr auto fields = Fields{req("update", &tc::input::UpdateTaskCommand::update)};
};
template <>
struct tc::json::RecordSpec<tc::input::AppendWorkflowNodesCommand> {
  static constexpr std::string_view name = "AppendWorkflowNodesCommand";
  // nodes is req and plan is opt; both wrap their codecs in read_null_word_null.
  static constexpr auto fields = Fields{
      req("nodes", &tc::input::AppendWorkflowNodesCommand::nodes)
          .read_with(tc::input::detail::read_null_word_null<std::vector<tc::WorkflowNode>>),
      opt("plan", &tc::input::AppendWorkflowNodesCommand::plan)
          .read_with(tc::input::detail::read_null_word_null<std::optional<tc::input::DynamicWorkflowPlan>>)};
};
template <>
struct tc::json::RecordSpec<tc::input::DynamicWorkflowReplayCommand> {
  static constexpr std::string_view name = "DynamicWorkflowReplayCommand";
  // Every pointer names a member inherited from DynamicWorkflowReplay; only termination is opt,
  // and none sets a custom reader, so all read under the enclosing word.
  static constexpr auto fields = Fields{req("run_id", &tc::input::DynamicWorkflowReplayCommand::run_id),
                                        req("sequence", &tc::input::DynamicWorkflowReplayCommand::sequence),
                                        req("node_id", &tc::input::DynamicWorkflowReplayCommand::node_id),
                                        req("prompt_fingerprint", &tc::input::DynamicWorkflowReplayCommand::prompt_fingerprint),
                                        req("status", &tc::input::DynamicWorkflowReplayCommand::status),
                                        req("replay", &tc::input::DynamicWorkflowReplayCommand::replay),
                                        req("result_digest", &tc::input::DynamicWorkflowReplayCommand::result_digest),
                                        opt("termination", &tc::input::DynamicWorkflowReplayCommand::termination)};
};
template <>
struct tc::json::RecordSpec<tc::input::CompleteDynamicWorkflowCommand> {
  static constexpr std::string_view name = "CompleteDynamicWorkflowCommand";
  static constexpr auto fields = Fields{};
};
template <>
struct tc::json::RecordSpec<tc::input::ApplyCapabilityPatchCommand> {
  static constexpr std::string_view name = "ApplyCapabilityPatchCommand";
  // The patch is another format's record, so it is read with the "null" word.
  static constexpr auto fields = Fields{
      req("patch", &tc::input::ApplyCapabilityPatchCommand::patch).read_with(tc::input::detail::read_null_word_null<tc::input::CapabilityPatch>)};
};
template <>
struct tc::json::RecordSpec<tc::input::ApplyKnowledgeMutationCommand> {
  static constexpr std::string_view name = "ApplyKnowledgeMutationCommand";
  static constexpr auto fields = Fields{req("mutation", &tc::input::ApplyKnowledgeMutationCommand::mutation)
                                                .read_with(tc::input::detail::read_null_word_null<tc::input::KnowledgeMutation>)};
};
template <>
struct tc::json::RecordSpec<tc::input::SeedKnowledgeCommand> {
  static constexpr std::string_view name = "SeedKnowledgeCommand";
  // entries is def rather than req, and like the other nested-format members it is read with the
  // null-word wrapper.
  static constexpr auto fields = Fields{def("entries", &tc::input::SeedKnowledgeCommand::entries)
                                                .read_with(tc::input::detail::read_null_word_null<std::vector<tc::input::KnowledgeEntry>>)};
};
template <>
struct tc::json::RecordSpec<tc::input::ApplySkillActivationCommand> {
  static constexpr std::string_view name = "ApplySkillActivationCommand";
  // activate gets the null-word wrapper, while deactivate, a plain list of strings, is read by the
  // default codec under the enclosing word.
  static constexpr auto fields = Fields{
      def("activate", &tc::input::ApplySkillActivationCommand::activate)
          .read_with(tc::input::detail::read_null_word_null<std::vector<tc::input::SkillActivation>>),
      def("deactivate", &tc::input::ApplySkillActivationCommand::deactivate)};
};
template <>
struct tc::json::RecordSpec<tc::input::ApplyPolicyPatchCommand> {
  static constexpr std::string_view name = "ApplyPolicyPatchCommand";
  // expected_revision uses the wire u64 decimal helpers for both read and write, as WireEnvelope
  // does for observed_at_ms; patch keeps the "null" word.
  static constexpr auto fields = Fields{
      req("expected_revision", &tc::input::ApplyPolicyPatchCommand::expected_revision)
          .read_with(tc::wire::read_u64_decimal_member)
          .write_with(tc::wire::u64_decimal_value, tc::wire::write_u64_decimal),
      req("patch", &tc::input::ApplyPolicyPatchCommand::patch).read_with(tc::input::detail::read_null_word_null<tc::input::LivePolicyPatch>)};
};
template <>
struct tc::json::RecordSpec<tc::input::UpdateDeadlineCommand> {
  static constexpr std::string_view name = "UpdateDeadlineCommand";
  // The optional decimal helpers handle both the read and the write of deadline_ms.
  static constexpr auto fields = Fields{opt("deadline_ms", &tc::input::UpdateDeadlineCommand::deadline_ms)
                                                .read_with(tc::wire::read_optional_u64_decimal_member)
                                                .write_with(tc::wire::optional_u64_decimal_value,
                                                            tc::wire::write_optional_u64_decimal)};
};
template <>
struct tc::json::RecordSpec<tc::input::AdmitMemoryWriteCommand> {
  static constexpr std::string_view name = "AdmitMemoryWriteCommand";
  // All three members are req and use default codecs; content_bytes is a 32-bit unsigned field.
  static constexpr auto fields = Fields{req("record_id", &tc::input::AdmitMemoryWriteCommand::record_id),
                                        req("name", &tc::input::AdmitMemoryWriteCommand::name),
                                        req("content_bytes", &tc::input::AdmitMemoryWriteCommand::content_bytes)};
};
template <>
struct tc::json::UnionSpec<tc::input::HostCommand> {
  static constexpr std::string_view name = "HostCommand";
  // The in-place reader in kernel_input.cpp static_asserts that this tag is "kind" when it reads a
  // host_control command in place.
  static constexpr std::string_view tag = "kind";
  // Shares the name array with read_host_command_kind and identify_host_command_kind, so the union
  // codec and the standalone kind lookups accept the same names at the same indices.
  static constexpr auto names = tc::input::kHostCommandKindNames;
};
