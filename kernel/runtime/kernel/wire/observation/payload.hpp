// The structured values that kernel observations carry (rollback reasons, runnable
// entries, spawned workflow nodes, workflow budget status, node outcomes, pace decisions,
// published-effect references) and the field forms shared by every observation kind:
// observation floats (null when not finite) and counts read as "usize".
//
// Each record is declared once below; its value writer, compact writer and reader (object
// or array form, unknown members skipped unless the declaration says otherwise) follow
// from that declaration (json/record.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "context/formats/measurement.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/effect/terminal.hpp"
#include "types/core_message.hpp"
#include "types/memory.hpp"
#include "types/memory_kind.hpp"
#include "util/special_members.hpp"
#include "util/variant_members.hpp"

namespace tc::obs {

using context::CompactionAction;
using context::ContextOverflowKind;

// ---- field forms -----------------------------------------------------------------------

// An observation float: any JSON number, converted to binary64. Null reads as a non-finite
// value (NaN): the writers print every non-finite float as null, so the kernel's own text
// reads back. Any other value: "invalid type: ..., expected f64".
Status<json::Error> read_observation_float(json::Source& s, double& out);
// The value of an observation float: the number when finite, null otherwise.
json::Json observation_float_value(const double& d);
void write_observation_float(json::CompactWriter& w, const double& d);

// A count of machine-word width: a non-negative JSON integer, refused with the expecting
// text "usize".
Status<json::Error> read_usize(json::Source& s, std::uint64_t& out);
Status<json::Error> read_optional_usize(json::Source& s, std::optional<std::uint64_t>& out);

template <class R>
constexpr auto float_field(std::string_view name, double R::*m) {
  return json::req(name, m).read_with(&read_observation_float).write_with(&observation_float_value,
                                                                          &write_observation_float);
}
template <class R>
constexpr auto usize_field(std::string_view name, std::uint64_t R::*m) {
  return json::req(name, m).read_with(&read_usize);
}
template <class R>
constexpr auto opt_usize_field(std::string_view name, std::optional<std::uint64_t> R::*m) {
  return json::opt(name, m).read_with(&read_optional_usize);
}

// ---- RollbackReason --------------------------------------------------------------------

namespace rollback {
struct FatalToolError {
  std::string tool_name;
  std::string error;
  friend bool operator==(const FatalToolError&, const FatalToolError&) = default;
};
struct GovernanceDenied {
  std::string tool_name;
  std::string reason;
  friend bool operator==(const GovernanceDenied&, const GovernanceDenied&) = default;
};
struct ProviderFailure {
  std::string error;
  friend bool operator==(const ProviderFailure&, const ProviderFailure&) = default;
};
struct Timeout {
  friend bool operator==(const Timeout&, const Timeout&) = default;
};
struct UserInterrupt {
  friend bool operator==(const UserInterrupt&, const UserInterrupt&) = default;
};
struct MalformedReplay {
  std::string reason;
  friend bool operator==(const MalformedReplay&, const MalformedReplay&) = default;
};
}  // namespace rollback

// Tag "kind" (a word, or its position 0 to 5).
struct RollbackReason : std::variant<rollback::FatalToolError, rollback::GovernanceDenied, rollback::ProviderFailure,
                                     rollback::Timeout, rollback::UserInterrupt, rollback::MalformedReplay> {
  using variant::variant;
  TC_VARIANT_MEMBERS(RollbackReason);
};

// ---- records ---------------------------------------------------------------------------

enum class RunnableKind : std::uint8_t { WorkflowNode, NestedTask, TimerWaiter, MessageWaiter, EventWaiter };
inline constexpr std::array<std::string_view, 5> kRunnableKindNames = {"workflow_node", "nested_task", "timer_waiter",
                                                                       "message_waiter", "event_waiter"};

// One entry of a local runnable trace ("kind" is an ordinary member here, not a tag).
struct LocalRunnable {
  std::string id;
  RunnableKind kind = RunnableKind::WorkflowNode;
  std::uint64_t source_rank = 0;
  friend bool operator==(const LocalRunnable&, const LocalRunnable&) = default;
};

// The pair a judge node compares.
struct JudgeMatch {
  std::string left;
  std::string right;
  friend bool operator==(const JudgeMatch&, const JudgeMatch&) = default;
};

// One spawned workflow node.
struct WorkflowSpawnInfo {
  std::string agent_id;
  std::string goal;
  std::string role;
  std::string isolation;
  std::string context_inheritance;
  std::optional<std::string> model_hint;
  std::string trust = "trusted";  // "trusted" or "quarantined"
  std::optional<json::Json> output_schema;
  std::optional<std::string> reducer;
  std::vector<std::string> input_agent_ids;  // left out when empty
  std::optional<JudgeMatch> judge_match;
  std::optional<std::uint64_t> loop_max_iters;
  std::vector<std::string> classify_labels;  // left out when empty
  std::optional<std::uint64_t> token_budget;
  std::optional<std::uint32_t> max_turns;
  std::optional<std::uint64_t> max_wall_ms;
  TC_COPY_RECORD_MEMBERS(WorkflowSpawnInfo);
};

// The default trust of a spawned node when the member is absent: "trusted".
std::string default_node_trust();

// A workflow's budget status after a batch: each limit and remainder is absent when the
// workflow has no such limit.
struct WorkflowBudgetStatus {
  std::uint64_t nodes_used = 0;
  std::optional<std::uint64_t> nodes_max;
  std::optional<std::uint64_t> nodes_remaining;
  std::uint64_t running_subagents = 0;
  std::optional<std::uint64_t> max_concurrent_subagents;
  std::optional<std::uint64_t> concurrency_remaining;
  std::uint64_t tokens_used = 0;
  std::optional<std::uint64_t> tokens_max;
  std::optional<std::uint64_t> tokens_remaining;
  friend bool operator==(const WorkflowBudgetStatus&, const WorkflowBudgetStatus&) = default;
};

enum class NodeOutcomeStatus : std::uint8_t { Completed, CompletedPartial, Failed, SkippedUpstreamFailed };
inline constexpr std::array<std::string_view, 4> kNodeOutcomeStatusNames = {"completed", "completed_partial", "failed",
                                                                            "skipped_upstream_failed"};

struct WorkflowNodeOutcome {
  std::string node_id;
  NodeOutcomeStatus status = NodeOutcomeStatus::Completed;
  std::optional<LoopTermination> termination;
  std::optional<CoreMessage> output;
  friend bool operator==(const WorkflowNodeOutcome&, const WorkflowNodeOutcome&) = default;
};

// One effect a step published: its id and its kind's name (any text is read back).
struct PublishedEffectRef {
  std::string effect_id;
  std::string kind;
  friend bool operator==(const PublishedEffectRef&, const PublishedEffectRef&) = default;
};

// ---- pace decisions --------------------------------------------------------------------

// Inside an observation a pace decision writes "delay_ms" as a bare number (the terminal's
// form writes a decimal string) and its reader skips unknown members.
json::Json pace_decision_value(const effect::PaceDecision& d);
void write_pace_decision_json(json::CompactWriter& w, const effect::PaceDecision& d);
Status<json::Error> read_observed_pace_decision(json::Source& s, effect::PaceDecision& out);

template <class R>
constexpr auto pace_decision_field(std::string_view name, effect::PaceDecision R::*m) {
  return json::req(name, m).read_with(&read_observed_pace_decision).write_with(&pace_decision_value,
                                                                               &write_pace_decision_json);
}

// The pace action named by `bytes` (exact match of continue, sleep, stop); other bytes are
// refused as an unknown variant, shown after lossy UTF-8 decoding.
json::Read<effect::PaceAction> identify_pace_action(std::string_view bytes);

// Appends "runnable": the array of local runnables {id, kind, source_rank}, in list order.
void write_local_runnable_json(json::CompactWriter& w, const std::vector<LocalRunnable>& runnable);

// ---- readers of buffered content -------------------------------------------------------

json::Read<RollbackReason> read_rollback_reason(const json::Json& content);
json::Read<std::vector<LocalRunnable>> read_local_runnable_list(const json::Json& content);
json::Read<std::vector<WorkflowSpawnInfo>> read_workflow_spawn_info_list(const json::Json& content);
json::Read<WorkflowBudgetStatus> read_workflow_budget(const json::Json& content);
json::Read<std::vector<WorkflowNodeOutcome>> read_workflow_node_outcome_list(const json::Json& content);
json::Read<effect::PaceDecision> read_pace_decision(const json::Json& content);
json::Read<std::vector<std::vector<std::string>>> read_dependency_lists(const json::Json& content);
json::Read<MemoryScope> read_memory_scope(const json::Json& content);
json::Read<std::vector<MemoryRecallLifecycle>> read_memory_recall_lifecycles(const json::Json& content);
json::Read<std::vector<PublishedEffectRef>> read_published_effect_refs(const json::Json& content);
json::Read<JudgeMatch> read_judge_match(const json::Json& content);
json::Read<CompactionAction> read_compaction_action(const json::Json& content);
json::Read<ContextOverflowKind> read_context_overflow_kind(const json::Json& content);

}  // namespace tc::obs

