// Effect outcomes: the host's answer to one published effect, either a success whose kind
// answers the effect's kind or a host effect failure, with the success payloads of every
// kind, their readers (buffered content) and the canonical value writer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "runtime/kernel/wire/effect/memory.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "runtime/kernel/wire/scalar/ppm.hpp"
#include "runtime/kernel/wire/scalar/wire_u64.hpp"
#include "types/message.hpp"
#include "types/tool_result.hpp"
#include "util/variant_members.hpp"

namespace tc::effect {

// ---------------------------------------------------------------------------------------
// Host effect failure

enum class HostEffectFailureKind : std::uint8_t {
  // Explicit values 0 to 5 are positions in kHostEffectFailureKindNames, and the name and identify
  // functions cast between them, so adding or reordering a kind means changing both in step.
  TransportExhausted = 0,
  ProtocolError = 1,
  StorageUnavailable = 2,
  PermissionDenied = 3,
  ResourceExhausted = 4,
  // Also the default kind of HostEffectFailure and TaskLaunchFailure when built without one.
  Unknown = 5,
};
// The wire words of the failure kinds; EnumSpec<HostEffectFailureKind> reuses this array, so the
// JSON enum codec and the name functions share one table of six entries.
inline constexpr std::array<std::string_view, 6> kHostEffectFailureKindNames = {
    "transport_exhausted", "protocol_error", "storage_unavailable", "permission_denied", "resource_exhausted", "unknown"};
std::string_view host_effect_failure_kind_name(HostEffectFailureKind k);
json::Read<HostEffectFailureKind> identify_host_effect_failure_kind(std::string_view name);
json::Read<HostEffectFailureKind> identify_host_effect_failure_kind_bytes(std::string_view name_bytes);

struct HostEffectFailure {
  // The default only matters for values built in code: "kind" is required on read, so a read
  // failure always carries the kind from the JSON.
  HostEffectFailureKind kind = HostEffectFailureKind::Unknown;
  std::string message;             // absent reads as empty; left out when empty
  std::optional<bool> retryable;   // absent or null: not given
  friend bool operator==(const HostEffectFailure&, const HostEffectFailure&) = default;
};

// Why one task launch (or preemption) failed: no `retryable`.
struct TaskLaunchFailure {
  // Same kind words and default as HostEffectFailure; only kind is required on read.
  HostEffectFailureKind kind = HostEffectFailureKind::Unknown;
  // Read and written with def, so an absent message reads as empty and an empty one is left out of
  // the written "failure" object.
  std::string message;
  friend bool operator==(const TaskLaunchFailure&, const TaskLaunchFailure&) = default;
};

json::Read<HostEffectFailure> read_host_effect_failure(const json::Json& content);
json::Read<HostEffectFailureKind> read_host_effect_failure_kind(const json::Json& content);
json::Read<TaskLaunchFailure> read_task_launch_failure(const json::Json& content);
// Puts "kind" with the failure kind's word.
void write_host_effect_failure(json::Json& obj, HostEffectFailureKind kind);
// Puts "failure": {"kind", "message" only when not empty}.
void write_failure_field(json::Json& obj, const TaskLaunchFailure& failure);

// ---------------------------------------------------------------------------------------
// Success payloads

enum class ProviderStopReason : std::uint8_t { EndTurn, ToolUse, MaxTokens, StopSequence, ContentFilter, Other };
// Positions match ProviderStopReason's enumerators, so "end_turn" reads as EndTurn and "other" as
// Other; the array size must stay equal to the enumerator count.
inline constexpr std::array<std::string_view, 6> kProviderStopReasonNames = {
    "end_turn", "tool_use", "max_tokens", "stop_sequence", "content_filter", "other"};

struct ProviderCompleted {
  // The only required member of a completed provider outcome.
  ProviderMessage message;
  // The token counts and stop reason are optional, so a completed outcome may carry none of them
  // and still read.
  std::optional<std::uint32_t> observed_input_tokens;
  std::optional<std::uint32_t> observed_output_tokens;
  std::optional<ProviderStopReason> stop_reason;
  friend bool operator==(const ProviderCompleted&, const ProviderCompleted&) = default;
};
struct ProviderContextOverflow {
  // A context overflow carries no message, only the optional count of input tokens observed.
  std::optional<std::uint32_t> observed_input_tokens;
  friend bool operator==(const ProviderContextOverflow&, const ProviderContextOverflow&) = default;
};
// Tag "kind": completed, context_overflow.
struct ProviderOutcome : std::variant<ProviderCompleted, ProviderContextOverflow> {
  using variant::variant;
  TC_VARIANT_MEMBERS(ProviderOutcome);
};
struct ProviderSuccess {
  // The outcome sits under "outcome", so the "kind" tagged object is nested one level inside the
  // success payload.
  ProviderOutcome outcome;
  friend bool operator==(const ProviderSuccess&, const ProviderSuccess&) = default;
};
json::Read<ProviderOutcome> read_provider_outcome(const json::Json& content);
json::Read<ProviderStopReason> read_stop_reason(const json::Json& content);

struct ApprovalSuccess {
  // Both lists use def in the spec, so either may be absent on read and then reads as empty.
  std::vector<wire::CallId> approved_call_ids;
  std::vector<wire::CallId> denied_call_ids;
  friend bool operator==(const ApprovalSuccess&, const ApprovalSuccess&) = default;
};

// No fields: as a union alternative it carries only its "status" tag.
struct TaskLaunchStarted {
  friend bool operator==(const TaskLaunchStarted&, const TaskLaunchStarted&) = default;
};
struct TaskLaunchFailed {
  // Required, so a failed launch without a "failure" object does not read.
  TaskLaunchFailure failure;
  friend bool operator==(const TaskLaunchFailed&, const TaskLaunchFailed&) = default;
};
// Tag "status": started, failed.
struct TaskLaunchStatus : std::variant<TaskLaunchStarted, TaskLaunchFailed> {
  using variant::variant;
  TC_VARIANT_MEMBERS(TaskLaunchStatus);
};
struct TaskLaunchOutcome {
  // One entry per launch attempt: the task and attempt ids plus the launch status.
  wire::TaskId task_id;
  wire::AttemptId attempt_id;
  // Named "outcome" on the wire although its type is the status union tagged by "status".
  TaskLaunchStatus outcome;
  friend bool operator==(const TaskLaunchOutcome&, const TaskLaunchOutcome&) = default;
};
struct TasksSpawnedSuccess {
  // Required, so even a spawn with no attempts must send the list, as [].
  std::vector<TaskLaunchOutcome> attempts;
  friend bool operator==(const TasksSpawnedSuccess&, const TasksSpawnedSuccess&) = default;
};
json::Read<std::vector<TaskLaunchOutcome>> read_task_launch_outcomes(const json::Json& content);
json::Read<TaskLaunchStatus> read_task_launch_status(const json::Json& content);

// Preempted and already_finished are empty alternatives, told apart only by their "status" word.
struct TaskPreempted {
  friend bool operator==(const TaskPreempted&, const TaskPreempted&) = default;
};
struct TaskAlreadyFinished {
  friend bool operator==(const TaskAlreadyFinished&, const TaskAlreadyFinished&) = default;
};
struct TaskPreemptFailed {
  // Reuses TaskLaunchFailure, so a failed preemption has kind and message but no retryable.
  TaskLaunchFailure failure;
  friend bool operator==(const TaskPreemptFailed&, const TaskPreemptFailed&) = default;
};
// Tag "status": preempted, already_finished, failed. Read from an object only.
struct TaskPreemptStatus : std::variant<TaskPreempted, TaskAlreadyFinished, TaskPreemptFailed> {
  using variant::variant;
  TC_VARIANT_MEMBERS(TaskPreemptStatus);
};
struct TaskPreemptOutcome {
  wire::TaskId task_id;
  wire::AttemptId attempt_id;
  // Read through read_task_preempt_status_member (see the spec below), so a non-object value here
  // is an error before any tag is looked at.
  TaskPreemptStatus outcome;
  friend bool operator==(const TaskPreemptOutcome&, const TaskPreemptOutcome&) = default;
};
struct TasksPreemptedSuccess {
  // Required like TasksSpawnedSuccess::attempts; an empty preemption still sends [].
  std::vector<TaskPreemptOutcome> attempts;
  friend bool operator==(const TasksPreemptedSuccess&, const TasksPreemptedSuccess&) = default;
};

// What the host returns after archiving a page-out: the handle, where the body is stored, its
// digest and its original size, all required on read.
struct ArchiveReceipt {
  wire::HandleId handle_id;
  wire::PayloadRef payload_ref;
  wire::Digest digest;
  wire::WireU64 original_size;
  friend bool operator==(const ArchiveReceipt&, const ArchiveReceipt&) = default;
};
struct PageOutArchivedSuccess {
  // Nested under "receipt" in the page_out_archived success.
  ArchiveReceipt receipt;
  friend bool operator==(const PageOutArchivedSuccess&, const PageOutArchivedSuccess&) = default;
};
// A body handed back inline with the digest and original size that describe it; all three members
// are required.
struct InlinePayload {
  std::string content;
  wire::Digest digest;
  wire::WireU64 original_size;
  friend bool operator==(const InlinePayload&, const InlinePayload&) = default;
};
struct PayloadLoadedSuccess {
  // The handle named in the load request, echoed back next to the inline body.
  wire::HandleId handle_id;
  InlinePayload payload;
  friend bool operator==(const PayloadLoadedSuccess&, const PayloadLoadedSuccess&) = default;
};

// Result of checking one milestone phase; milestone_unmet_reason turns failed_criteria, or notes
// when that list is empty, into reason text.
struct MilestoneCheckResult {
  // phase_id and passed are the only required members; the rest may be absent.
  std::string phase_id;
  bool passed = false;
  // Uses def: absent reads as an empty list and an empty list is left out when written.
  std::vector<std::string> failed_criteria;
  // Optional with its own writer pair (score_value, write_score) in the spec, so the written form
  // of a score comes from those functions rather than the default codec.
  std::optional<wire::ObservationFloat> score;
  // Uses def like failed_criteria: absent reads as empty, empty is left out.
  std::string notes;
  friend bool operator==(const MilestoneCheckResult&, const MilestoneCheckResult&) = default;
};
struct MilestoneEvaluatedSuccess {
  // Nested under "result" inside the milestone_evaluated success.
  MilestoneCheckResult result;
  friend bool operator==(const MilestoneEvaluatedSuccess&, const MilestoneEvaluatedSuccess&) = default;
};

// ---------------------------------------------------------------------------------------
// The outcome frame

// Tag "kind"; position k answers the effect kind at position k.
struct EffectSuccess
    : std::variant<ProviderSuccess, ToolsSuccess, ApprovalSuccess, TasksSpawnedSuccess, TasksPreemptedSuccess,
                   MemoryPersistedSuccess, MemoryQueriedSuccess, PageOutArchivedSuccess, PayloadLoadedSuccess,
                   MilestoneEvaluatedSuccess> {
  using variant::variant;
  TC_VARIANT_MEMBERS(EffectSuccess);
};
// Must list names in the same order as EffectSuccess's alternatives: effect_success_name indexes
// it by s.index() and UnionSpec<EffectSuccess> reuses it for the tag words.
inline constexpr std::array<std::string_view, 10> kEffectSuccessNames = {
    "provider", "tools", "approval", "tasks_spawned", "tasks_preempted",
    "memory_persisted", "memory_queried", "page_out_archived", "payload_loaded", "milestone_evaluated"};
std::string_view effect_success_name(const EffectSuccess& s);

struct EffectSucceeded {
  // The success is nested under "result" and carries its own "kind" tag.
  EffectSuccess result;
  friend bool operator==(const EffectSucceeded&, const EffectSucceeded&) = default;
};
struct EffectFailed {
  // The failed branch carries the full HostEffectFailure, with retryable, under "failure".
  HostEffectFailure failure;
  friend bool operator==(const EffectFailed&, const EffectFailed&) = default;
};
// Tag "status": succeeded, failed.
struct EffectOutcome : std::variant<EffectSucceeded, EffectFailed> {
  using variant::variant;
  TC_VARIANT_MEMBERS(EffectOutcome);
};

// Readers over buffered content.
json::Read<EffectOutcome> read_effect_outcome(const json::Json& content);
json::Read<EffectSuccess> read_effect_success(const json::Json& content);

// Canonical value writers: tag first, members with their omissions (keys sorted).
json::Json write_effect_outcome(const EffectOutcome& outcome);
json::Json write_effect_success(const EffectSuccess& success);

}  // namespace tc::effect

