// A seeded operation generator: a host that configures an operation with a configuration of
// its own choosing, starts an agent, a workflow or a dynamic workflow, and drives it through
// prepare/commit to its end, answering every effect kind with every outcome it has (provider
// turns with tool calls of every kind, tool results inline and external, approvals, spawns,
// preemptions, memory, archives, payload loads, milestones), delivering signals and child
// completions, issuing every host command and acknowledging checkpoints as a host does.
// Every choice comes from a `Choices` source, so a seed (or fuzz input) replays exactly.
//
// Each family of inputs sits behind a switch in `Features` (all on by default), so that a
// caller can leave out what it does not want to exercise.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "choices.hpp"
#include "runtime/kernel/wire/checkpoint/ack.hpp"
#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "runtime/kernel/wire/effect/kernel_effect.hpp"
#include "runtime/kernel/wire/effect/planned_step.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/transaction/commit.hpp"
#include "runtime/kernel/wire/transaction/prepare.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"

namespace tc::gen {

struct Features {
  bool workflow_roots = true;         // workflow roots (spawned nodes, node results, launch batches)
  bool dynamic_workflows = true;      // dynamic workflow roots and their host commands
  bool agent_workflows = true;        // start_workflow / submit_workflow_nodes from an agent (children in flight)
  bool second_workflows = true;       // an agent starting another workflow after its first one
  bool child_failures = true;         // children that fail or are cancelled, launches that fail
  bool observed_tokens = true;        // provider usage (observed input/output tokens)
  bool durable_content = true;        // tool results with durable content blocks
  bool large_results = true;          // tool outputs over the inline threshold, external results
  bool read_results = true;           // read_result page-ins of earlier results and archives
  bool small_windows = true;          // small context windows: compaction, page-outs and their archives
  bool renewal = true;                // tiny windows and low observed counts: the context is renewed
  bool measurements = true;           // host token measurements of tool results
  bool rate_limits = true;            // governance rate limits
  bool approvals = true;              // ask-user rules and approval answers
  bool signals = true;                // signal deliveries
  bool memory = true;                 // memory queries, writes and their effects
  bool milestones = true;             // verification contracts and milestone evaluations
  bool skills = true;                 // skills in the catalog, activated by tool and host
  bool policy_patches = true;         // live policy patches (signal, governance, recovery)
  bool quota_patches = true;          // live resource quota tightening
  bool host_commands = true;          // the other host commands
  bool time_jumps = true;             // observed_at_ms leaps of hours and days
  bool cancellation = true;           // a cancel that ends the run
  bool number_forms = true;           // whole numbers in free JSON written 1.0, 1e0, -0, 1e-400, ...
  bool wrong_answers = true;          // answers that do not fit their effect (refused), racing children's ends
  // Several waits at once: workflows of several batches (chains, diamonds), several workflow
  // calls in one model turn beside gated calls and memory, children ending before their
  // launch answer, signals of every urgency, preemptions and appends while a batch waits,
  // signals while a milestone is judged. Off, the generator draws exactly as without it.
  bool crowded_waits = true;
};

// Every switch by name, in declaration order.
inline const std::vector<std::pair<std::string_view, bool Features::*>>& feature_switches() {
  static const std::vector<std::pair<std::string_view, bool Features::*>> table = {
      {"workflow_roots", &Features::workflow_roots},     {"dynamic_workflows", &Features::dynamic_workflows},
      {"agent_workflows", &Features::agent_workflows},   {"second_workflows", &Features::second_workflows},
      {"child_failures", &Features::child_failures},     {"observed_tokens", &Features::observed_tokens},
      {"durable_content", &Features::durable_content},   {"large_results", &Features::large_results},
      {"read_results", &Features::read_results},         {"small_windows", &Features::small_windows},
      {"renewal", &Features::renewal},
      {"measurements", &Features::measurements},         {"rate_limits", &Features::rate_limits},
      {"approvals", &Features::approvals},               {"signals", &Features::signals},
      {"memory", &Features::memory},                     {"milestones", &Features::milestones},
      {"skills", &Features::skills},                     {"policy_patches", &Features::policy_patches},
      {"quota_patches", &Features::quota_patches},
      {"host_commands", &Features::host_commands},       {"time_jumps", &Features::time_jumps},
      {"cancellation", &Features::cancellation},         {"number_forms", &Features::number_forms},
      {"wrong_answers", &Features::wrong_answers},       {"crowded_waits", &Features::crowded_waits}};
  return table;
}

// Turns off the switches named in a comma-separated list; false when a name is unknown.
inline bool turn_off(Features& f, std::string_view names) {
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    const std::string_view name = names.substr(0, comma);
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    if (name.empty()) continue;
    bool found = false;
    for (const auto& [n, member] : feature_switches())
      if (n == name) {
        f.*member = false;
        found = true;
      }
    if (!found) return false;
  }
  return true;
}

// One thing the host did that the journal or the tail keeps.
struct HostAction {
  enum class Kind { Commit, Ack } kind = Kind::Commit;
  std::string label;         // what the generator meant to do
  std::string envelope;      // Commit: the envelope prepared
  std::string record_bytes;  // Commit: the record appended
  std::uint64_t through = 0;     // Ack: the step acknowledged
  std::string head;              // Ack: the covered head
  std::string checkpoint_bytes;  // Ack: the candidate acknowledged
  std::string planned_step;      // Commit: the plan's JSON (kept only when asked for)
};

// How often each kind of input was committed and refused.
struct Coverage {
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> by_label;
  std::map<std::string, std::string> first_refusal;  // label -> the first refusal's text
  void count(const std::string& label, bool committed) {
    auto& c = by_label[label];
    (committed ? c.first : c.second)++;
  }
  std::uint64_t committed(const std::string& label) const {
    auto it = by_label.find(label);
    return it == by_label.end() ? 0 : it->second.first;
  }
};

namespace detail {

inline std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
inline std::string num(std::uint64_t v) { return std::to_string(v); }
inline std::string dec(std::uint64_t v) { return "\"" + std::to_string(v) + "\""; }

}  // namespace detail

// What a chat API would refuse in the contexts a planned step hands the model: each
// assistant tool call answered directly by exactly one tool turn, before any other turn (the
// state turn after the turns included); no tool turn without its call; no call id twice in
// a turn. Each fault is appended as "step N: ...".
inline void check_contexts(const obs::PlannedStep& step, std::uint64_t step_seq, std::vector<std::string>& faults) {
  const auto* effects = std::get_if<effect::EffectsDisposition>(&step.disposition);
  if (!effects) return;
  for (const effect::KernelEffect& e : effects->effects) {
    const auto* call = std::get_if<context::CallProviderEffect>(&e.effect);
    if (!call) continue;
    const auto fault = [&](const std::string& what) { faults.push_back("step " + std::to_string(step_seq) + ": " + what); };
    std::vector<std::string> open;
    const auto close = [&] {
      for (const std::string& id : open) fault("call " + id + " has no result right after its turn");
      open.clear();
    };
    for (const ProviderMessage& turn : call->context.turns) {
      if (turn.role == MessageRole::Tool && turn.tool_call_id) {
        const auto at = std::find(open.begin(), open.end(), turn.tool_call_id->text());
        if (at == open.end()) fault("result " + turn.tool_call_id->text() + " answers no call of the turn before it");
        else open.erase(at);
        continue;
      }
      close();
      for (const ToolCall& c : turn.tool_calls) {
        if (std::find(open.begin(), open.end(), c.call_id.text()) != open.end()) fault("call id " + c.call_id.text() + " twice in a turn");
        open.push_back(c.call_id.text());
      }
    }
    close();
  }
}

class OperationGenerator {
 public:
  OperationGenerator(Choices& choices, Features features, std::uint64_t max_inputs = 60)
      : c_(choices), f_(features), max_inputs_(max_inputs) {}

  // Called after every commit with the runtime and the commit's index in actions().
  std::function<void(const transaction::CanonicalRuntime&, std::size_t)> on_commit;
  // Keep every commit's planned step JSON (to show where a replayed plan differs).
  bool keep_plans = false;

  const transaction::CanonicalRuntime& runtime() const { return runtime_; }
  const std::vector<HostAction>& actions() const { return actions_; }
  const Coverage& coverage() const { return coverage_; }
  // Refused inputs that changed something, and wrong answers that were taken: each a short
  // description.
  const std::vector<std::string>& faults() const { return faults_; }
  // What a chat API would refuse in the contexts of the call_provider effects published:
  // each "step N: ...".
  const std::vector<std::string>& context_faults() const { return context_faults_; }
  std::uint64_t committed_inputs() const { return committed_; }
  // Where a model call or tools were pending beside a workflow the host saw in flight: each
  // "step N: ...".
  const std::vector<std::string>& waits_faults() const { return waits_faults_; }
  // Whether the last commit left several waits at once (a "state.*" label of the coverage).
  bool crowded() const { return crowded_; }

  // The rule of waiting as a host sees it: a call_provider or an execute_tools is pending only
  // alone among the effects the agent's loop waits on (a model call, tools, an approval,
  // memory, a payload, a milestone verdict), and never while a workflow is in flight: a launch
  // or a preemption pending, or tasks the host launched that have not ended by its own ledger
  // (`live`). Empty when it holds.
  static std::string waits_fault(const transaction::CanonicalRuntime& rt, const std::set<std::string>& live) {
    if (rt.view.terminal) return {};
    std::string workflow, model, loop;
    std::size_t loop_effects = 0;
    for (const auto& entry : rt.view.pending_effects) {
      const auto& e = entry.second.effect;
      const HostEffectKind kind = effect::effect_kind_of(e);
      const std::string name(effect_kind_name(kind));
      if (std::holds_alternative<effect::SpawnTasksEffect>(e) || std::holds_alternative<effect::PreemptTasksEffect>(e))
        workflow += name + " ";
      if (std::holds_alternative<context::CallProviderEffect>(e) || std::holds_alternative<effect::ExecuteToolsEffect>(e))
        model += name + " ";
      if (sched::is_agent_loop_effect(kind)) {
        loop += name + " ";
        ++loop_effects;
      }
    }
    for (const std::string& task : live) workflow += task + " ";
    if (model.empty()) return {};
    if (!workflow.empty()) return model + "pending beside a workflow in flight (" + workflow + ")";
    if (loop_effects > 1) return model + "pending beside other waits of the agent's loop (" + loop + ")";
    return {};
  }