namespace tc::json {

template <>
struct RecordSpec<tc::obs::rollback::FatalToolError> {
  using R = tc::obs::rollback::FatalToolError;
  static constexpr std::string_view name = "variant RollbackReason::FatalToolError";
  static constexpr auto fields = Fields{req("tool_name", &R::tool_name), req("error", &R::error)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::obs::rollback::GovernanceDenied> {
  using R = tc::obs::rollback::GovernanceDenied;
  static constexpr std::string_view name = "variant RollbackReason::GovernanceDenied";
  static constexpr auto fields = Fields{req("tool_name", &R::tool_name), req("reason", &R::reason)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::obs::rollback::ProviderFailure> {
  using R = tc::obs::rollback::ProviderFailure;
  static constexpr std::string_view name = "variant RollbackReason::ProviderFailure";
  static constexpr auto fields = Fields{req("error", &R::error)};
  static constexpr Unknown unknown = Unknown::Skip;
};
// The two variants without members ignore whatever members come with them.
template <>
struct RecordSpec<tc::obs::rollback::Timeout> {
  static constexpr std::string_view name = "variant RollbackReason::Timeout";
  static constexpr auto fields = Fields{};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::obs::rollback::UserInterrupt> {
  static constexpr std::string_view name = "variant RollbackReason::UserInterrupt";
  static constexpr auto fields = Fields{};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::obs::rollback::MalformedReplay> {
  using R = tc::obs::rollback::MalformedReplay;
  static constexpr std::string_view name = "variant RollbackReason::MalformedReplay";
  static constexpr auto fields = Fields{req("reason", &R::reason)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct UnionSpec<tc::obs::RollbackReason> {
  static constexpr std::string_view name = "RollbackReason";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 6> names = {"fatal_tool_error", "governance_denied", "provider_failure",
                                                            "timeout",          "user_interrupt",    "malformed_replay"};
  static constexpr TagIndex index = TagIndex::Allowed;
};

template <>
struct EnumSpec<tc::obs::RunnableKind> {
  static constexpr auto names = tc::obs::kRunnableKindNames;
};
template <>
struct EnumSpec<tc::obs::NodeOutcomeStatus> {
  static constexpr auto names = tc::obs::kNodeOutcomeStatusNames;
};

template <>
struct RecordSpec<tc::obs::LocalRunnable> {
  using R = tc::obs::LocalRunnable;
  static constexpr std::string_view name = "LocalRunnable";
  static constexpr auto fields = Fields{req("id", &R::id), req("kind", &R::kind), req("source_rank", &R::source_rank)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::obs::JudgeMatch> {
  using R = tc::obs::JudgeMatch;
  static constexpr std::string_view name = "JudgeMatch";
  static constexpr auto fields = Fields{req("left", &R::left), req("right", &R::right)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::obs::WorkflowSpawnInfo> {
  using R = tc::obs::WorkflowSpawnInfo;
  static constexpr std::string_view name = "WorkflowSpawnInfo";
  static constexpr auto fields = Fields{
      req("agent_id", &R::agent_id),
      req("goal", &R::goal),
      req("role", &R::role),
      req("isolation", &R::isolation),
      req("context_inheritance", &R::context_inheritance),
      opt("model_hint", &R::model_hint),
      def("trust", &R::trust).default_to(&tc::obs::default_node_trust).always(),
      opt("output_schema", &R::output_schema),
      opt("reducer", &R::reducer),
      def("input_agent_ids", &R::input_agent_ids),
      opt("judge_match", &R::judge_match),
      tc::obs::opt_usize_field("loop_max_iters", &R::loop_max_iters),
      def("classify_labels", &R::classify_labels),
      opt("token_budget", &R::token_budget),
      opt("max_turns", &R::max_turns),
      opt("max_wall_ms", &R::max_wall_ms)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::obs::WorkflowBudgetStatus> {
  using R = tc::obs::WorkflowBudgetStatus;
  static constexpr std::string_view name = "WorkflowBudget";
  static constexpr auto fields = Fields{tc::obs::usize_field("nodes_used", &R::nodes_used),
                                        tc::obs::opt_usize_field("nodes_max", &R::nodes_max),
                                        tc::obs::opt_usize_field("nodes_remaining", &R::nodes_remaining),
                                        tc::obs::usize_field("running_subagents", &R::running_subagents),
                                        tc::obs::opt_usize_field("max_concurrent_subagents", &R::max_concurrent_subagents),
                                        tc::obs::opt_usize_field("concurrency_remaining", &R::concurrency_remaining),
                                        def("tokens_used", &R::tokens_used).always(),
                                        opt("tokens_max", &R::tokens_max),
                                        opt("tokens_remaining", &R::tokens_remaining)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::obs::WorkflowNodeOutcome> {
  using R = tc::obs::WorkflowNodeOutcome;
  static constexpr std::string_view name = "WorkflowNodeOutcome";
  static constexpr auto fields = Fields{req("node_id", &R::node_id), req("status", &R::status),
                                        opt("termination", &R::termination).element_required(),
                                        opt("output", &R::output).element_required()};
  static constexpr Unknown unknown = Unknown::Skip;
};
// Unlike the records above, a published-effect reference refuses unknown members.
template <>
struct RecordSpec<tc::obs::PublishedEffectRef> {
  using R = tc::obs::PublishedEffectRef;
  static constexpr std::string_view name = "PublishedEffectRef";
  static constexpr auto fields = Fields{req("effect_id", &R::effect_id), req("kind", &R::kind)};
};

}  // namespace tc::json