namespace tc::json {

template <>
struct EnumSpec<effect::HostEffectFailureKind> {
  // Reuses the name table from the effect namespace, so a kind word cannot differ between the
  // codec and host_effect_failure_kind_name.
  static constexpr std::array<std::string_view, 6> names = effect::kHostEffectFailureKindNames;
};
template <>
struct EnumSpec<effect::ProviderStopReason> {
  // Reuses kProviderStopReasonNames, so stop_reason reads and writes the same six words.
  static constexpr std::array<std::string_view, 6> names = effect::kProviderStopReasonNames;
};

template <>
struct RecordSpec<effect::HostEffectFailure> {
  static constexpr std::string_view name = "HostEffectFailure";
  // Only "kind" must be present; message defaults to empty and retryable stays unset when absent
  // or null.
  static constexpr auto fields = Fields{req("kind", &effect::HostEffectFailure::kind), def("message", &effect::HostEffectFailure::message),
                                        opt("retryable", &effect::HostEffectFailure::retryable)};
};
template <>
struct RecordSpec<effect::TaskLaunchFailure> {
  static constexpr std::string_view name = "TaskLaunchFailure";
  // No retryable member, so a "retryable" key is not part of this record.
  static constexpr auto fields = Fields{req("kind", &effect::TaskLaunchFailure::kind), def("message", &effect::TaskLaunchFailure::message)};
};

template <>
struct RecordSpec<effect::ProviderCompleted> {
  static constexpr std::string_view name = "ProviderCompleted";
  // "message" is required, the token counts and stop reason optional.
  static constexpr auto fields = Fields{
      req("message", &effect::ProviderCompleted::message), opt("observed_input_tokens", &effect::ProviderCompleted::observed_input_tokens),
      opt("observed_output_tokens", &effect::ProviderCompleted::observed_output_tokens),
      opt("stop_reason", &effect::ProviderCompleted::stop_reason)};
};
template <>
struct RecordSpec<effect::ProviderContextOverflow> {
  static constexpr std::string_view name = "ProviderContextOverflow";
  // The single member is optional, so an overflow may be sent as just its tag.
  static constexpr auto fields = Fields{opt("observed_input_tokens", &effect::ProviderContextOverflow::observed_input_tokens)};
};
template <>
struct UnionSpec<effect::ProviderOutcome> {
  static constexpr std::string_view name = "ProviderOutcome";
  static constexpr std::string_view tag = "kind";
  // Order matches the variant: "completed" picks ProviderCompleted (index 0) and
  // "context_overflow" picks ProviderContextOverflow (index 1).
  static constexpr std::array<std::string_view, 2> names = {"completed", "context_overflow"};
};
template <>
struct RecordSpec<effect::ProviderSuccess> {
  static constexpr std::string_view name = "ProviderSuccess";
  static constexpr auto fields = Fields{req("outcome", &effect::ProviderSuccess::outcome)};
};

template <>
struct RecordSpec<effect::ApprovalSuccess> {
  static constexpr std::string_view name = "ApprovalSuccess";
  // Both lists use def, so an approval with nothing approved or denied may omit both keys.
  static constexpr auto fields = Fields{def("approved_call_ids", &effect::ApprovalSuccess::approved_call_ids),
                                        def("denied_call_ids", &effect::ApprovalSuccess::denied_call_ids)};
};

template <>
struct RecordSpec<effect::TaskLaunchStarted> {
  static constexpr std::string_view name = "TaskLaunchStarted";
  // An empty field list: the started alternative is identified by its tag alone.
  static constexpr auto fields = Fields{};
};
template <>
struct RecordSpec<effect::TaskLaunchFailed> {
  static constexpr std::string_view name = "TaskLaunchFailed";
  static constexpr auto fields = Fields{req("failure", &effect::TaskLaunchFailed::failure)};
};
template <>
struct UnionSpec<effect::TaskLaunchStatus> {
  static constexpr std::string_view name = "TaskLaunchStatus";
  static constexpr std::string_view tag = "status";
  // "started" is alternative 0 and "failed" alternative 1, matching the variant's order.
  static constexpr std::array<std::string_view, 2> names = {"started", "failed"};
};
template <>
struct RecordSpec<effect::TaskLaunchOutcome> {
  static constexpr std::string_view name = "TaskLaunchOutcome";
  // All three members are required; "outcome" reads through the default TaskLaunchStatus codec.
  static constexpr auto fields = Fields{req("task_id", &effect::TaskLaunchOutcome::task_id),
                                        req("attempt_id", &effect::TaskLaunchOutcome::attempt_id),
                                        req("outcome", &effect::TaskLaunchOutcome::outcome)};
};
template <>
struct RecordSpec<effect::TasksSpawnedSuccess> {
  static constexpr std::string_view name = "TasksSpawnedSuccess";
  static constexpr auto fields = Fields{req("attempts", &effect::TasksSpawnedSuccess::attempts)};
};

template <>
struct RecordSpec<effect::TaskPreempted> {
  static constexpr std::string_view name = "TaskPreempted";
  static constexpr auto fields = Fields{};
};
template <>
struct RecordSpec<effect::TaskAlreadyFinished> {
  static constexpr std::string_view name = "TaskAlreadyFinished";
  static constexpr auto fields = Fields{};
};
template <>
struct RecordSpec<effect::TaskPreemptFailed> {
  static constexpr std::string_view name = "TaskPreemptFailed";
  static constexpr auto fields = Fields{req("failure", &effect::TaskPreemptFailed::failure)};
};
template <>
struct UnionSpec<effect::TaskPreemptStatus> {
  static constexpr std::string_view name = "TaskPreemptStatus";
  static constexpr std::string_view tag = "status";
  // Three words for the three alternatives in order; "failed" is shared with TaskLaunchStatus, but
  // each union reads only its own set.
  static constexpr std::array<std::string_view, 3> names = {"preempted", "already_finished", "failed"};
};
// The preemption status is read from an object only.
Status<Error> read_task_preempt_status_member(Source& s, effect::TaskPreemptStatus& out);
template <>
struct RecordSpec<effect::TaskPreemptOutcome> {
  static constexpr std::string_view name = "TaskPreemptOutcome";
  // The outcome field swaps in read_task_preempt_status_member as its reader; task_id and
  // attempt_id read as usual.
  static constexpr auto fields =
      Fields{req("task_id", &effect::TaskPreemptOutcome::task_id), req("attempt_id", &effect::TaskPreemptOutcome::attempt_id),
             req("outcome", &effect::TaskPreemptOutcome::outcome).read_with(&read_task_preempt_status_member)};
};
template <>
struct RecordSpec<effect::TasksPreemptedSuccess> {
  static constexpr std::string_view name = "TasksPreemptedSuccess";
  static constexpr auto fields = Fields{req("attempts", &effect::TasksPreemptedSuccess::attempts)};
};

template <>
struct RecordSpec<effect::ArchiveReceipt> {
  static constexpr std::string_view name = "ArchiveReceipt";
  // Every receipt member is required; a receipt missing any of the four does not read.
  static constexpr auto fields =
      Fields{req("handle_id", &effect::ArchiveReceipt::handle_id), req("payload_ref", &effect::ArchiveReceipt::payload_ref),
             req("digest", &effect::ArchiveReceipt::digest), req("original_size", &effect::ArchiveReceipt::original_size)};
};
template <>
struct RecordSpec<effect::PageOutArchivedSuccess> {
  static constexpr std::string_view name = "PageOutArchivedSuccess";
  static constexpr auto fields = Fields{req("receipt", &effect::PageOutArchivedSuccess::receipt)};
};
template <>
struct RecordSpec<effect::InlinePayload> {
  static constexpr std::string_view name = "InlinePayload";
  // All three members required, unlike PageOutPayload, which also has an optional preview.
  static constexpr auto fields = Fields{req("content", &effect::InlinePayload::content), req("digest", &effect::InlinePayload::digest),
                                        req("original_size", &effect::InlinePayload::original_size)};
};
template <>
struct RecordSpec<effect::PayloadLoadedSuccess> {
  static constexpr std::string_view name = "PayloadLoadedSuccess";
  static constexpr auto fields =
      Fields{req("handle_id", &effect::PayloadLoadedSuccess::handle_id), req("payload", &effect::PayloadLoadedSuccess::payload)};
};

template <>
struct RecordSpec<effect::MilestoneCheckResult> {
  static constexpr std::string_view name = "MilestoneCheckResult";
  // Five fields: two required, two def, and one opt with a custom writer for the score.
  static constexpr auto fields =
      Fields{req("phase_id", &effect::MilestoneCheckResult::phase_id), req("passed", &effect::MilestoneCheckResult::passed),
             def("failed_criteria", &effect::MilestoneCheckResult::failed_criteria),
             opt("score", &effect::MilestoneCheckResult::score).write_with(&score_value, &write_score),
             def("notes", &effect::MilestoneCheckResult::notes)};
};
template <>
struct RecordSpec<effect::MilestoneEvaluatedSuccess> {
  static constexpr std::string_view name = "MilestoneEvaluatedSuccess";
  static constexpr auto fields = Fields{req("result", &effect::MilestoneEvaluatedSuccess::result)};
};

template <>
struct UnionSpec<effect::EffectSuccess> {
  static constexpr std::string_view name = "EffectSuccess";
  static constexpr std::string_view tag = "kind";
  // Shares kEffectSuccessNames with effect_success_name, so the tag written and the name reported
  // match for every alternative.
  static constexpr std::array<std::string_view, 10> names = effect::kEffectSuccessNames;
};
template <>
struct RecordSpec<effect::EffectSucceeded> {
  static constexpr std::string_view name = "EffectSucceeded";
  static constexpr auto fields = Fields{req("result", &effect::EffectSucceeded::result)};
};
template <>
struct RecordSpec<effect::EffectFailed> {
  static constexpr std::string_view name = "EffectFailed";
  static constexpr auto fields = Fields{req("failure", &effect::EffectFailed::failure)};
};
template <>
struct UnionSpec<effect::EffectOutcome> {
  static constexpr std::string_view name = "EffectOutcome";
  static constexpr std::string_view tag = "status";
  // The outer frame is tagged by "status"; a success carries "status":"succeeded" and, under
  // "result", an object tagged by "kind".
  static constexpr std::array<std::string_view, 2> names = {"succeeded", "failed"};
};

}  // namespace tc::json