  // One host action (an input prepared and committed or refused, with an acknowledgement
  // when the host decides to take one). False when the run is over.
  bool advance() {
    if (done_) return false;
    if (committed_ == 0) return begin();
    if (runtime_.view.terminal || committed_ >= max_inputs_ || attempts_ >= max_inputs_ * 3 || c_.exhausted()) {
      done_ = true;
      return false;
    }
    ++attempts_;
    if (!act()) ++idle_rounds_;
    else idle_rounds_ = 0;
    if (std::string fault = waits_fault(runtime_, live_); !fault.empty() && runtime_.view.head)
      waits_faults_.push_back("step " + std::to_string(runtime_.view.head->step_seq) + ": " + fault);
    if (idle_rounds_ > 8) done_ = true;
    return !done_;
  }

  // What a drive to the end did: why no terminal was reached (empty when one was), and the
  // records it committed.
  struct Drive {
    std::string failure;
    std::vector<std::string> records;
    std::string waits;  // the first step that broke the rule of waiting (waits_fault), if one did
  };
  // From a copy of the handle as it stands, correct answers only: the pending effects answered
  // first-listed first (or last-listed first), the model finishing at once; with nothing
  // pending, the children of the kernel's launch ledger end one by one, and a dynamic root is
  // closed. What the steps' contexts break is added to `context_faults`.
  Drive drive_to_terminal(bool last_first, std::vector<std::string>& context_faults) const {
    transaction::CanonicalRuntime rt = runtime_;
    std::map<std::string, std::string> bodies = stored_;
    for (const auto& [handle, content] : archived_) bodies["store://" + handle] = content;
    Drive drive;
    std::uint64_t now = std::max(now_ms_, rt.view.last_observed_at_ms);
    bool closed = false;
    std::set<std::string> live = live_;  // the host's ledger, carried on through the drive
    bool ended_workflow = false;
    const auto send = [&](const std::string& input) -> bool {
      const std::string envelope = R"({"operation_id":"op","input_id":"drive-)" + detail::num(drive.records.size()) +
                                   R"(","observed_at_ms":)" + detail::dec(++now) + R"(,"input":)" + input + "}";
      transaction::PrepareOutcome o = transaction::prepare_input(rt, envelope);
      if (const auto* r = o.rejected(); r && r->fault.message.find("hard limit") != std::string::npos) {
        if (auto written = checkpoint::checkpoint_candidate(rt))
          (void)checkpoint::ack_checkpoint(rt, written->through_step_seq, written->covered_head.text());
        o = transaction::prepare_input(rt, envelope);
      }
      const transaction::PreparedOutcome* p = o.prepared();
      if (!p) {
        drive.failure = "refused " + envelope.substr(0, 300) + ": " +
                        (o.rejected() ? o.rejected()->fault.message.substr(0, 300) : std::string("replayed"));
        return false;
      }
      check_contexts(*p->planned_step, p->record->step_seq, context_faults);
      drive.records.push_back(p->record_bytes);
      if (!transaction::commit_transaction(rt, p->prepare_token.text(), p->record->record_digest.text())) {
        drive.failure = "commit refused";
        return false;
      }
      ended_workflow = ends_workflow(*p->planned_step);
      if (ended_workflow) live.clear();
      return true;
    };
    const auto check_waits = [&] {
      if (std::string fault = waits_fault(rt, live); !fault.empty() && drive.waits.empty())
        drive.waits = "step " + std::to_string(rt.view.head->step_seq) + ": " + fault;
    };
    for (int inputs = 0; inputs < 300; ++inputs) {
      // Done, or never started (a start the configuration refused).
      if (rt.view.terminal || rt.view.lifecycle != effect::OperationLifecycle::Running) return drive;
      if (!rt.view.pending_effects.empty()) {
        std::vector<const Effect*> pending;
        for (const auto& entry : rt.view.pending_effects) pending.push_back(&entry.second);
        const Effect e = last_first ? *pending.back() : *pending.front();
        if (!send(R"({"kind":"resolve_effect","effect_id":")" + e.effect_id.text() + R"(","outcome":)" +
                  correct_answer(e, bodies) + "}"))
          return drive;
        if (const auto* s = std::get_if<effect::SpawnTasksEffect>(&e.effect); s && !ended_workflow)
          for (const effect::TaskLaunch& t : s->tasks)
            if (!ended_.contains(t.attempt_id.text())) live.insert(t.task_id.text());
        if (const auto* p = std::get_if<effect::PreemptTasksEffect>(&e.effect))
          for (const effect::TaskAttemptRef& t : p->attempts) live.erase(t.task_id.text());
        check_waits();
        continue;
      }
      const auto& kernel = rt.driver.kernel;
      if (kernel && !kernel->attempts.empty()) {
        const auto [task, attempt] = *kernel->attempts.begin();
        if (!send(child_end(task, attempt, R"({"status":"completed","output":"done"})"))) return drive;
        live.erase(task);
        check_waits();
        continue;
      }
      if (root_ == Root::Dynamic && !closed) {
        closed = true;
        if (!send(R"({"kind":"host_control","command":{"kind":"complete_dynamic_workflow"}})")) return drive;
        continue;
      }
      drive.failure = "running with nothing pending and no child to end: " + kernel_summary(rt);
      return drive;
    }
    drive.failure = "no terminal after 300 inputs";
    return drive;
  }

  // What the kernel waits on, in a few words (for a drive that found nothing to answer).
  static std::string kernel_summary(const transaction::CanonicalRuntime& rt) {
    const auto& k = rt.driver.kernel;
    if (!k) return "no kernel";
    std::string out = "root " + std::string(k->root_is_workflow ? "workflow" : "agent");
    if (const sched::TaskControlBlock* root = sched::find_task(k->tasks.tasks, sched::kRootTaskId))
      out += ", root lifecycle " + std::to_string(root->lifecycle);
    if (k->root_suspension) {
      out += ", awaiting [";
      for (const std::string& a : k->root_suspension->awaiting) out += a + " ";
      out += "]";
    }
    if (k->workflow) {
      out += ", workflow nodes [";
      for (const sched::TaskGraphNode& n : k->workflow->graph.nodes)
        out += std::string(sched::kNodeStateNames[static_cast<std::size_t>(n.state)]) + " ";
      out += "]";
    }
    if (k->pending_workflow_batch) out += ", a batch waits";
    if (k->plain.workflow_launch_deferred) out += ", launch deferred";
    if (k->plain.pending_approval) out += ", approval parked";
    if (k->plain.pending_tool_calls) out += ", " + std::to_string(k->plain.pending_tool_calls->size()) + " calls pending";
    if (!k->held_tool_results.empty()) out += ", held results";
    if (k->active_host_effect) out += ", page-out active";
    if (k->host_effect_continuation) out += ", continuation held";
    if (k->pending_interrupt) out += ", interrupt pending";
    if (k->plain.dynamic_workflow_open) out += ", dynamic open";
    for (const sched::TaskControlBlock& t : k->tasks.tasks)
      if (t.task_id != sched::kRootTaskId) out += ", task " + t.task_id + " " + std::to_string(t.lifecycle);
    return out;
  }

  // The records' bytes in journal order.
  std::vector<std::string> record_bytes() const {
    std::vector<std::string> out;
    for (const HostAction& a : actions_)
      if (a.kind == HostAction::Kind::Commit) out.push_back(a.record_bytes);
    return out;
  }

 private:
  using Effect = effect::KernelEffect;

  // ---- the host's transaction ----

  bool submit(const std::string& label, const std::string& input_json) {
    now_ms_ += c_.between(1, 40);
    if (f_.time_jumps && c_.percent(4)) now_ms_ += c_.percent(50) ? c_.between(1, 20) * 3'600'000 : c_.between(1, 9) * 86'400'000;
    const std::string envelope = R"({"operation_id":"op","input_id":"i)" + detail::num(next_input_++) +
                                 R"(","observed_at_ms":)" + detail::dec(now_ms_) + R"(,"input":)" + input_json + "}";
    const auto head_before = runtime_.view.head;
    const auto pending_before = runtime_.view.pending_effects.size();
    const auto lifecycle_before = runtime_.view.lifecycle;
    transaction::PrepareOutcome o = transaction::prepare_input(runtime_, envelope);
    // A full tail: the host stores and acknowledges a checkpoint, then retries unchanged.
    if (const auto* r = o.rejected(); r && r->fault.message.find("hard limit") != std::string::npos) {
      coverage_.count("tail_full", false);
      acknowledge();
      o = transaction::prepare_input(runtime_, envelope);
    }
    const transaction::PreparedOutcome* p = o.prepared();
    if (!p) {
      ledger_ends_.clear();
      ledger_starts_.clear();
      coverage_.count(label, false);
      if (const auto* r = o.rejected()) coverage_.first_refusal.emplace(label, r->fault.message.substr(0, 400));
      if (runtime_.view.head != head_before || runtime_.view.pending_effects.size() != pending_before ||
          runtime_.view.lifecycle != lifecycle_before)
        faults_.push_back("refused " + label + " changed the journal view");
      return false;
    }
    std::string bytes = p->record_bytes;
    std::string plan = keep_plans ? effect::write_planned_step_json(*p->planned_step) : std::string();
    const std::string token = p->prepare_token.text();
    const std::string digest = p->record->record_digest.text();
    auto committed = transaction::commit_transaction(runtime_, token, digest);
    if (!committed) {
      faults_.push_back("commit of " + label + " refused");
      done_ = true;
      return false;
    }
    coverage_.count(label, true);
    ++committed_;
    check_contexts(*p->planned_step, p->record->step_seq, context_faults_);
    // The host's ledger: what the input ended, then a workflow that ended (completed or given
    // up) ends its tasks (the host stops any still running), then the tasks it launched.
    for (const std::string& task : ledger_ends_) live_.erase(task);
    if (ends_workflow(*p->planned_step)) live_.clear();
    else live_.insert(ledger_starts_.begin(), ledger_starts_.end());
    ledger_ends_.clear();
    ledger_starts_.clear();
    note_states();
    if (const auto& kernel = runtime_.driver.kernel; kernel && !kernel->deferred_host_effects.empty())
      coverage_.count("state.queued_page_out", true);
    // What the kernel made of it: every kind tag in the plan (observations, effects, terminals).
    for (std::size_t at = plan.find(R"("kind":")"); at != std::string::npos; at = plan.find(R"("kind":")", at + 1)) {
      const std::size_t from = at + 8, to = plan.find('"', from);
      coverage_.count("plan." + plan.substr(from, to - from), true);
    }
    actions_.push_back(
        HostAction{HostAction::Kind::Commit, label, envelope, std::move(bytes), 0, {}, {}, std::move(plan)});
    if (on_commit) on_commit(runtime_, actions_.size() - 1);
    // A host stores a checkpoint when advised to, and now and then unasked.
    if ((committed->checkpoint_advice_json && c_.percent(90)) || c_.percent(12)) acknowledge();
    return true;
  }

  static bool ends_workflow(const obs::PlannedStep& step) {
    return std::any_of(step.observations.begin(), step.observations.end(), [](const obs::KernelObservation& o) {
      return std::holds_alternative<obs::WorkflowCompleted>(o);
    });
  }

  // The crowded states a commit leaves, counted as "state.*" (the checks after the commit
  // checkpoint and restore each of them).
  void note_states() {
    crowded_ = false;
    const auto& k = runtime_.driver.kernel;
    if (!k || runtime_.view.terminal) return;
    bool preempt = false, approval = false, memory = false, milestone = false;
    for (const auto& entry : runtime_.view.pending_effects) {
      const auto& e = entry.second.effect;
      preempt |= std::holds_alternative<effect::PreemptTasksEffect>(e);
      approval |= std::holds_alternative<effect::RequestApprovalEffect>(e);
      memory |= std::holds_alternative<effect::QueryMemoryEffect>(e) || std::holds_alternative<effect::PersistMemoryEffect>(e);
      milestone |= std::holds_alternative<effect::EvaluateMilestoneEffect>(e);
    }
    const auto state = [&](const std::string& label) {
      coverage_.count("state." + label, true);
      crowded_ = true;
    };
    if (k->plain.workflow_launch_deferred) {
      state("launch_deferred." + std::string(root_name()));
      if (preempt) state("preempt_while_deferred");
    }
    const bool agent_workflow = !k->root_is_workflow && sched::workflow_in_flight(*k);
    if (k->workflow)
      for (const sched::TaskGraphNode& n : k->workflow->graph.nodes)
        if (n.depends_on.size() > 1 && n.state == sched::NodeState::Pending) {
          state("join_waiting." + std::string(root_name()));
          break;
        }
    if (agent_workflow && approval) state("workflow_beside_approval");
    if (agent_workflow && memory) state("workflow_beside_memory");
    if (milestone && (k->signals.depth() > 0 || !k->context.plain.signals.empty())) state("contract_signal_waiting");
  }

  void acknowledge() {
    auto written = checkpoint::checkpoint_candidate(runtime_);
    if (!written) return;
    if (!checkpoint::ack_checkpoint(runtime_, written->through_step_seq, written->covered_head.text()).ok()) return;
    actions_.push_back(HostAction{HostAction::Kind::Ack, "ack", {}, {}, written->through_step_seq,
                                  written->covered_head.text(), std::move(written->checkpoint_bytes), {}});
    coverage_.count("ack", true);
  }

  // ---- the configuration and the root ----

  std::string configuration() {
    std::string tools = R"({"name":"search","description":"find","parameters":{}},)"
                        R"({"name":"fetch","description":"get a page","parameters":{}},)"
                        R"({"name":"danger","description":"d","parameters":{"default":)" + number(1) + "}},"
                        R"({"name":"nuke","description":"n","parameters":{}})";
    // The kernel tools a host declares in its catalog are offered to the model too.
    std::string core = R"("search","fetch","danger")";
    for (const char* name : {"read_object", "send_message", "publish_channel", "receive_mailbox", "receive_channel",
                             "start_workflow", "submit_workflow_nodes"}) {
      if (!f_.agent_workflows && std::string_view(name).find("workflow") != std::string_view::npos) continue;
      tools += R"(,{"name":")" + std::string(name) + R"(","description":"kernel tool","parameters":{}})";
      core += R"(,")" + std::string(name) + "\"";
    }
    std::string c = R"({"host_effect_support":{"supported":["call_provider","execute_tools","request_approval",)"
                    R"("spawn_tasks","preempt_tasks","persist_memory","query_memory","archive_page_out",)"
                    R"("load_payload","evaluate_milestone"]},"tool_catalog":[)" + tools + "]";
    // Governance: permission rules, a vetoed tool, rate limits, ask-user rules.
    std::string rules;
    if (f_.approvals) rules += R"({"tool_pattern":"danger","action":"ask_user"})";
    if (c_.percent(40)) rules += std::string(rules.empty() ? "" : ",") + R"({"tool_pattern":"fetch","action":"deny"})";
    c += R"(,"governance_policy":{"rules":[)" + rules + R"(],"vetoed_tools":["nuke"])";
    if (f_.rate_limits) {
      const std::uint64_t window_ms = c_.pick(std::vector<std::uint64_t>{500, 60'000, 3'600'000});
      const std::uint64_t max_calls = c_.between(1, 3);
      c += R"(,"rate_limits":[{"tool":"search","max_calls":)" + detail::num(max_calls) + R"(,"window_ms":)" +
           detail::dec(window_ms) + "}]";
    }
    c += "}";
    if (f_.memory) c += R"(,"memory_access":{"binding_id":"mem","capabilities":{"read":true,"write":true}})";
    inline_threshold_ = c_.pick(std::vector<std::uint64_t>{128, 256, 1024});
    c += R"(,"payload_policy":{"inline_threshold_bytes":)" + detail::num(inline_threshold_) +
         R"(,"preview_bytes":16})";
    plan_tool_ = c_.percent(50);
    c += R"(,"feature_policy":{"memory_enabled":)" + std::string(f_.memory ? "true" : "false") +
         R"(,"plan_tool_enabled":)" + (plan_tool_ ? "true" : "false") + R"(,"knowledge_enabled":)" +
         (c_.percent(50) ? "true" : "false") + R"(,"stable_core_tool_ids":[)" + core + "]}";
    // Tail bounds: tight ones bring advice and acknowledgements early.
    const std::uint64_t soft = c_.between(2, 12);
    c += R"(,"recovery_policy":{"tail_bounds":{"soft_records":)" + detail::dec(soft) + R"(,"hard_records":)" +
         detail::dec(soft + c_.between(4, 40)) + R"(,"soft_bytes":"65536","hard_bytes":"16777216"}})";
    std::uint64_t window = 128'000;
    // Tiny windows leave no room after a compaction: the context is renewed.
    if (f_.small_windows && c_.percent(60)) window = c_.between(900, 4000);
    if (f_.renewal && c_.percent(20)) window = c_.between(250, 600);
    c += R"(,"execution_policy":{"max_context_tokens":)" + detail::num(window) + R"(,"max_turns":)" +
         detail::num(c_.between(6, 40)) + "}";
    if (window < 128'000 && c_.percent(50))
      c += R"(,"context_policy":{"preserve_recent_turns":1,"idle_micro_compact_minutes":1})";
    if (f_.milestones && c_.percent(60)) {
      contract_ = true;
      c += R"(,"verification_contracts":[{"contract_id":"vc","phases":[{"phase_id":"p1","unlocks":["fetch"]},)"
           R"({"phase_id":"p2"}]}])";
    }
    if (f_.skills)
      c += R"(,"skill_catalog":[{"name":"alpha","description":"first"},)"
           R"({"name":"beta","description":"second","allowed_tools":["search"]}])";
    if (f_.signals && c_.percent(50))
      c += R"(,"signal_policy":{"queue_max":)" + detail::num(c_.between(2, 16)) + R"(,"deadline_escalation":true})";
    if (c_.percent(30)) {
      quota_concurrent_ = 3;
      c += R"(,"resource_quota":{"max_concurrent_subagents":3,"max_total_subagents":8})";
    }
    // A grant of fewer sub-agents than a workflow may have nodes: the nodes beyond it fail.
    if (f_.child_failures && c_.percent(10))
      c += R"(,"budget_grant":{"reservation_id":"grant","subagents":)" + detail::num(c_.between(1, 3)) + "}";
    return R"({"kind":"configure_operation","config":)" + c + "}}";
  }

  bool begin() {
    if (!submit("configure", configuration())) {
      done_ = true;
      return false;
    }
    std::string entry;
    const auto roll = c_.below(100);
    if (f_.workflow_roots && roll < 25) {
      root_ = Root::Workflow;
      const std::string nodes = f_.crowded_waits && c_.percent(70) ? shaped_nodes("n") : workflow_nodes(c_.between(1, 4), "n");
      entry = R"({"kind":"workflow","spec":{"name":"w","nodes":[)" + nodes + "]}}";
    } else if (f_.dynamic_workflows && roll < 37) {
      root_ = Root::Dynamic;
      entry = R"({"kind":"dynamic_workflow"})";
    } else {
      root_ = Root::Agent;
      std::string run_spec;
      if (contract_ && c_.percent(60)) run_spec = R"(,"run_spec":{"goal":"g","verification_contract_id":"vc"})";
      entry = R"({"kind":"agent","task":{"goal":"find the answer","criteria":["it is found"]})" + run_spec + "}";
    }
    if (!submit("start_" + std::string(root_name()), R"({"kind":"start_operation","entry":)" + entry +
                                                           R"(,"initial_context":{}})")) {
      done_ = true;
      return false;
    }
    return true;
  }

  enum class Root { Agent, Workflow, Dynamic };
  std::string_view root_name() const {
    return root_ == Root::Agent ? "agent" : root_ == Root::Workflow ? "workflow" : "dynamic_workflow";
  }

  // `count` nodes with fresh ids; some depend on the one before.
  std::string workflow_nodes(std::uint64_t count, std::string_view prefix) {
    std::string nodes;
    std::string previous;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::string id = std::string(prefix) + detail::num(next_node_++);
      if (!nodes.empty()) nodes += ",";
      std::vector<std::string> after;
      if (!previous.empty() && c_.percent(40)) after.push_back(previous);
      nodes += node_json(id, after);
      previous = id;
    }
    return nodes;
  }

  // Nodes that take several batches: a chain a -> b -> c, a diamond a -> b, a -> c, b + c -> d
  // (now and then with a node of its own beside it), or two nodes joined by a third.
  std::string shaped_nodes(std::string_view prefix) {
    const std::uint64_t shape = c_.below(4);
    std::vector<std::string> ids;
    for (std::uint64_t i = 0, n = shape == 0 ? 3 : shape == 1 ? 4 : shape == 2 ? 5 : 3; i < n; ++i)
      ids.push_back(std::string(prefix) + detail::num(next_node_++));
    std::vector<std::vector<std::string>> after(ids.size());
    if (shape == 0) {
      after[1] = {ids[0]};
      after[2] = {ids[1]};
    } else if (shape == 1 || shape == 2) {
      after[1] = {ids[0]};
      after[2] = {ids[0]};
      after[3] = {ids[1], ids[2]};
    } else {
      after[2] = {ids[0], ids[1]};
    }
    std::string nodes;
    for (std::size_t i = 0; i < ids.size(); ++i) nodes += (i ? "," : "") + node_json(ids[i], after[i]);
    return nodes;
  }

  // One node: its task, its dependencies, now and then a run spec (a contract, a schema).
  std::string node_json(const std::string& id, const std::vector<std::string>& after) {
    std::string node = R"({"node_id":")" + id + R"(","task":{"goal":"part )" + id + "\"}";
    if (!after.empty()) {
      node += R"(,"depends_on":[)";
      for (std::size_t i = 0; i < after.size(); ++i) node += (i ? ",\"" : "\"") + after[i] + "\"";
      node += "]";
    }
    std::string run_spec;
    if (contract_ && c_.percent(15)) run_spec = R"(,"verification_contract_id":"vc")";
    if (f_.number_forms && c_.percent(20)) {
      const std::string maximum = number(10), max_turns = number(4);
      run_spec += R"(,"metadata":{"max_turns":)" + max_turns +
                  R"(,"output_schema":{"type":"object","properties":{"n":{"type":"number","maximum":)" + maximum +
                  "}}}}";
    }
    if (!run_spec.empty()) node += R"(,"run_spec":{"goal":"checked")" + run_spec + "}";
    return node + "}";
  }

  // ---- one step of the host ----

  bool act() {
    if (f_.wrong_answers && c_.percent(4) && racing_end()) return true;
    if (f_.crowded_waits && crowded_move()) return true;
    const bool pending = !runtime_.view.pending_effects.empty();
    // While a page-out is out, the host compacts again now and then: another page-out queues.
    if (f_.small_windows && f_.host_commands && runtime_.driver.kernel && runtime_.driver.kernel->active_host_effect &&
        runtime_.driver.kernel->context.history.messages.size() > 6 && c_.percent(50))
      return control("force_compact", R"({"kind":"force_compact"})");
    const auto roll = c_.below(100);
    if (roll < 8 && f_.signals) return deliver_signal();
    if (roll < 16 && !running_.empty()) return complete_child();
    if (roll < 27 && f_.host_commands) return host_command();
    if (roll < 30 && (f_.policy_patches || f_.quota_patches)) return policy_patch();
    if (pending) return answer_effect();
    if (!running_.empty()) return complete_child();
    if (root_ == Root::Dynamic && f_.host_commands) return dynamic_command();
    return host_command();
  }

  // Moves that crowd the agent's waits: a child of the batch whose launch is not answered yet
  // ends first (its dependents wait for the next batch), a signal of any urgency while a
  // workflow is in flight or a milestone is judged, a dynamic root's append while a batch
  // waits for its launch answer.
  bool crowded_move() {
    bool spawn = false, preempt = false, milestone = false;
    for (const auto& entry : runtime_.view.pending_effects) {
      spawn |= std::holds_alternative<effect::SpawnTasksEffect>(entry.second.effect);
      preempt |= std::holds_alternative<effect::PreemptTasksEffect>(entry.second.effect);
      milestone |= std::holds_alternative<effect::EvaluateMilestoneEffect>(entry.second.effect);
    }
    if (spawn && c_.percent(30) && early_end()) return true;
    const bool in_flight = spawn || preempt || !live_.empty();
    if (f_.signals && (in_flight || milestone) && c_.percent(in_flight ? 10 : 40)) return urgent_signal(in_flight);
    if (root_ == Root::Dynamic && f_.dynamic_workflows && spawn && c_.percent(20)) return append_beside_batch();
    return false;
  }

  // A child of the pending launch ends before the launch is answered: the end is taken, and
  // the launch answer does not make it run again.
  bool early_end() {
    const std::vector<std::pair<std::string, std::string>> unanswered = unanswered_launches();
    if (unanswered.empty()) return false;
    const auto launch = c_.pick(unanswered);
    const bool failed = f_.child_failures && c_.percent(20);
    const std::string result = failed ? R"({"status":"failed","error":"gave up early"})"
                                      : R"({"status":"completed","output":"done early"})";
    return send_early_end(launch, result);
  }

  // The launches of a pending spawn_tasks whose end has not been taken: (task_id, attempt_id).
  std::vector<std::pair<std::string, std::string>> unanswered_launches() const {
    std::vector<std::pair<std::string, std::string>> unanswered;
    for (const auto& entry : runtime_.view.pending_effects)
      if (const auto* spawn = std::get_if<effect::SpawnTasksEffect>(&entry.second.effect))
        for (const effect::TaskLaunch& t : spawn->tasks)
          if (!ended_.contains(t.attempt_id.text())) unanswered.emplace_back(t.task_id.text(), t.attempt_id.text());
    return unanswered;
  }

  // A launch's end sent before its answer, recorded once taken.
  bool send_early_end(const std::pair<std::string, std::string>& launch, const std::string& result) {
    const auto& [task, attempt] = launch;
    if (!submit("child_early", child_end(task, attempt, result))) return false;
    ended_.insert(attempt);
    ended_list_.emplace_back(task, attempt);
    return true;
  }

  // A signal of a drawn urgency, now and then aimed at the root, while the agent is busy.
  bool urgent_signal(bool in_flight) {
    static const std::vector<std::string> urgencies = {"low", "normal", "high", "critical"};
    const std::string urgency = c_.pick(urgencies);
    std::string signal = R"({"signal_id":"s)" + detail::num(next_signal_++) + R"(","source":"gateway","urgency":")" +
                         urgency + "\"";
    if (c_.percent(50)) signal += R"(,"target":{"kind":"task","task_id":"root"})";
    signal += R"(,"payload":{"note":"while busy )" + detail::num(next_signal_) + "\"}}";
    const std::string delivery = "d" + detail::num(next_delivery_++);
    if (!submit("signal", R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal","delivery_id":")" +
                              delivery + R"(","attempt":1,"signal":)" + signal + "}}"))
      return false;
    coverage_.count(std::string(in_flight ? "state.signal_in_flight." : "state.signal_while_judged.") + urgency, true);
    return true;
  }

  // A dynamic root appends nodes while a batch waits for its launch answer: those that are
  // ready wait for the next batch.
  bool append_beside_batch() {
    const std::string nodes = c_.percent(50) ? shaped_nodes("d") : workflow_nodes(c_.between(1, 2), "d");
    if (!control("append_workflow_nodes", R"({"kind":"append_workflow_nodes","nodes":[)" + nodes + "]}")) return false;
    coverage_.count("state.append_while_batch", true);
    return true;
  }

  // ---- effects ----

  bool answer_effect() {
    const auto& pending = runtime_.view.pending_effects;
    auto it = pending.begin();
    if (pending.size() > 1 && c_.percent(40)) std::advance(it, static_cast<long>(c_.below(pending.size())));
    const Effect e = it->second;
    const std::string id = e.effect_id.text();
    const std::string kind(effect_kind_name(effect::effect_kind_of(e.effect)));
    // Any effect may fail now and then.
    if (c_.percent(kind == "call_provider" ? 4 : kind == "archive_page_out" ? 20 : 6)) {
      static const std::vector<std::string> kinds = {"transport_exhausted", "protocol_error", "storage_unavailable",
                                                      "permission_denied", "resource_exhausted", "unknown"};
      return resolve(kind + ".failed", id,
                     R"({"status":"failed","failure":{"kind":")" + c_.pick(kinds) + R"(","message":"host says no"}})");
    }
    if (const auto* p = std::get_if<context::CallProviderEffect>(&e.effect)) return answer_provider(id, *p);
    if (const auto* t = std::get_if<effect::ExecuteToolsEffect>(&e.effect)) return answer_tools(id, *t);
    if (const auto* a = std::get_if<effect::RequestApprovalEffect>(&e.effect)) return answer_approval(id, *a);
    if (const auto* s = std::get_if<effect::SpawnTasksEffect>(&e.effect)) return answer_spawn(id, *s);
    if (const auto* p = std::get_if<effect::PreemptTasksEffect>(&e.effect)) return answer_preempt(id, *p);
    if (std::get_if<effect::PersistMemoryEffect>(&e.effect)) {
      const std::string ref = "r" + detail::num(next_record_++);
      return resolve("persist_memory", id,
                     succeeded(R"({"kind":"memory_persisted","receipt":{"binding_id":"mem","record_ref":")" + ref +
                               R"(","digest":")" + wire::compute_digest(ref).text() + "\"}}"));
    }
    if (std::get_if<effect::QueryMemoryEffect>(&e.effect)) {
      std::string recalls;
      for (std::uint64_t i = 0, n = c_.below(3); i < n; ++i) {
        if (!recalls.empty()) recalls += ",";
        recalls += R"({"record_ref":"r)" + detail::num(i) + R"(","name":"fact )" + detail::num(i) +
                   R"(","kind":"user","content":"the sky is blue )" + detail::num(i) + "\"}";
      }
      return resolve("query_memory", id, succeeded(R"({"kind":"memory_queried","recalls":[)" + recalls + "]}"));
    }
    if (const auto* a = std::get_if<effect::ArchivePageOutEffect>(&e.effect)) {
      archived_[a->handle_id.text()] = a->payload.content;
      handles_.push_back(a->handle_id.text());
      return resolve("archive_page_out", id,
                     succeeded(R"({"kind":"page_out_archived","receipt":{"handle_id":")" + a->handle_id.text() +
                               R"(","payload_ref":"store://)" + a->handle_id.text() + R"(","digest":")" +
                               a->payload.digest.text() + R"(","original_size":)" +
                               detail::dec(a->payload.original_size.value) + "}}"));
    }
    if (const auto* l = std::get_if<effect::LoadPayloadEffect>(&e.effect)) {
      const std::string handle = l->handle_id.text();
      std::string content = archived_.count(handle) ? archived_[handle] : stored_[l->payload_ref.text()];
      return resolve("load_payload", id,
                     succeeded(R"({"kind":"payload_loaded","handle_id":")" + handle + R"(","payload":{"content":)" +
                               detail::quoted(content) + R"(,"digest":")" + wire::compute_digest(content).text() +
                               R"(","original_size":)" + detail::dec(content.size()) + "}}"));
    }
    if (const auto* m = std::get_if<effect::EvaluateMilestoneEffect>(&e.effect)) {
      const bool passed = c_.percent(60);
      return resolve("evaluate_milestone", id,
                     succeeded(R"({"kind":"milestone_evaluated","result":{"phase_id":")" + m->request.phase_id +
                               R"(","passed":)" + (passed ? "true" : R"(false,"failed_criteria":["it is found"])") +
                               R"(,"score":0.5,"notes":"checked"}})"));
    }
    return false;
  }

  static std::string succeeded(const std::string& result) {
    return R"({"status":"succeeded","result":)" + result + "}";
  }

  // A correct answer of a pending effect, with nothing drawn: the model finishes at once,
  // every call and launch goes well, everything is approved and passes. A body the host does
  // not hold is a failed load.
  static std::string correct_answer(const Effect& e, const std::map<std::string, std::string>& bodies) {
    if (std::holds_alternative<context::CallProviderEffect>(e.effect))
      return succeeded(R"({"kind":"provider","outcome":{"kind":"completed","message":{"role":"assistant",)"
                       R"("content":"done","tool_calls":[]},"stop_reason":"end_turn","observed_input_tokens":10,)"
                       R"("observed_output_tokens":5}})");
    if (const auto* t = std::get_if<effect::ExecuteToolsEffect>(&e.effect)) {
      std::string results;
      for (const ToolCall& call : t->calls)
        results += std::string(results.empty() ? "" : ",") + R"({"kind":"inline","call_id":")" + call.call_id.text() +
                   R"(","result":{"output":"ok","disposition":"recoverable"}})";
      return succeeded(R"({"kind":"tools","results":[)" + results + "]}");
    }
    if (const auto* a = std::get_if<effect::RequestApprovalEffect>(&e.effect)) {
      std::string ids;
      for (const effect::ApprovalRequest& r : a->requests) ids += std::string(ids.empty() ? "\"" : ",\"") + r.call_id.text() + "\"";
      return succeeded(R"({"kind":"approval","approved_call_ids":[)" + ids + "]}");
    }
    if (const auto* s = std::get_if<effect::SpawnTasksEffect>(&e.effect)) {
      std::string attempts;
      for (const effect::TaskLaunch& t : s->tasks)
        attempts += std::string(attempts.empty() ? "" : ",") + attempt_entry(t.task_id.text(), t.attempt_id.text(), R"({"status":"started"})");
      return succeeded(R"({"kind":"tasks_spawned","attempts":[)" + attempts + "]}");
    }
    if (const auto* p = std::get_if<effect::PreemptTasksEffect>(&e.effect)) {
      std::string attempts;
      for (const effect::TaskAttemptRef& t : p->attempts)
        attempts += std::string(attempts.empty() ? "" : ",") + attempt_entry(t.task_id.text(), t.attempt_id.text(), R"({"status":"preempted"})");
      return succeeded(R"({"kind":"tasks_preempted","attempts":[)" + attempts + "]}");
    }
    if (std::holds_alternative<effect::PersistMemoryEffect>(e.effect))
      return succeeded(R"({"kind":"memory_persisted","receipt":{"binding_id":"mem","record_ref":"drive","digest":")" +
                       wire::compute_digest("drive").text() + "\"}}");
    if (std::holds_alternative<effect::QueryMemoryEffect>(e.effect)) return succeeded(R"({"kind":"memory_queried","recalls":[]})");
    if (const auto* a = std::get_if<effect::ArchivePageOutEffect>(&e.effect))
      return succeeded(R"({"kind":"page_out_archived","receipt":{"handle_id":")" + a->handle_id.text() +
                       R"(","payload_ref":"store://)" + a->handle_id.text() + R"(","digest":")" + a->payload.digest.text() +
                       R"(","original_size":)" + detail::dec(a->payload.original_size.value) + "}}");
    if (const auto* l = std::get_if<effect::LoadPayloadEffect>(&e.effect)) {
      const auto body = bodies.find(l->payload_ref.text());
      if (body == bodies.end()) return R"({"status":"failed","failure":{"kind":"storage_unavailable","message":"gone"}})";
      return succeeded(R"({"kind":"payload_loaded","handle_id":")" + l->handle_id.text() + R"(","payload":{"content":)" +
                       detail::quoted(body->second) + R"(,"digest":")" + wire::compute_digest(body->second).text() +
                       R"(","original_size":)" + detail::dec(body->second.size()) + "}}");
    }
    const auto& m = std::get<effect::EvaluateMilestoneEffect>(e.effect);
    return succeeded(R"({"kind":"milestone_evaluated","result":{"phase_id":")" + m.request.phase_id + R"(","passed":true}})");
  }
  bool resolve(const std::string& label, const std::string& effect_id, const std::string& outcome) {
    return submit(label, R"({"kind":"resolve_effect","effect_id":")" + effect_id + R"(","outcome":)" + outcome + "}");
  }
  // An input the kernel must refuse, changing nothing: taken, it is a fault.
  void expect_refused(const std::string& label, const std::string& input) {
    if (submit(label, input)) faults_.push_back(label + " was taken: " + input.substr(0, 300));
  }
  void expect_refused_answer(const std::string& label, const std::string& effect_id, const std::string& outcome) {
    expect_refused(label, R"({"kind":"resolve_effect","effect_id":")" + effect_id + R"(","outcome":)" + outcome + "}");
  }
  static std::string attempt_entry(const std::string& task, const std::string& attempt, const std::string& outcome) {
    return R"({"task_id":")" + task + R"(","attempt_id":")" + attempt + R"(","outcome":)" + outcome + "}";
  }

  std::string usage_members(bool overflow) {
    if (!f_.observed_tokens || c_.percent(15)) return "";
    // A low count keeps the observed pressure low while the estimate grows: the context is
    // then renewed rather than compacted.
    std::string s = R"(,"observed_input_tokens":)" +
                    detail::num(f_.renewal && c_.percent(40) ? c_.between(5, 100) : c_.between(100, 6000));
    if (!overflow) s += R"(,"observed_output_tokens":)" + detail::num(c_.between(1, 800));
    return s;
  }

  bool answer_provider(const std::string& id, const context::CallProviderEffect& effect) {
    std::vector<std::string> exposed;
    for (const ToolSchema& t : effect.tools) {
      if (t.name == "danger" && !f_.approvals) continue;
      if ((t.name == "start_workflow" || t.name == "submit_workflow_nodes") && !f_.agent_workflows) continue;
      if (t.name == "read_result" && !f_.read_results) continue;
      if (t.name == "memory" && !f_.memory) continue;
      if (t.name == "skill" && !f_.skills) continue;
      exposed.push_back(t.name);
    }
    const auto roll = c_.below(100);
    if (roll < 6)
      return resolve("provider.context_overflow", id,
                     succeeded(R"({"kind":"provider","outcome":{"kind":"context_overflow")" + usage_members(true) + "}}"));
    static const std::vector<std::string> stops = {"end_turn", "tool_use", "max_tokens", "stop_sequence",
                                                   "content_filter", "other"};
    std::string stop;
    if (c_.percent(85)) stop = R"(,"stop_reason":")" + c_.pick(stops) + "\"";
    // Mostly tool calls while the run is young; later the model may finish.
    const bool finish = committed_ > 12 ? c_.percent(30) : c_.percent(5);
    std::string calls;
    std::string label = "provider.completed";
    std::vector<std::string> crowded;  // the names of a crowded turn's calls
    if (!finish) {
      label += ".tools";
      if (f_.crowded_waits && std::find(exposed.begin(), exposed.end(), "start_workflow") != exposed.end() &&
          c_.percent(30)) {
        crowded = crowded_turn(exposed);
        calls_in_turn_ = crowded.size();
        for (const std::string& name : crowded) calls += (calls.empty() ? "" : ",") + named_call(name);
      } else {
        const auto n = c_.percent(60) ? 1 : c_.between(2, 4);
        calls_in_turn_ = n;
        for (std::uint64_t i = 0; i < n; ++i) {
          if (!calls.empty()) calls += ",";
          calls += tool_call(exposed);
        }
      }
    } else {
      label += ".final";
    }
    std::string text = c_.percent(80) ? "thinking about step " + detail::num(committed_) : "";
    if (f_.large_results && c_.percent(10)) text += std::string(c_.between(100, 900), 'w');
    // A turn that gives two calls one id is refused; the model's turn then comes as it is.
    if (f_.wrong_answers && !calls.empty() && c_.percent(4)) {
      const std::string first = calls.substr(0, calls.find("},{") == std::string::npos ? calls.size() : calls.find("},{") + 1);
      expect_refused_answer("provider.repeated_call_id", id,
                            succeeded(R"({"kind":"provider","outcome":{"kind":"completed","message":{"role":"assistant",)"
                                      R"("content":"","tool_calls":[)" + first + "," + first + "]}}}"));
    }
    const std::size_t first_call = previous_calls_.size() - (finish ? 0 : static_cast<std::size_t>(calls_in_turn_));
    if (!resolve(label, id,
                 succeeded(R"({"kind":"provider","outcome":{"kind":"completed","message":{"role":"assistant",)"
                           R"("content":)" + detail::quoted(text) + R"(,"tool_calls":[)" + calls + "]}" + stop +
                           usage_members(false) + "}}")))
      return false;
    for (std::size_t i = first_call; i < previous_calls_.size(); ++i) coverage_.count("call." + previous_calls_[i].first, true);
    if (!crowded.empty()) {
      const auto has = [&](std::string_view n) { return std::count(crowded.begin(), crowded.end(), n); };
      coverage_.count("turn.crowded", true);
      if (has("start_workflow") + has("submit_workflow_nodes") > 1) coverage_.count("turn.crowded.two_workflow_calls", true);
      if (has("danger")) coverage_.count("turn.crowded.gated", true);
      if (has("memory")) coverage_.count("turn.crowded.memory", true);
    }
    return true;
  }

  // A turn that starts a workflow and, beside it, now and then a second workflow call (another
  // start, which joins the running workflow, or an append), a call the governance asks the
  // user about, a memory search and a plain tool, in a drawn order.
  std::vector<std::string> crowded_turn(const std::vector<std::string>& exposed) {
    const auto has = [&](std::string_view n) { return std::find(exposed.begin(), exposed.end(), n) != exposed.end(); };
    std::vector<std::string> names = {"start_workflow"};
    if (c_.percent(50))
      names.push_back(has("submit_workflow_nodes") && c_.percent(50) ? "submit_workflow_nodes" : "start_workflow");
    if (has("danger") && c_.percent(60)) names.push_back("danger");
    if (has("memory") && c_.percent(60)) names.push_back("memory");
    if (has("search") && c_.percent(40)) names.push_back("search");
    for (std::size_t i = names.size(); i > 1; --i) std::swap(names[i - 1], names[c_.below(i)]);
    return names;
  }

  // A call of the named tool with arguments drawn for it.
  std::string named_call(const std::string& name) {
    const std::string call_id = "c" + detail::num(next_call_++);
    const std::string args = arguments_for(name);
    previous_calls_.emplace_back(name, args);
    calls_.push_back(call_id);
    return R"({"call_id":")" + call_id + R"(","name":")" + name + R"(","arguments":)" + args + "}";
  }

  // One tool call: mostly a tool the turn exposed (catalog or kernel tool), now and then a
  // repeat of an earlier call, rarely a name the turn did not expose (refused).
  std::string tool_call(const std::vector<std::string>& exposed) {
    const std::string call_id = "c" + detail::num(next_call_++);
    std::string name, args;
    auto is_exposed = [&](const std::string& n) { return std::find(exposed.begin(), exposed.end(), n) != exposed.end(); };
    if (!previous_calls_.empty() && c_.percent(12)) {
      const auto& [n, a] = c_.pick(previous_calls_);
      if (is_exposed(n)) {
        name = n;
        args = a;
      }
    }
    if (name.empty()) {
      if (c_.percent(1) || exposed.empty()) name = "ghost";
      else if (is_exposed("search") && c_.percent(30)) name = "search";
      else if (is_exposed("read_result") && !handles_.empty() && c_.percent(20)) name = "read_result";
      else name = c_.pick(exposed);
      args = arguments_for(name);
    }
    previous_calls_.emplace_back(name, args);
    calls_.push_back(call_id);
    return R"({"call_id":")" + call_id + R"(","name":")" + name + R"(","arguments":)" + args + "}";
  }

  std::string some_handle() {
    if (!handles_.empty() && c_.percent(70)) return c_.pick(handles_);
    if (!calls_.empty()) return c_.pick(calls_);
    return "c0";
  }
  std::string some_task() {
    if (!tasks_.empty() && c_.percent(70)) return c_.pick(tasks_);
    return "root";
  }

  std::string arguments_for(const std::string& name) {
    if (name == "search") return R"({"q":"topic )" + detail::num(c_.below(5)) + "\"}";
    if (name == "fetch") return R"({"url":"https://example.test/)" + detail::num(c_.below(9)) + "\"}";
    if (name == "danger") return R"({"level":)" + number(c_.below(3)) + R"(,"ratio":0.25})";
    if (name == "skill") {
      const std::string lease_turns = number(c_.between(1, 6));
      const char* skill = c_.percent(85) ? (c_.percent(50) ? "alpha" : "beta") : "ghost";
      return R"({"name":")" + std::string(skill) + R"(","lease_turns":)" + lease_turns + "}";
    }
    if (name == "memory")
      return c_.percent(30) ? std::string(R"({"query":"feedback","kinds":["feedback","user"]})")
                            : R"({"query":"facts","top_k":)" + number(c_.between(1, 5)) + "}";
    if (name == "update_plan")
      return R"({"plan":["look","answer"],"current_step":)" + number(c_.below(2)) + R"(,"progress":"step )" +
             detail::num(committed_) + R"(","scratchpad":"notes"})";
    if (name == "read_result") {
      const std::string offset = c_.percent(30) ? R"(,"offset":)" + number(c_.below(2)) : "";
      return R"({"call_id":")" + some_handle() + "\"" + offset + "}";
    }
    if (name == "read_object") return R"({"object_id":)" + number(c_.below(4)) + "}";
    if (name == "send_message") {
      const std::string handle = some_handle(), task = some_task();
      return R"({"message_id":"m)" + detail::num(next_message_++) + R"(","to":")" + task +
             R"(","message_kind":"note","payload_handle":")" + handle + "\"}";
    }
    if (name == "start_workflow") {
      if (workflows_started_ > 0 && !f_.second_workflows) return R"({"name":"again","nodes":[]})";
      ++workflows_started_;
      const std::string nodes = f_.crowded_waits && c_.percent(60) ? shaped_nodes("s") : workflow_nodes(c_.between(1, 3), "s");
      return R"({"name":"sub","nodes":[)" + nodes + "]}";
    }
    if (name == "publish_channel") {
      const std::string handle = some_handle(), task = some_task();
      return R"({"channel_id":"ch","message_id":"m)" + detail::num(next_message_++) + R"(","subscribers":[")" + task +
             R"("],"message_kind":"news","payload_handle":")" + handle + "\"}";
    }
    if (name == "receive_mailbox") return R"({"limit":)" + number(c_.between(1, 8)) + "}";
    if (name == "receive_channel") return R"({"channel_id":"ch"})";
    if (name == "submit_workflow_nodes") {
      const std::string nodes = f_.crowded_waits && c_.percent(40) ? shaped_nodes("x") : workflow_nodes(c_.between(1, 2), "x");
      return R"({"nodes":[)" + nodes + "]}";
    }
    return R"({"boo":true})";
  }

  // A whole number as a writer of free JSON may give it (a model's tool arguments, a signal's
  // payload, a schema): 2, 2.0, 2e0, 20e-1, 0.2e1; a zero also -0, -0.0, 0e5 or 1e-400 (an
  // underflow). The kernel works from the number its record's canonical text holds.
  std::string number(std::uint64_t v) {
    if (!f_.number_forms || c_.percent(40)) return detail::num(v);
    const std::string n = detail::num(v);
    if (v == 0) return c_.pick(std::vector<std::string>{"-0", "-0.0", "0.0", "0e5", "1e-400", "-1e-400"});
    switch (c_.below(4)) {
      case 0: return n + ".0";
      case 1: return n + "e0";
      case 2: return n + "0e-1";
      default: return "0." + n + "e" + detail::num(n.size());
    }
  }

  std::string long_text(std::uint64_t n) {
    std::string s;
    while (s.size() < n) s += "result line " + detail::num(s.size()) + " of the tool output; ";
    return s;
  }

  bool answer_tools(const std::string& id, const effect::ExecuteToolsEffect& effect) {
    std::string results, measurements;
    for (const ToolCall& call : effect.calls) {
      const std::string call_id = call.call_id.text();
      if (!results.empty()) results += ",";
      const bool error = c_.percent(12);
      const char* disposition = c_.percent(3) ? "fatal" : "recoverable";
      const bool large = f_.large_results && c_.percent(25);
      if (large || (f_.large_results && c_.percent(5))) {
        const std::string content = long_text(large ? c_.between(inline_threshold_ + 1, 3000) : 40);
        const std::string ref = "store://" + call_id;
        stored_[ref] = content;
        handles_.push_back(call_id);
        results += R"({"kind":"external","call_id":")" + call_id + R"(","payload_ref":")" + ref + R"(","digest":")" +
                   wire::compute_digest(content).text() + R"(","original_size":)" + detail::dec(content.size()) +
                   R"(,"preview":)" + detail::quoted(content.substr(0, 16)) + R"(,"is_error":)" +
                   (error ? "true" : "false") + R"(,"disposition":")" + disposition + "\"}";
      } else {
        std::string output = error ? "the tool failed: " + call.name : "found " + call.name + " " + call_id;
        // Inline results stay under the payload policy's threshold (a larger one is the
        // host's to store and submit as external).
        if (c_.percent(20)) output = long_text(inline_threshold_).substr(0, c_.between(20, inline_threshold_ / 4));
        std::string durable;
        if (f_.durable_content && c_.percent(15)) {
          durable = R"(,"durable_content":{"blocks":[{"type":"text","text":)" + detail::quoted(output) + "}";
          if (inline_threshold_ >= 256 && c_.percent(40)) durable += R"(,{"type":"image","source":{"kind":"url","url":"https://example.test/i.png"},"media_type":"image/png"})";
          durable += "]}";
        }
        results += R"({"kind":"inline","call_id":")" + call_id + R"(","result":{"output":)" + detail::quoted(output) +
                   durable + R"(,"is_error":)" + (error ? "true" : "false") + R"(,"disposition":")" + disposition +
                   "\"}}";
      }
      if (f_.measurements && c_.percent(30)) {
        if (!measurements.empty()) measurements += ",";
        measurements += R"({"call_id":")" + call_id + R"(","tokens":)" + detail::num(c_.between(1, 900)) + "}";
      }
    }
    // A result for no call of the batch, or one call answered twice: refused.
    if (f_.wrong_answers && !effect.calls.empty() && c_.percent(6)) {
      const std::string first = effect.calls.front().call_id.text();
      const std::string extra = c_.percent(50) ? "zz" : first;
      expect_refused_answer("execute_tools.wrong", id,
                            succeeded(R"({"kind":"tools","results":[)" + results + R"(,{"kind":"inline","call_id":")" +
                                      extra + R"(","result":{"output":"stray","disposition":"recoverable"}}]})"));
    }
    // Now and then a call is left out: the kernel answers it.
    if (f_.wrong_answers && effect.calls.size() > 1 && c_.percent(5)) {
      const std::size_t cut = results.rfind(R"(,{"kind":")");
      if (cut != std::string::npos) {
        results.resize(cut);
        measurements.clear();
      }
    }
    std::string body = R"({"kind":"tools","results":[)" + results + "]";
    if (!measurements.empty()) body += R"(,"measurements":[)" + measurements + "]";
    return resolve("execute_tools", id, succeeded(body + "}"));
  }

  bool answer_approval(const std::string& id, const effect::RequestApprovalEffect& effect) {
    std::string approved, denied;
    for (const effect::ApprovalRequest& r : effect.requests) {
      std::string& to = c_.percent(60) ? approved : denied;
      if (!to.empty()) to += ",";
      to += "\"" + r.call_id.text() + "\"";
    }
    return resolve("request_approval", id,
                   succeeded(R"({"kind":"approval","approved_call_ids":[)" + approved + R"(],"denied_call_ids":[)" +
                             denied + "]}"));
  }

  bool answer_spawn(const std::string& id, const effect::SpawnTasksEffect& effect) {
    if (f_.wrong_answers && !effect.tasks.empty() && c_.percent(12)) wrong_spawn_answer(id, effect);
    std::string attempts;
    std::vector<std::pair<std::string, std::string>> started;
    for (const effect::TaskLaunch& t : effect.tasks) {
      if (!attempts.empty()) attempts += ",";
      const bool fail = f_.child_failures && c_.percent(8);
      attempts += R"({"task_id":")" + t.task_id.text() + R"(","attempt_id":")" + t.attempt_id.text() +
                  R"(","outcome":)" +
                  (fail ? R"({"status":"failed","failure":{"kind":"resource_exhausted","message":"no slot"}})"
                        : R"({"status":"started"})") +
                  "}";
      if (!fail) started.emplace_back(t.task_id.text(), t.attempt_id.text());
    }
    for (const auto& [task, attempt] : started)
      if (!ended_.contains(attempt)) ledger_starts_.push_back(task);
    if (!resolve("spawn_tasks", id, succeeded(R"({"kind":"tasks_spawned","attempts":[)" + attempts + "]}")))
      return false;
    for (auto& s : started) {
      tasks_.push_back(s.first);
      if (!ended_.contains(s.second)) running_.push_back(s);  // not one that ended before its launch was answered
    }
    return true;
  }

  // A launch answer that does not fit its effect: a task left out, one listed twice, an
  // unknown task or the root, another attempt, a running task of an earlier batch.
  void wrong_spawn_answer(const std::string& id, const effect::SpawnTasksEffect& effect) {
    const std::string started = R"({"status":"started"})";
    std::vector<std::pair<std::string, std::string>> tasks;
    for (const effect::TaskLaunch& t : effect.tasks) tasks.emplace_back(t.task_id.text(), t.attempt_id.text());
    switch (c_.below(6)) {
      case 0: tasks.pop_back(); break;
      case 1: tasks.push_back(tasks.front()); break;
      case 2: tasks.emplace_back("wf-node99", "wf-node99:attempt:1"); break;
      case 3: tasks.emplace_back("root", "root:attempt:1"); break;
      case 4: tasks.front().second += "9"; break;
      default:
        if (running_.empty()) tasks.pop_back();
        else tasks.push_back(c_.pick(running_));
        break;
    }
    std::string attempts;
    for (const auto& [task, attempt] : tasks) attempts += std::string(attempts.empty() ? "" : ",") + attempt_entry(task, attempt, started);
    expect_refused_answer("spawn_tasks.wrong", id, succeeded(R"({"kind":"tasks_spawned","attempts":[)" + attempts + "]}"));
  }

  bool answer_preempt(const std::string& id, const effect::PreemptTasksEffect& effect) {
    // One that names what the effect did not name: the root, a running task it left out (the
    // host stopped it itself), another attempt, a task twice.
    if (f_.wrong_answers && c_.percent(15)) {
      const std::string stopped = R"({"status":"preempted"})";
      std::vector<std::pair<std::string, std::string>> named;
      for (const effect::TaskAttemptRef& t : effect.attempts) named.emplace_back(t.task_id.text(), t.attempt_id.text());
      std::vector<std::pair<std::string, std::string>> others;
      for (const auto& r : running_)
        if (std::none_of(named.begin(), named.end(), [&](const auto& n) { return n.first == r.first; })) others.push_back(r);
      switch (c_.below(4)) {
        case 0: named.emplace_back("root", "root:attempt:1"); break;
        case 1:
          if (others.empty()) named.emplace_back("root", "root:attempt:1");
          else named.push_back(c_.pick(others));
          break;
        case 2:
          if (named.empty()) named.emplace_back("root", "root:attempt:1");
          else named.front().second += "9";
          break;
        default:
          if (named.empty()) named.emplace_back("root", "root:attempt:1");
          else named.push_back(named.front());
          break;
      }
      std::string wrong;
      for (const auto& [task, attempt] : named) wrong += std::string(wrong.empty() ? "" : ",") + attempt_entry(task, attempt, stopped);
      expect_refused_answer("preempt_tasks.wrong", id, succeeded(R"({"kind":"tasks_preempted","attempts":[)" + wrong + "]}"));
    }
    std::string attempts;
    std::vector<std::string> gone;
    for (const effect::TaskAttemptRef& t : effect.attempts) {
      if (!attempts.empty()) attempts += ",";
      const bool finished = c_.percent(20);
      attempts += R"({"task_id":")" + t.task_id.text() + R"(","attempt_id":")" + t.attempt_id.text() +
                  R"(","outcome":{"status":")" + (finished ? "already_finished" : "preempted") + "\"}}";
      gone.push_back(t.attempt_id.text());
    }
    for (const effect::TaskAttemptRef& t : effect.attempts) ledger_ends_.push_back(t.task_id.text());
    if (!resolve("preempt_tasks", id, succeeded(R"({"kind":"tasks_preempted","attempts":[)" + attempts + "]}")))
      return false;
    for (const auto& r : running_)
      if (std::find(gone.begin(), gone.end(), r.second) != gone.end()) preempted_.push_back(r);
    std::erase_if(running_, [&](const auto& r) { return std::find(gone.begin(), gone.end(), r.second) != gone.end(); });
    return true;
  }

  // ---- external events ----

  bool deliver_signal() {
    static const std::vector<std::string> urgencies = {"low", "normal", "high", "critical"};
    static const std::vector<std::string> sources = {"cron", "gateway", "heartbeat", "custom"};
    std::string delivery = "d" + detail::num(next_delivery_);
    std::uint64_t attempt = 1;
    // A redelivery of an earlier delivery now and then.
    if (next_delivery_ > 0 && c_.percent(10)) {
      delivery = "d" + detail::num(c_.below(next_delivery_));
      attempt = 2;
    } else {
      ++next_delivery_;
    }
    std::string signal = R"({"signal_id":"s)" + detail::num(next_signal_++) + "\"";
    if (c_.percent(80)) signal += R"(,"source":")" + c_.pick(sources) + "\"";
    if (c_.percent(40))
      signal += R"(,"target":{"kind":"task","task_id":")" +
                (running_.empty() || c_.percent(30) ? std::string("root") : c_.pick(running_).first) + "\"}";
    else if (c_.percent(30)) signal += R"(,"target":{"kind":"operation"})";
    if (c_.percent(85)) signal += R"(,"urgency":")" + c_.pick(urgencies) + "\"";
    const std::string hundred = number(100), small = number(c_.below(3));
    signal += R"(,"payload":{"note":"ping )" + detail::num(next_signal_) + R"(","v":[)" + small + "," + hundred + "]}";
    if (c_.percent(30)) signal += R"(,"source_timestamp_ms":)" + detail::dec(now_ms_);
    if (c_.percent(35)) signal += R"(,"dedupe_key":"k)" + detail::num(c_.below(3)) + "\"";
    if (c_.percent(30)) signal += R"(,"escalate_after_ms":)" + detail::dec(c_.pick(std::vector<std::uint64_t>{0, 50, 60'000}));
    signal += "}";
    return submit("signal", R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal","delivery_id":")" +
                                delivery + R"(","attempt":)" + detail::num(attempt) + R"(,"signal":)" + signal + "}}");
  }

  std::string parent_requests() {
    std::string r;
    for (std::uint64_t i = 0, n = c_.percent(50) ? 0 : c_.between(1, 2); i < n; ++i) {
      if (!r.empty()) r += ",";
      switch (f_.memory && c_.percent(30) ? 0 : c_.below(6)) {
        case 0:
          r += R"({"kind":"request_memory_write","proposal":{"name":"lesson )" + detail::num(next_record_) +
               R"(","kind":"project","content":"what the child learned"}})";
          break;
        case 1: r += R"({"kind":"request_memory_query","query":{"text":"facts","limit":2}})"; break;
        case 2: r += R"({"kind":"update_task","update":{"progress":"child reported"}})"; break;
        case 3:
          r += R"({"kind":"send_message","message_id":"m)" + detail::num(next_message_++) +
               R"(","to":"root","message_kind":"report","payload_handle":")" + some_handle() + "\"}";
          break;
        case 4: r += R"({"kind":"activate_skill","name":"alpha","lease_turns":2})"; break;
        default: r += R"({"kind":"receive_mailbox","limit":2})"; break;
      }
    }
    return r;
  }

  bool complete_child() {
    const std::size_t at = static_cast<std::size_t>(c_.below(running_.size()));
    const auto [task, attempt] = running_[at];
    static const std::vector<std::string> statuses = {"completed", "failed", "cancelled"};
    const std::string status = f_.child_failures && c_.percent(20) ? c_.pick(statuses) : "completed";
    std::string result = R"({"status":")" + status + "\"";
    if (status == "completed") result += R"(,"output":"child result of )" + task + "\"";
    else result += R"(,"error":"child gave up")";
    if (c_.percent(70)) {
      const std::uint64_t turns = c_.between(1, 6), output_tokens = c_.between(1, 900), input_tokens = c_.between(10, 5000);
      result += R"(,"usage":{"input_tokens":)" + detail::dec(input_tokens) + R"(,"output_tokens":)" +
                detail::dec(output_tokens) + R"(,"turns":)" + detail::num(turns) + "}";
    }
    if (c_.percent(30)) result += ",\"score\":" + (c_.percent(50) ? std::string("0.75") : number(c_.below(2)));
    result += "}";
    ledger_ends_.push_back(task);
    if (!submit("child_" + status,
                R"({"kind":"deliver_external_event","event":{"kind":"child_completed","task_id":")" + task +
                    R"(","attempt_id":")" + attempt + R"(","result":)" + result + R"(,"parent_requests":[)" +
                    parent_requests() + "]}}"))
      return false;
    running_.erase(running_.begin() + static_cast<long>(at));
    ended_.insert(attempt);
    ended_list_.emplace_back(task, attempt);
    return true;
  }

  static std::string child_end(const std::string& task, const std::string& attempt, const std::string& result) {
    return R"({"kind":"deliver_external_event","event":{"kind":"child_completed","task_id":")" + task +
           R"(","attempt_id":")" + attempt + R"(","result":)" + result + "}}";
  }

  // A child's end a host sends out of turn: before its launch is answered (taken), again after
  // it was taken, for another attempt, or after the task was preempted (each refused).
  bool racing_end() {
    const std::string done = R"({"status":"completed","output":"raced"})";
    switch (c_.below(4)) {
      case 0: {
        const std::vector<std::pair<std::string, std::string>> unanswered = unanswered_launches();
        if (unanswered.empty()) return false;
        send_early_end(c_.pick(unanswered), done);
        return true;
      }
      case 1: {
        if (ended_list_.empty()) return false;
        const auto [task, attempt] = c_.pick(ended_list_);
        expect_refused("child_repeated", child_end(task, attempt, done));
        return true;
      }
      case 2: {
        if (running_.empty()) return false;
        const auto [task, attempt] = c_.pick(running_);
        expect_refused("child_wrong_attempt", child_end(task, attempt + "9", done));
        return true;
      }
      default: {
        if (preempted_.empty()) return false;
        const auto [task, attempt] = c_.pick(preempted_);
        expect_refused("child_late", child_end(task, attempt, done));
        return true;
      }
    }
  }

  // ---- host commands ----

  bool control(const std::string& label, const std::string& command) {
    return submit("host." + label, R"({"kind":"host_control","command":)" + command + "}");
  }

  bool dynamic_command() {
    const auto roll = c_.below(100);
    if (roll < 55) {
      const std::uint64_t n = c_.between(1, 2);
      const std::uint64_t first = next_node_;
      std::string nodes = workflow_nodes(n, "d");
      std::string plan;
      if (c_.percent(50)) {
        plan = R"(,"plan":{"run_id":"run","sequence":)" + detail::num(plan_sequence_++) + R"(,"nodes":[)";
        for (std::uint64_t i = 0; i < n; ++i) {
          if (i) plan += ",";
          plan += R"({"node_id":"d)" + detail::num(first + i) + R"(","prompt_fingerprint":"fp)" + detail::num(first + i) +
                  R"(","replay":"executed"})";
        }
        plan += "]}";
      }
      // The plan lists no dependencies: when the nodes have some, the append is refused.
      return control("append_workflow_nodes", R"({"kind":"append_workflow_nodes","nodes":[)" + nodes + "]" + plan + "}");
    }
    if (roll < 75)
      return control("record_dynamic_workflow_replay",
                     R"({"kind":"record_dynamic_workflow_replay","run_id":"run","sequence":)" + detail::num(plan_sequence_) +
                         R"(,"node_id":"d0","prompt_fingerprint":"fp0","status":")" +
                         std::string(c_.percent(70) ? "completed" : "skipped_upstream_failed") + R"(","replay":")" +
                         (c_.percent(50) ? "executed" : "reused") + R"(","result_digest":"sha-)" + detail::num(committed_) +
                         "\"}");
    return control("complete_dynamic_workflow", R"({"kind":"complete_dynamic_workflow"})");
  }

  bool host_command() {
    if (root_ == Root::Dynamic && c_.percent(40)) return dynamic_command();
    switch (c_.below(12)) {
      case 0:
        if (!f_.cancellation || !c_.percent(25)) return control("force_compact", R"({"kind":"force_compact"})");
        {
          static const std::vector<std::string> reasons = {"user", "deadline", "lease_lost", "host_shutdown"};
          std::string pending;
          if (!calls_.empty() && c_.percent(50)) pending = R"(,"pending_call_ids":[")" + calls_.back() + "\"]";
          return control("cancel", R"({"kind":"cancel","reason":")" + c_.pick(reasons) + "\"" + pending + "}");
        }
      case 1: return control("force_compact", R"({"kind":"force_compact"})");
      case 2:
        return control("update_task", R"({"kind":"update_task","update":{"progress":"host nudged )" +
                                          detail::num(committed_) + R"(","directives":["be brief"]}})");
      case 3:
        return control("apply_capability_patch",
                       c_.percent(60) ? R"({"kind":"apply_capability_patch","patch":{"mount":[{"kind":"tool","id":"grep","description":"search files"}]}})"
                                      : R"({"kind":"apply_capability_patch","patch":{"unmount":[{"kind":"tool","id":"grep"}]}})");
      case 4:
      {
        const std::uint64_t removed = c_.below(3), upserted = c_.below(3);
        return control("apply_knowledge_mutation",
                       R"({"kind":"apply_knowledge_mutation","mutation":{"upsert":[{"content":"beta fact )" +
                           detail::num(committed_) + R"(","key":"k)" + detail::num(upserted) +
                           R"("}],"remove":["k)" + detail::num(removed) + "\"]}}");
      }
      case 5:
      {
        const bool pinned = c_.percent(30);
        const std::uint64_t tokens = c_.between(1, 300), key = c_.below(3);
        return control("seed_knowledge", R"({"kind":"seed_knowledge","entries":[{"content":"alpha fact","key":"k)" +
                                             detail::num(key) + R"(","tokens":)" + detail::num(tokens) +
                                             (pinned ? R"(,"pinned":true)" : "") + "}]}");
      }
      case 6:
        if (!f_.skills) return control("force_compact", R"({"kind":"force_compact"})");
        return control("apply_skill_activation",
                       c_.percent(65) ? R"({"kind":"apply_skill_activation","activate":[{"name":"alpha","lease_turns":)" +
                                            detail::num(c_.between(1, 5)) + "}]}"
                                      : std::string(R"({"kind":"apply_skill_activation","deactivate":["alpha"]})"));
      case 7:
        return control("update_deadline", c_.percent(70) ? R"({"kind":"update_deadline","deadline_ms":)" +
                                                               detail::dec(now_ms_ + c_.between(1000, 7'200'000)) + "}"
                                                         : std::string(R"({"kind":"update_deadline"})"));
      case 8:
        return control("admit_memory_write", R"({"kind":"admit_memory_write","record_id":"r)" + detail::num(next_record_++) +
                                                 R"(","name":"note )" + detail::num(committed_) + R"(","content_bytes":)" +
                                                 detail::num(c_.between(1, 400)) + "}");
      case 9:
        if (root_ == Root::Dynamic || (f_.dynamic_workflows && c_.percent(30))) return dynamic_command();
        return control("record_dynamic_workflow_replay",
                       R"({"kind":"record_dynamic_workflow_replay","run_id":"run","sequence":1,"node_id":"n0",)"
                       R"("prompt_fingerprint":"fp","status":"completed","replay":"reused","result_digest":"sha"})");
      case 10:
        if (f_.policy_patches || f_.quota_patches) return policy_patch();
        return control("force_compact", R"({"kind":"force_compact"})");
      default:
        // Appending is for dynamic roots; elsewhere it is refused.
        if (root_ != Root::Dynamic && c_.percent(80)) return control("force_compact", R"({"kind":"force_compact"})");
        return control("append_workflow_nodes",
                       R"({"kind":"append_workflow_nodes","nodes":[)" + workflow_nodes(1, "h") + "]}");
    }
  }

  bool policy_patch() {
    std::string patch;
    std::string label;
    switch (f_.policy_patches ? c_.below(4) : 2) {
      case 0:
        label = "replace_signal_policy";
      {
        const bool escalation = c_.percent(50);
        const std::string ttl = c_.percent(50) ? R"(,"ttl_ms":)" + detail::dec(c_.between(1000, 600'000)) : std::string();
        const std::uint64_t queue_max = c_.between(1, 12);
        patch = R"({"kind":"replace_signal_policy","policy":{"queue_max":)" + detail::num(queue_max) + ttl +
                R"(,"deadline_escalation":)" + (escalation ? "true" : "false") + "}}";
      }
        break;
      case 1:
        label = "replace_governance_policy";
        patch = R"({"kind":"replace_governance_policy","policy":{"rules":[{"tool_pattern":"danger","action":")" +
                std::string(c_.percent(50) ? "ask_user" : "deny") + R"("}],"vetoed_tools":["nuke"])" +
                (f_.rate_limits ? R"(,"rate_limits":[{"tool":"fetch","max_calls":1,"window_ms":"60000"}])" : "") + "}}";
        break;
      case 2:
        if (!f_.quota_patches) return control("force_compact", R"({"kind":"force_compact"})");
        label = "tighten_resource_quota";
        quota_next_ = c_.between(1, quota_concurrent_);
        patch = R"({"kind":"tighten_resource_quota","max_concurrent_subagents":)" + detail::num(quota_next_) + "}";
        break;
      default:
        label = "replace_recovery_policy";
      {
        const std::uint64_t output_attempts = c_.between(0, 2), provider_attempts = c_.between(0, 3);
        patch = R"({"kind":"replace_recovery_policy","policy":{"provider_recovery_attempts":)" +
                detail::num(provider_attempts) + R"(,"output_recovery_attempts":)" + detail::num(output_attempts) + "}}";
      }
        break;
    }
    // Mostly at the current revision; a stale one is refused.
    const std::uint64_t revision = c_.percent(90) ? policy_revision_ : policy_revision_ + 1;
    if (!control("apply_policy_patch." + label, R"({"kind":"apply_policy_patch","expected_revision":)" +
                                                    detail::dec(revision) + R"(,"patch":)" + patch + "}"))
      return false;
    ++policy_revision_;
    if (label == "tighten_resource_quota") quota_concurrent_ = quota_next_;
    return true;
  }

  Choices& c_;
  Features f_;
  std::uint64_t max_inputs_;
  transaction::CanonicalRuntime runtime_;
  std::vector<HostAction> actions_;
  Coverage coverage_;
  std::vector<std::string> faults_;
  std::vector<std::string> context_faults_;

  Root root_ = Root::Agent;
  bool contract_ = false;
  bool plan_tool_ = false;
  std::uint64_t inline_threshold_ = 256;
  std::uint64_t quota_concurrent_ = 8, quota_next_ = 8;  // the live max_concurrent_subagents (8: none configured)
  bool done_ = false;
  std::uint64_t committed_ = 0, attempts_ = 0, idle_rounds_ = 0, calls_in_turn_ = 0;
  std::uint64_t now_ms_ = 1'000;
  std::uint64_t next_input_ = 0, next_call_ = 1, next_node_ = 0, next_message_ = 0, next_delivery_ = 0, next_signal_ = 0,
                next_record_ = 0, plan_sequence_ = 1, workflows_started_ = 0, policy_revision_ = 0;
  std::vector<std::pair<std::string, std::string>> previous_calls_;  // (name, arguments)
  std::vector<std::string> calls_;    // call ids the model used
  std::vector<std::string> handles_;  // page-out handles
  std::vector<std::string> tasks_;    // child task ids
  std::vector<std::pair<std::string, std::string>> running_;  // (task_id, attempt_id) started, not completed
  std::set<std::string> ended_;                                // attempts whose end was taken
  std::vector<std::pair<std::string, std::string>> ended_list_;  // (task_id, attempt_id), in the order they ended
  std::vector<std::pair<std::string, std::string>> preempted_;   // (task_id, attempt_id) a preemption ended
  // The host's ledger of its workflow's tasks: launched (the launch answer said started) and
  // not ended since (an end taken, a preemption answered, the workflow ended).
  std::set<std::string> live_;
  std::vector<std::string> ledger_starts_, ledger_ends_;  // what the input being sent starts and ends
  bool crowded_ = false;
  std::vector<std::string> waits_faults_;
  std::map<std::string, std::string> archived_;  // page-out handle -> content
  std::map<std::string, std::string> stored_;    // external payload_ref -> content
};

}  // namespace tc::gen
