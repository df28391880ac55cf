/*
 * Implements the shared field forms and the record codecs for observation payloads. An observation
 * float reads null as NaN, and its value writer maps a non-finite float back to null. A usize
 * accepts only a U64 scalar. A pace decision is copied into PaceDecisionForm in both directions,
 * so the form's record spec decides how its members are written and read inside observations. The
 * content readers decode values already held as a json::Json tree.
 */
#include "runtime/kernel/wire/observation/payload.hpp"

#include <cmath>
#include <limits>

#include "json/record_impl.hpp"
#include "unicode/utf8.hpp"

namespace tc::obs {

TC_COPY_RECORD_MEMBERS_DEFINE(WorkflowSpawnInfo);

namespace {

// The observation form of a pace decision, member for member the terminal's record with a
// bare-number delay.
struct PaceDecisionForm {
  effect::PaceAction action = effect::PaceAction::Continue;
  std::optional<std::uint64_t> delay_ms;
  std::string reason;
  std::optional<std::string> coerced_from;
};

// Copies all four members; both pace writers go through this, and read_observed_pace_decision does
// the reverse copy.
PaceDecisionForm form_of(const effect::PaceDecision& d) { return {d.action, d.delay_ms, d.reason, d.coerced_from}; }

}  // namespace

TC_VARIANT_MEMBERS_DEFINE_REBUILT(RollbackReason)

}  // namespace tc::obs

namespace tc::json {
template <>
struct RecordSpec<tc::obs::PaceDecisionForm> {
  using R = tc::obs::PaceDecisionForm;
  static constexpr std::string_view name = "PaceDecision";
  // delay_ms and coerced_from are optional, so a decision without them reads back with both empty.
  static constexpr auto fields = Fields{req("action", &R::action), opt("delay_ms", &R::delay_ms),
                                        req("reason", &R::reason), opt("coerced_from", &R::coerced_from)};
  static constexpr Unknown unknown = Unknown::Skip;
};
}  // namespace tc::json

