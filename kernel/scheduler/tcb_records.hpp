// The JSON form of the task control block's member records that the scheduler state keeps
// as the scheduler holds them: supervision policy and events, the hierarchical budget grant
// and the wait conditions. Supervision records and the grant skip unknown members; a wait
// condition is tagged by "kind", its variant skips unknown members, and its ids are checked
// as branded ids while held as plain text.
#pragma once

#include <array>
#include <string_view>

#include "json/record.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "runtime/kernel/wire/scalar/wire_u64.hpp"
#include "scheduler/tcb.hpp"

namespace tc::sched {

// EnumSpec below takes these arrays as the names of RunnableCause and ChildFailureStrategy; the
// array sizes are fixed at 4 and 5, so adding a name also means changing the size.
inline constexpr std::array<std::string_view, 4> kRunnableCauseNames = {"nested_task", "timer_waiter", "message_waiter",
                                                                         "event_waiter"};
inline constexpr std::array<std::string_view, 5> kChildFailureStrategyNames = {"propagate", "isolate", "restart", "retry",
                                                                               "ignore"};

// Reads a branded id of kind T and keeps its text.
template <wire::BrandedKind T>
Status<json::Error> read_branded_text(json::Source& s, std::string& out) {
  // The id is read into a typed value first and out is assigned only after wire::read_branded
  // succeeds, so on failure out keeps its old text.
  T id;
  TC_TRY(wire::read_branded(s, id));
  out = id.text();
  return Ok{};
}
// A list of task ids (each under the branded rule) kept as text.
Status<json::Error> read_task_id_texts(json::Source& s, std::vector<std::string>& out);

// Each reader takes an already parsed json::Json value rather than a Source; the definitions
// forward to json::read_value, except the wait condition, which uses json::read_content.
json::Read<RunnableCause> read_runnable_cause_value(const json::Json& value);
json::Read<ChildFailureStrategy> read_child_failure_strategy_value(const json::Json& value);
json::Read<SupervisionPolicy> read_supervision_policy(const json::Json& value);
json::Read<std::vector<SupervisionEvent>> read_supervision_event_list(const json::Json& value);
json::Read<std::optional<BudgetGrant>> read_scheduler_budget_grant(const json::Json& value);
json::Read<TaskWaitCondition> read_task_wait_condition(const json::Json& value);

// Emission rules of a block's plain members.
bool is_default_supervision(const SupervisionPolicy& policy);
// Because these compare with SupervisionPolicy{} and Mailbox{}, changing the default member values
// of those types changes which blocks carry the member on output.
bool is_default_mailbox(const Mailbox& mailbox);
bool is_nested_task_cause(const RunnableCause& cause);

}  // namespace tc::sched

