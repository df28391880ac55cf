#include "runtime/kernel/wire/effect/outcome.hpp"

#include "json/utf8.hpp"

namespace tc {

std::string_view host_effect_failure_kind_name(HostEffectFailureKind k) {
  return kHostEffectFailureKindNames[static_cast<std::size_t>(k)];
}

json::Read<HostEffectFailureKind> identify_host_effect_failure_kind(std::string_view name) {
  for (std::size_t i = 0; i < kHostEffectFailureKindNames.size(); ++i)
    if (kHostEffectFailureKindNames[i] == name) return static_cast<HostEffectFailureKind>(i);
  return Err{json::unknown_variant(name, kHostEffectFailureKindNames)};
}

json::Read<HostEffectFailureKind> identify_host_effect_failure_kind_bytes(std::string_view name_bytes) {
  for (std::size_t i = 0; i < kHostEffectFailureKindNames.size(); ++i)
    if (kHostEffectFailureKindNames[i] == name_bytes) return static_cast<HostEffectFailureKind>(i);
  std::string shown;
  for (std::size_t i = 0; i < name_bytes.size();) json::append_utf8(shown, json::decode_utf8_lossy(name_bytes, i));
  return Err{json::unknown_variant(shown, kHostEffectFailureKindNames)};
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
  obj.set("kind", json::Json(host_effect_failure_kind_name(kind)));
}
void write_failure_field(json::Json& obj, const TaskLaunchFailure& failure) {
  obj.set("failure", json::to_value(failure));
}

json::Read<ProviderOutcome> read_provider_outcome(const json::Json& content) {
  return json::read_content<ProviderOutcome>(content);
}
json::Read<std::vector<TaskLaunchOutcome>> read_task_launch_outcomes(const json::Json& content) {
  return json::read_content<std::vector<TaskLaunchOutcome>>(content);
}
json::Read<TaskLaunchStatus> read_task_launch_status(const json::Json& content) {
  return json::read_content<TaskLaunchStatus>(content);
}

std::string_view effect_success_name(const EffectSuccess& s) { return kEffectSuccessNames[s.index()]; }

json::Read<EffectOutcome> read_effect_outcome(const json::Json& content) {
  return json::read_content<EffectOutcome>(content);
}
json::Read<EffectSuccess> read_effect_success(const json::Json& content) {
  return json::read_content<EffectSuccess>(content);
}

json::Json write_effect_outcome(const EffectOutcome& outcome) { return json::to_value(outcome); }
json::Json write_effect_success(const EffectSuccess& success) { return json::to_value(success); }

}  // namespace tc

namespace tc::json {

Status<Error> read_task_preempt_status_member(Source& s, TaskPreemptStatus& out) {
  TC_TRY_ASSIGN(Type t, s.peek());
  if (t != Type::Object) return Err{unexpected_here(s, "internally tagged enum TaskPreemptStatus")};
  return Codec<TaskPreemptStatus>::read(s, out);
}

}  // namespace tc::json