namespace tc::obs {

Status<json::Error> read_observation_float(json::Source& s, double& out) {
  // Null is taken before the double codec runs, so the kernel's own null for a non-finite float
  // reads back.
  TC_TRY_ASSIGN(bool null, json::take_null(s));
  if (null) {
    out = std::numeric_limits<double>::quiet_NaN();
    return Ok{};
  }
  return json::Codec<double>::read(s, out);
}

// Infinity or NaN gives a null value, and any finite number is kept as binary64.
json::Json observation_float_value(const double& d) { return std::isfinite(d) ? json::Json::f64(d) : json::Json(); }

void write_observation_float(json::CompactWriter& w, const double& d) { w.f64(d); }

Status<json::Error> read_usize(json::Source& s, std::uint64_t& out) {
  TC_TRY_ASSIGN(json::Type t, s.peek());
  // Only a scalar the source types as U64 is accepted.
  if (t == json::Type::U64) {
    out = s.take_scalar().as_u64();
    return Ok{};
  }
  // A signed integer such as -1 is consumed and refused as an invalid value, shown by its number,
  // expecting "usize".
  if (t == json::Type::I64) return Err{s.fix(json::invalid_value(json::describe_i64(s.take_scalar().as_i64()), "usize"))};
  // Any other type, such as a float or a string, is refused as unexpected here.
  return Err{json::unexpected_here(s, "usize")};
}

Status<json::Error> read_optional_usize(json::Source& s, std::optional<std::uint64_t>& out) {
  return json::read_nullable(s, out, read_usize);
}

// Returns the same text as WorkflowSpawnInfo's member initializer, so an absent "trust" reads as
// the default value.
std::string default_node_trust() { return "trusted"; }

json::Json pace_decision_value(const effect::PaceDecision& d) { return json::to_value(form_of(d)); }

void write_pace_decision_json(json::CompactWriter& w, const effect::PaceDecision& d) {
  json::Codec<PaceDecisionForm>::write(w, form_of(d));
}

Status<json::Error> read_observed_pace_decision(json::Source& s, effect::PaceDecision& out) {
  PaceDecisionForm f;
  TC_TRY(json::Codec<PaceDecisionForm>::read(s, f));
  // The strings are moved out of the form, which is not used again.
  out = effect::PaceDecision{f.action, f.delay_ms, std::move(f.reason), std::move(f.coerced_from)};
  return Ok{};
}

json::Read<effect::PaceAction> identify_pace_action(std::string_view bytes) {
  // The index is cast to PaceAction, so kPaceActionNames must list the actions in enum order.
  for (std::size_t i = 0; i < effect::kPaceActionNames.size(); ++i)
    if (effect::kPaceActionNames[i] == bytes) return static_cast<effect::PaceAction>(i);
  return Err{json::unknown_variant(unicode::lossy_utf8(bytes), effect::kPaceActionNames)};
}

void write_local_runnable_json(json::CompactWriter& w, const std::vector<LocalRunnable>& runnable) {
  // Writes only the key and the array, so the caller must have an object open.
  w.key("runnable");
  json::Codec<std::vector<LocalRunnable>>::write(w, runnable);
}

json::Read<RollbackReason> read_rollback_reason(const json::Json& content) {
  // Decodes the buffered tree with the type's own codec.
  return json::read_content<RollbackReason>(content);
}
json::Read<std::vector<LocalRunnable>> read_local_runnable_list(const json::Json& content) {
  return json::read_content<std::vector<LocalRunnable>>(content);
}
json::Read<std::vector<WorkflowSpawnInfo>> read_workflow_spawn_info_list(const json::Json& content) {
  return json::read_content<std::vector<WorkflowSpawnInfo>>(content);
}
json::Read<WorkflowBudgetStatus> read_workflow_budget(const json::Json& content) {
  return json::read_content<WorkflowBudgetStatus>(content);
}
json::Read<std::vector<WorkflowNodeOutcome>> read_workflow_node_outcome_list(const json::Json& content) {
  return json::read_content<std::vector<WorkflowNodeOutcome>>(content);
}
json::Read<effect::PaceDecision> read_pace_decision(const json::Json& content) {
  // The pace decision goes through read_observed_pace_decision on a TreeSource, so it keeps the
  // bare-number form rather than the terminal's own codec.
  json::TreeSource src(content, json::Family::Content);
  effect::PaceDecision out;
  TC_TRY(read_observed_pace_decision(src, out));
  return out;
}
json::Read<std::vector<std::vector<std::string>>> read_dependency_lists(const json::Json& content) {
  return json::read_content<std::vector<std::vector<std::string>>>(content);
}
json::Read<MemoryScope> read_memory_scope(const json::Json& content) { return json::read_content<MemoryScope>(content); }
json::Read<std::vector<MemoryRecallLifecycle>> read_memory_recall_lifecycles(const json::Json& content) {
  return json::read_content<std::vector<MemoryRecallLifecycle>>(content);
}
json::Read<std::vector<PublishedEffectRef>> read_published_effect_refs(const json::Json& content) {
  return json::read_content<std::vector<PublishedEffectRef>>(content);
}
json::Read<JudgeMatch> read_judge_match(const json::Json& content) { return json::read_content<JudgeMatch>(content); }
json::Read<CompactionAction> read_compaction_action(const json::Json& content) {
  return json::read_content<CompactionAction>(content);
}
json::Read<ContextOverflowKind> read_context_overflow_kind(const json::Json& content) {
  return json::read_content<ContextOverflowKind>(content);
}

}  // namespace tc::obs

// These codec definitions provide the encoders and decoders for the record and union specs
// declared in the header.
TC_JSON_RECORD_CODEC(tc::obs::PaceDecisionForm)
TC_JSON_RECORD_CODEC(tc::obs::rollback::FatalToolError)
TC_JSON_RECORD_CODEC(tc::obs::rollback::GovernanceDenied)
TC_JSON_RECORD_CODEC(tc::obs::rollback::ProviderFailure)
TC_JSON_RECORD_CODEC(tc::obs::rollback::Timeout)
TC_JSON_RECORD_CODEC(tc::obs::rollback::UserInterrupt)
TC_JSON_RECORD_CODEC(tc::obs::rollback::MalformedReplay)
TC_JSON_UNION_CODEC(tc::obs::RollbackReason)
TC_JSON_RECORD_CODEC(tc::obs::LocalRunnable)
TC_JSON_RECORD_CODEC(tc::obs::JudgeMatch)
TC_JSON_RECORD_CODEC(tc::obs::WorkflowSpawnInfo)
TC_JSON_RECORD_CODEC(tc::obs::WorkflowBudgetStatus)
TC_JSON_RECORD_CODEC(tc::obs::WorkflowNodeOutcome)
TC_JSON_RECORD_CODEC(tc::obs::PublishedEffectRef)
