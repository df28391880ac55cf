/*
 * Defines the out-of-line parts of the effect outcome types declared in outcome.hpp: name lookups
 * for host failure kinds, thin readers over buffered content, small field writers, and the codec
 * instantiations for every record and union spec. Reading goes through json::read_content and
 * writing through json::to_value, so each type's wire shape is fixed by its spec in the header,
 * not here. The preemption status gets its own member reader so that a value that is not an object
 * fails before the union codec sees it.
 */
#include "runtime/kernel/wire/effect/outcome.hpp"

#include "json/record_impl.hpp"
#include "unicode/utf8.hpp"

namespace tc::effect {

TC_VARIANT_MEMBERS_DEFINE_REBUILT(ProviderOutcome)
TC_VARIANT_MEMBERS_DEFINE_REBUILT(TaskLaunchStatus)
TC_VARIANT_MEMBERS_DEFINE_REBUILT(TaskPreemptStatus)

TC_VARIANT_MEMBERS_DEFINE_REBUILT(EffectOutcome)

TC_VARIANT_MEMBERS_DEFINE_REBUILT(EffectSuccess)

std::string_view host_effect_failure_kind_name(HostEffectFailureKind k) {
  // The enum's underlying value is used as the table index; enumerators 0 to 5 follow the six
  // names in order, so ProtocolError (1) gives "protocol_error".
  return kHostEffectFailureKindNames[static_cast<std::size_t>(k)];
}

json::Read<HostEffectFailureKind> identify_host_effect_failure_kind(std::string_view name) {
  // Linear search over the six words; the first exact match's position is cast back to the enum,
  // which works because positions and enumerator values agree.
  for (std::size_t i = 0; i < kHostEffectFailureKindNames.size(); ++i)
    if (kHostEffectFailureKindNames[i] == name) return static_cast<HostEffectFailureKind>(i);
  return Err{json::unknown_variant(name, kHostEffectFailureKindNames)};
}

json::Read<HostEffectFailureKind> identify_host_effect_failure_kind_bytes(std::string_view name_bytes) {
  for (std::size_t i = 0; i < kHostEffectFailureKindNames.size(); ++i)
    if (kHostEffectFailureKindNames[i] == name_bytes) return static_cast<HostEffectFailureKind>(i);
  // Same search as identify_host_effect_failure_kind, but the bytes may not be valid UTF-8, so
  // they go through unicode::lossy_utf8 before being put into the error text.
  return Err{json::unknown_variant(unicode::lossy_utf8(name_bytes), kHostEffectFailureKindNames)};
}

json::Read<HostEffectFailure> read_host_effect_failure(const json::Json& content) {
  return json::read_content<HostEffectFailure>(content);
}
json::Read<HostEffectFailureKind> read_host_effect_failure_kind(const json::Json& content) {
  return json::read_content<HostEffectFailureKind>(content);
}
json::Read<TaskLaunchFailure> read_task_launch_failure(const json::Json& content) {
  return json::read_content<TaskLaunchFailure>(content);
}

void write_host_effect_failure(json::Json& obj, HostEffectFailureKind kind) {
  // Sets only "kind", e.g. PermissionDenied as "permission_denied"; message and retryable are not
  // written here.
  obj.set("kind", json::Json(host_effect_failure_kind_name(kind)));
}
void write_failure_field(json::Json& obj, const TaskLaunchFailure& failure) {
  // The whole failure record goes through its codec, so "message" follows the def rule of
  // TaskLaunchFailure's spec.
  obj.set("failure", json::to_value(failure));
}

json::Read<ProviderOutcome> read_provider_outcome(const json::Json& content) {
  return json::read_content<ProviderOutcome>(content);
}
json::Read<ProviderStopReason> read_stop_reason(const json::Json& content) {
  return json::read_content<ProviderStopReason>(content);
}
json::Read<std::vector<TaskLaunchOutcome>> read_task_launch_outcomes(const json::Json& content) {
  return json::read_content<std::vector<TaskLaunchOutcome>>(content);
}
json::Read<TaskLaunchStatus> read_task_launch_status(const json::Json& content) {
  return json::read_content<TaskLaunchStatus>(content);
}

// Relies on kEffectSuccessNames listing the ten names in the variant's alternative order, e.g. a
// MilestoneEvaluatedSuccess (index 9) gives "milestone_evaluated".
std::string_view effect_success_name(const EffectSuccess& s) { return kEffectSuccessNames[s.index()]; }

json::Read<EffectOutcome> read_effect_outcome(const json::Json& content) {
  return json::read_content<EffectOutcome>(content);
}
json::Read<EffectSuccess> read_effect_success(const json::Json& content) {
  return json::read_content<EffectSuccess>(content);
}

json::Json write_effect_outcome(const EffectOutcome& outcome) { return json::to_value(outcome); }
json::Json write_effect_success(const EffectSuccess& success) { return json::to_value(success); }

}  // namespace tc::effect

