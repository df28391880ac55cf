/*
 * Implements the readers declared in tcb_records.hpp. Each value reader hands its JSON value to
 * json::read_value for its type, except the wait condition, which goes through json::read_content.
 * The task-id list is read through a private wrapper type, so each element passes the branded
 * TaskId read and only its text is kept. The three predicates compare a member against a
 * value-initialised default or one enum case, and the file then instantiates the record and union
 * codecs.
 */
#include "scheduler/tcb_records.hpp"

#include "json/record_impl.hpp"

namespace tc::sched {

namespace {
// A wrapper with its own Codec below, so a list of them is read element by element under the
// branded TaskId rule while each keeps only text.
struct TaskIdText {
  std::string text;
};
}  // namespace

}  // namespace tc::sched

template <>
struct tc::json::Codec<tc::sched::TaskIdText> {
  static Status<Error> read(Source& s, tc::sched::TaskIdText& out) {
    return tc::sched::read_branded_text<tc::wire::TaskId>(s, out.text);
  }
};

namespace tc::sched {

bool is_default_supervision(const SupervisionPolicy& policy) { return policy == SupervisionPolicy{}; }
bool is_default_mailbox(const Mailbox& mailbox) { return mailbox == Mailbox{}; }
bool is_nested_task_cause(const RunnableCause& cause) { return cause == RunnableCause::NestedTask; }

Status<json::Error> read_task_id_texts(json::Source& s, std::vector<std::string>& out) {
  std::vector<TaskIdText> ids;
  TC_TRY(json::Codec<std::vector<TaskIdText>>::read(s, ids));
  // The temporary list is filled first and out is cleared only after the whole list read
  // succeeded, so a bad id leaves out as it was; texts are moved over in input order.
  out.clear();
  for (TaskIdText& id : ids) out.push_back(std::move(id.text));
  return Ok{};
}

json::Read<RunnableCause> read_runnable_cause_value(const json::Json& value) {
  return json::read_value<RunnableCause>(value);
}
json::Read<ChildFailureStrategy> read_child_failure_strategy_value(const json::Json& value) {
  return json::read_value<ChildFailureStrategy>(value);
}
json::Read<SupervisionPolicy> read_supervision_policy(const json::Json& value) {
  return json::read_value<SupervisionPolicy>(value);
}
json::Read<std::vector<SupervisionEvent>> read_supervision_event_list(const json::Json& value) {
  return json::read_value<std::vector<SupervisionEvent>>(value);
}
json::Read<std::optional<BudgetGrant>> read_scheduler_budget_grant(const json::Json& value) {
  return json::read_value<std::optional<BudgetGrant>>(value);
}
json::Read<TaskWaitCondition> read_task_wait_condition(const json::Json& value) {
  // Unlike the readers above, the wait condition goes through read_content rather than read_value.
  return json::read_content<TaskWaitCondition>(value);
}

}  // namespace tc::sched

TC_JSON_RECORD_CODEC(tc::sched::SupervisionPolicy)
TC_JSON_RECORD_CODEC(tc::sched::SupervisionEvent)
TC_JSON_RECORD_CODEC(tc::sched::BudgetGrant)
TC_JSON_RECORD_CODEC(tc::sched::WaitOnEffect)
TC_JSON_RECORD_CODEC(tc::sched::WaitOnChild)
TC_JSON_RECORD_CODEC(tc::sched::WaitOnChildren)
TC_JSON_RECORD_CODEC(tc::sched::WaitOnApproval)
TC_JSON_RECORD_CODEC(tc::sched::WaitOnSignal)
TC_JSON_RECORD_CODEC(tc::sched::WaitOnTimer)
TC_JSON_RECORD_CODEC(tc::sched::WaitOnChannel)
TC_JSON_RECORD_CODEC(tc::sched::WaitOnResource)
TC_JSON_RECORD_CODEC(tc::sched::WaitOnExternal)
TC_JSON_UNION_CODEC(tc::sched::TaskWaitCondition)