namespace tc::json {

template <>
struct EnumSpec<tc::sched::RunnableCause> {
  static constexpr auto names = tc::sched::kRunnableCauseNames;
};
template <>
struct EnumSpec<tc::sched::ChildFailureStrategy> {
  static constexpr auto names = tc::sched::kChildFailureStrategyNames;
};
template <>
struct RecordSpec<tc::sched::SupervisionPolicy> {
  using R = tc::sched::SupervisionPolicy;
  static constexpr std::string_view name = "SupervisionPolicy";
  // Of the three policy members, only max_restarts is declared with opt; child_failure and
  // cancel_children_on_exit use req.
  static constexpr auto fields = Fields{req("child_failure", &R::child_failure),
                                        opt("max_restarts", &R::max_restarts).always().element_required(),
                                        req("cancel_children_on_exit", &R::cancel_children_on_exit)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::sched::SupervisionEvent> {
  using R = tc::sched::SupervisionEvent;
  static constexpr std::string_view name = "SupervisionEvent";
  static constexpr auto fields = Fields{req("attempt", &R::attempt), req("strategy", &R::strategy), req("reason", &R::reason),
                                        req("terminal", &R::terminal), req("relaunched", &R::relaunched)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::sched::BudgetGrant> {
  using R = tc::sched::BudgetGrant;
  static constexpr std::string_view name = "BudgetGrant";
  // settled is the only grant member declared with def; the other five use req.
  static constexpr auto fields =
      Fields{req("parent", &R::parent),     req("child", &R::child),       req("reserved", &R::reserved),
             req("consumed", &R::consumed), req("returned", &R::returned), def("settled", &R::settled).always()};
  static constexpr Unknown unknown = Unknown::Skip;
};

// Flattened into the task record of the scheduler state (no codec of its own).
template <>
struct RecordSpec<tc::sched::TaskPlainState> {
  using R = tc::sched::TaskPlainState;
  static constexpr std::string_view name = "TaskPlainState";
  // runnable_cause is left out when it is NestedTask, and supervision and mailbox when they equal
  // their defaults; capabilities and supervision_events carry no omit rule.
  static constexpr auto fields =
      Fields{def("runnable_cause", &R::runnable_cause).omit_when(&tc::sched::is_nested_task_cause),
             def("capabilities", &R::capabilities),
             def("supervision", &R::supervision).omit_when(&tc::sched::is_default_supervision),
             def("supervision_events", &R::supervision_events),
             req("tokens_used", &R::tokens_used)
                 .read_with(&tc::wire::read_u64_decimal_member)
                 .write_with(&tc::wire::u64_decimal_value, &tc::wire::write_u64_decimal),
             req("turns_used", &R::turns_used),
             opt("child_budget_remaining", &R::child_budget_remaining).always(),
             opt("budget_grant", &R::budget_grant),
             def("mailbox", &R::mailbox).omit_when(&tc::sched::is_default_mailbox)};
};
template <>
struct RecordSpec<tc::sched::WaitOnEffect> {
  // Each variant name is prefixed with the union's name, TaskWaitConditionState, and suffixed with
  // the variant.
  static constexpr std::string_view name = "variant TaskWaitConditionState::Effect";
  // The branded EffectId check is set only as a read hook; no write_with is given here, unlike
  // deadline_ms.
  static constexpr auto fields = Fields{req("effect_id", &tc::sched::WaitOnEffect::effect_id)
                                            .read_with(&tc::sched::read_branded_text<tc::wire::EffectId>)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::sched::WaitOnChild> {
  static constexpr std::string_view name = "variant TaskWaitConditionState::Child";
  static constexpr auto fields = Fields{
      req("task_id", &tc::sched::WaitOnChild::task_id).read_with(&tc::sched::read_branded_text<tc::wire::TaskId>)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::sched::WaitOnChildren> {
  static constexpr std::string_view name = "variant TaskWaitConditionState::Children";
  // A failed element leaves task_ids as it was, because read_task_id_texts clears the list only
  // after the whole read succeeds.
  static constexpr auto fields =
      Fields{req("task_ids", &tc::sched::WaitOnChildren::task_ids).read_with(&tc::sched::read_task_id_texts)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::sched::WaitOnApproval> {
  static constexpr std::string_view name = "variant TaskWaitConditionState::Approval";
  // approval_id, channel_id, resource_key and subscription_id have no read hook, so unlike the
  // effect and task ids they get no branded check here.
  static constexpr auto fields = Fields{req("approval_id", &tc::sched::WaitOnApproval::approval_id)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::sched::WaitOnSignal> {
  static constexpr std::string_view name = "variant TaskWaitConditionState::Signal";
  static constexpr auto fields = Fields{req("filter", &tc::sched::WaitOnSignal::filter)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::sched::WaitOnTimer> {
  static constexpr std::string_view name = "variant TaskWaitConditionState::Timer";
  // deadline_ms reads and writes through the same u64 decimal hooks as tokens_used.
  static constexpr auto fields = Fields{req("deadline_ms", &tc::sched::WaitOnTimer::deadline_ms)
                                            .read_with(&tc::wire::read_u64_decimal_member)
                                            .write_with(&tc::wire::u64_decimal_value, &tc::wire::write_u64_decimal)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::sched::WaitOnChannel> {
  static constexpr std::string_view name = "variant TaskWaitConditionState::Channel";
  static constexpr auto fields = Fields{req("channel_id", &tc::sched::WaitOnChannel::channel_id)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::sched::WaitOnResource> {
  static constexpr std::string_view name = "variant TaskWaitConditionState::Resource";
  static constexpr auto fields = Fields{req("resource_key", &tc::sched::WaitOnResource::resource_key)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<tc::sched::WaitOnExternal> {
  static constexpr std::string_view name = "variant TaskWaitConditionState::External";
  static constexpr auto fields = Fields{req("subscription_id", &tc::sched::WaitOnExternal::subscription_id)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct UnionSpec<tc::sched::TaskWaitCondition> {
  static constexpr std::string_view name = "TaskWaitConditionState";
  static constexpr std::string_view tag = "kind";
  // Nine tag values under the member "kind", one for each of the nine WaitOn records whose codecs
  // the .cpp instantiates.
  static constexpr std::array<std::string_view, 9> names = {"effect",  "child",    "children", "approval", "signal",
                                                            "timer",   "channel",  "resource", "external"};
  static constexpr TagIndex index = TagIndex::Never;
};

}  // namespace tc::json