namespace tc::json {

Status<Error> read_task_preempt_status_member(Source& s, effect::TaskPreemptStatus& out) {
  // Peeks without consuming so that only an object reaches the union codec; any other type, null
  // included, fails with an error naming TaskPreemptStatus as an internally tagged enum.
  TC_TRY_ASSIGN(Type t, s.peek());
  if (t != Type::Object) return Err{unexpected_here(s, "internally tagged enum TaskPreemptStatus")};
  return Codec<effect::TaskPreemptStatus>::read(s, out);
}

}  // namespace tc::json

// Each macro builds the codec for one type from its RecordSpec or UnionSpec in outcome.hpp; a type
// must be listed here for read_content and to_value on it to link.
TC_JSON_RECORD_CODEC(tc::effect::HostEffectFailure)
TC_JSON_RECORD_CODEC(tc::effect::TaskLaunchFailure)
TC_JSON_RECORD_CODEC(tc::effect::ProviderCompleted)
TC_JSON_RECORD_CODEC(tc::effect::ProviderContextOverflow)
TC_JSON_UNION_CODEC(tc::effect::ProviderOutcome)
TC_JSON_RECORD_CODEC(tc::effect::ProviderSuccess)
TC_JSON_RECORD_CODEC(tc::effect::ApprovalSuccess)
TC_JSON_RECORD_CODEC(tc::effect::TaskLaunchStarted)
TC_JSON_RECORD_CODEC(tc::effect::TaskLaunchFailed)
TC_JSON_UNION_CODEC(tc::effect::TaskLaunchStatus)
TC_JSON_RECORD_CODEC(tc::effect::TaskLaunchOutcome)
TC_JSON_RECORD_CODEC(tc::effect::TasksSpawnedSuccess)
TC_JSON_RECORD_CODEC(tc::effect::TaskPreempted)
TC_JSON_RECORD_CODEC(tc::effect::TaskAlreadyFinished)
TC_JSON_RECORD_CODEC(tc::effect::TaskPreemptFailed)
TC_JSON_UNION_CODEC(tc::effect::TaskPreemptStatus)
TC_JSON_RECORD_CODEC(tc::effect::TaskPreemptOutcome)
TC_JSON_RECORD_CODEC(tc::effect::TasksPreemptedSuccess)
TC_JSON_RECORD_CODEC(tc::effect::ArchiveReceipt)
TC_JSON_RECORD_CODEC(tc::effect::PageOutArchivedSuccess)
TC_JSON_RECORD_CODEC(tc::effect::InlinePayload)
TC_JSON_RECORD_CODEC(tc::effect::PayloadLoadedSuccess)
TC_JSON_RECORD_CODEC(tc::effect::MilestoneCheckResult)
TC_JSON_RECORD_CODEC(tc::effect::MilestoneEvaluatedSuccess)
TC_JSON_UNION_CODEC(tc::effect::EffectSuccess)
TC_JSON_RECORD_CODEC(tc::effect::EffectSucceeded)
TC_JSON_RECORD_CODEC(tc::effect::EffectFailed)
TC_JSON_UNION_CODEC(tc::effect::EffectOutcome)
