/*
 * Digests accepted effect outcomes and checks that a succeeded answer matches the effect it
 * answers. The digest is taken over the canonical print of write_effect_outcome's value, and a
 * refusal to print becomes a fault. The fit check dispatches on the success's kind. When the
 * pending effect is of the matching kind, it builds maps keyed by string views into the ids and
 * refuses the first unknown, mismatched, repeated or missing id. Each refusal is an
 * unexpected_effect_outcome fault built by misfit.
 */
#include "runtime/kernel/wire/effect/resolution.hpp"

#include <map>
#include <utility>
#include <string>
#include <string_view>

#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace tc::effect {

Result<wire::Digest, wire::KernelFault> digest_effect_outcome(const EffectOutcome& outcome) {
  auto text = wire::canonical_json_text(write_effect_outcome(outcome));
  if (!text) return Err{wire::record_error_to_fault(text.error())};
  return wire::compute_digest(*text);
}

namespace {

// Effect e1 with answer "tools" and what "answers call c9 twice; …" gives "the tools answer to
// effect e1 answers call c9 twice; …".
wire::KernelFault misfit(const wire::EffectId& effect_id, std::string_view answer, std::string what) {
  return wire::KernelFault{wire::FaultCode::UnexpectedEffectOutcome,
                           "the " + std::string(answer) + " answer to effect " + effect_id.text() + " " + std::move(what)};
}

// The attempts an effect names, by task id, and which of them the answer has named.
struct NamedAttempts {
  // Maps each task id to the attempt id the effect names. The views point into the effect, which
  // must outlive this map.
  std::map<std::string_view, std::string_view> by_task;
  // Tasks already answered. operator[] inserts false for a task first seen, so an unanswered task
  // reads false.
  std::map<std::string_view, bool> answered;
};

// Walks the answers in order and stops at the first answer whose task the effect lacks, whose
// attempt differs, or whose task repeats. The rule text is appended to every message.
template <class Answer>
Status<wire::KernelFault> check_attempts(const wire::EffectId& effect_id, std::string_view answer_name,
                                         NamedAttempts& named, const std::vector<Answer>& answers,
                                         std::string_view rule) {
  for (const Answer& a : answers) {
    const auto launched = named.by_task.find(a.task_id.view());
    if (launched == named.by_task.end())
      return Err{misfit(effect_id, answer_name,
                        "names task " + a.task_id.text() + ", which that effect does not name; " + std::string(rule))};
    if (launched->second != a.attempt_id.view())
      return Err{misfit(effect_id, answer_name,
                        "names task " + a.task_id.text() + " with attempt " + a.attempt_id.text() +
                            ", but the effect names it with attempt " + std::string(launched->second) + "; " +
                            std::string(rule))};
    // exchange sets the flag and returns its old value. For answers t1, t1, the first returns
    // false and the second returns true, so the second is refused.
    if (std::exchange(named.answered[a.task_id.view()], true))
      return Err{misfit(effect_id, answer_name, "names task " + a.task_id.text() + " twice; " + std::string(rule))};
  }
  return Ok{};
}

}  // namespace

Status<wire::KernelFault> check_outcome_fits_effect(const KernelEffect& pending, const EffectSuccess& success) {
  if (const auto* tools = std::get_if<ToolsSuccess>(&success)) {
    const auto* batch = std::get_if<ExecuteToolsEffect>(&pending.effect);
    // A success of this kind that faces a different effect kind passes unchecked here.
    if (!batch) return Ok{};
    constexpr std::string_view rule = "a tools answer gives each call of its batch at most one result";
    std::map<std::string_view, bool> answered;
    // emplace keeps the first entry, so duplicate call ids within the batch collapse into one.
    for (const ToolCall& call : batch->calls) answered.emplace(call.call_id.view(), false);
    for (const ToolResultPayload& result : tools->results) {
      // Every result alternative carries a call_id, which the visitor reads whatever the variant
      // holds.
      const wire::CallId& id = std::visit([](const auto& r) -> const wire::CallId& { return r.call_id; }, result);
      const auto at = answered.find(id.view());
      if (at == answered.end())
        return Err{misfit(pending.effect_id, "tools",
                          "answers call " + id.text() + ", which that effect did not ask for; " + std::string(rule))};
      if (std::exchange(at->second, true))
        return Err{misfit(pending.effect_id, "tools", "answers call " + id.text() + " twice; " + std::string(rule))};
    }
    return Ok{};
  }
  if (const auto* provider = std::get_if<ProviderSuccess>(&success)) {
    const auto* completed = std::get_if<ProviderCompleted>(&provider->outcome);
    // Only a completed turn carries tool calls to check; any other provider outcome fits.
    if (!completed) return Ok{};
    std::map<std::string_view, bool> seen;
    for (const ToolCall& call : completed->message.tool_calls) {
      // No effect is consulted here: the call ids within the turn need only be distinct.
      if (std::exchange(seen[call.call_id.view()], true))
        return Err{misfit(pending.effect_id, "provider",
                          "repeats call id " + call.call_id.text() +
                              "; each call of a model turn needs an id of its own, which its result answers")};
    }
    return Ok{};
  }
  if (const auto* spawned = std::get_if<TasksSpawnedSuccess>(&success)) {
    const auto* spawn = std::get_if<SpawnTasksEffect>(&pending.effect);
    if (!spawn) return Ok{};
    constexpr std::string_view rule =
        "a tasks_spawned answer reports each task its spawn_tasks launched, once, under the launched attempt id";
    NamedAttempts named;
    for (const TaskLaunch& launch : spawn->tasks) named.by_task.emplace(launch.task_id.view(), launch.attempt_id.view());
    // For spawned t1/a1 and t2/a2 with an answer naming only t1/a1, this check passes, and the
    // loop below then refuses t2 as left out.
    TC_TRY(check_attempts(pending.effect_id, "tasks_spawned", named, spawned->attempts, rule));
    for (const TaskLaunch& launch : spawn->tasks) {
      if (!named.answered[launch.task_id.view()])
        return Err{misfit(pending.effect_id, "tasks_spawned",
                          "leaves out task " + launch.task_id.text() + " (attempt " + launch.attempt_id.text() +
                              "); " + std::string(rule) + ", started or failed")};
    }
    return Ok{};
  }
  if (const auto* preempted = std::get_if<TasksPreemptedSuccess>(&success)) {
    const auto* preempt = std::get_if<PreemptTasksEffect>(&pending.effect);
    if (!preempt) return Ok{};
    NamedAttempts named;
    for (const TaskAttemptRef& ref : preempt->attempts) named.by_task.emplace(ref.task_id.view(), ref.attempt_id.view());
    // No completeness pass follows, so a preemption answer may leave out attempts that the effect
    // named.
    return check_attempts(pending.effect_id, "tasks_preempted", named, preempted->attempts,
                          "a tasks_preempted answer names only attempts its preempt_tasks named, each once");
  }
  // A success of any other kind fits whatever effect is pending.
  return Ok{};
}

}  // namespace tc::effect
