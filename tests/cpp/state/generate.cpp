// The generator of random logical states, compiled once for the tests that use it.

#include <optional>
#include <string>

#include "state/generate.hpp"

#include "effect/generate.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/input/normalized.hpp"
#include "runtime/kernel/wire/state/logical_state.hpp"
#include "scheduler/graph/loop_result.hpp"

namespace tc::state_test {

using namespace ::tc::state;

class StateGen::Impl : public effect_test::EffectGen {
 public:
  using EffectGen::EffectGen;

  // A plain JSON number of 64 bits, within the canonical exact range.
  std::uint64_t plain() {
    // The draw from below(3) picks one of three arms: the two ends of the range, 0 and
    // 9007199254740991, each get their own arm so both bounds appear often. The default arm
    // reduces a full 64-bit draw modulo 9007199254740992, which gives 0 through 9007199254740991.
    switch (below(3)) {
      case 0: return 0;
      case 1: return 9007199254740991ull;
      default: return u64() % 9007199254740992ull;
    }
  }
  // Each maybe_ helper passes a lambda that captures by reference to maybe, so the inner draw is
  // made only when maybe calls it. The result is an optional member that is either empty or filled
  // from the matching plain, u64, u32 or text draw.
  std::optional<std::uint64_t> maybe_plain() { return maybe<std::uint64_t>([&] { return plain(); }); }
  std::optional<std::uint64_t> maybe_u64() { return maybe<std::uint64_t>([&] { return u64(); }); }
  std::optional<std::uint32_t> maybe_u32() { return maybe<std::uint32_t>([&] { return u32(); }); }
  std::optional<std::string> maybe_text() { return maybe<std::string>([&] { return text(); }); }
  std::vector<std::string> texts() { return list([&] { return text(); }); }
  // Builds a digest from "sha256:" and 64 copies of one of the three characters '0', 'a' or 'f',
  // so only three distinct digests can come out. Calling .value() requires each of these strings
  // to parse.
  wire::Digest digest_ref() { return wire::Digest::parse("sha256:" + std::string(64, "0af"[below(3)])).value(); }

  // ---- transition
  effect::ExecutionFocus focus() {
    // coin() chooses the agent-turn focus. Otherwise the workflow-controller focus is built with a
    // workflow id and an optional task id.
    if (coin()) return effect::AgentTurnFocus{id<wire::TaskId>()};
    return effect::WorkflowControllerFocus{id<wire::WorkflowId>(), maybe<wire::TaskId>([&] { return id<wire::TaskId>(); })};
  }
  // below(3) covers every PaceAction word (continue, sleep and stop). In this general form the
  // delay is drawn from the plain 2^53 range. The braced initializer evaluates its draws left to
  // right, so the member order fixes what a seed produces.
  effect::PaceDecision pace() { return effect::PaceDecision{static_cast<effect::PaceAction>(below(3)), maybe_plain(), text(), maybe_text()}; }
  effect::UsageReport usage() { return effect::UsageReport{u64(), u64(), u32(), maybe_u64()}; }
  // kind 0, 1 and 2 select the agent, workflow and cancelled terminals. Any other value, such as
  // the 3 that transition() can pass, gives the failed terminal.
  effect::KernelTerminal terminal(std::size_t kind) {
    switch (kind) {
      case 0:
        // below(7) spans the seven TerminalTermination words that read_terminal_termination lists
        // in the terminal reader test.
        return effect::AgentTerminal{effect::LoopResult{static_cast<effect::TerminalTermination>(below(7)), maybe<ProviderMessage>([&] { return message(); }),
                                        u32(), maybe<effect::PaceDecision>([&] {
                                          effect::PaceDecision d = pace();
                                          // Unlike pace(), the pace decision inside a terminal's
                                          // loop result draws delay_ms from the full 64-bit range.
                                          d.delay_ms = maybe_u64();
                                          return d;
                                        })},
                             usage()};
      case 1:
        // The workflow outcome draws a child status from three values. It then draws two
        // independent lists of node ids.
        return effect::WorkflowTerminal{effect::WorkflowOutcome{id<wire::WorkflowId>(), static_cast<effect::ChildStatus>(below(3)),
                                                list([&] { return id<wire::NodeId>(); }), list([&] { return id<wire::NodeId>(); })},
                                usage()};
      case 2: return effect::CancelledTerminal{static_cast<effect::CancelReason>(below(4)), usage()};
      default: return effect::FailedTerminal{effect::KernelFailure{static_cast<effect::KernelFailureCode>(below(5)), text()}, usage()};
    }
  }
  // Each member is filled by its own draw, in the order written. Moving a line changes every later
  // value for the same seed.
  TransitionState transition() {
    TransitionState t;
    t.lifecycle = static_cast<effect::OperationLifecycle>(below(7));
    // The resolved configuration is always the default operation configuration and is never
    // randomized.
    t.resolved_config = config::default_operation_config();
    t.committed.root_kind = maybe<effect::RootKind>([&] { return static_cast<effect::RootKind>(below(2)); });
    t.committed.focus = maybe<effect::ExecutionFocus>([&] { return focus(); });
    t.last_observed_at_ms = u64();
    // Each pending effect pairs an effect id and an input id with one of tc::kEffectKindCount
    // effect kinds. The kind comes from the inherited effect generator.
    t.pending_effects = list([&] { return tc::effect::KernelEffect{id<wire::EffectId>(), id<wire::InputId>(), effect(below(tc::kEffectKindCount))}; });
    t.resolved_effects = list([&] { return ResolvedEffectState{id<wire::EffectId>(), digest_ref(), id<wire::InputId>(), u64()}; });
    t.launch_tokens = list([&] { return LaunchTokenState{id<wire::LaunchToken>(), u64()}; });
    t.accepted_inputs = list([&] { return AcceptedInputState{id<wire::InputId>(), u64(), digest_ref()}; });
    t.accepted_cancellation =
        maybe<AcceptedCancellationState>([&] { return AcceptedCancellationState{digest_ref(), id<wire::InputId>(), u64()}; });
    // below(4) reaches all four arms of terminal(), so the failed terminal is chosen for a draw of
    // 3.
    t.terminal = maybe<effect::KernelTerminal>([&] { return terminal(below(4)); });
    return t;
  }

  // ---- syscall
  SyscallState syscall() {
    SyscallState s;
    s.policy_revision = maybe_u64();
    // live_config is assigned only on heads. Otherwise it keeps whatever SyscallState's default
    // gives it.
    if (coin()) s.live_config = config::default_operation_config();
    s.provider_calls = list([&] { return sched::PendingProviderCallState{id<wire::EffectId>(), id<wire::TaskId>(), texts()}; });
    s.consumed_call_ids = texts();
    s.authored_memory_writes = list([&] {
      return AuthoredMemoryWriteState{id<wire::EffectId>(), id<wire::MemoryBindingId>(), text(), static_cast<MemoryKind>(below(4)), u32()};
    });
    s.authored_memory_queries =
        list([&] { return AuthoredMemoryQueryState{id<wire::EffectId>(), id<wire::MemoryBindingId>(), text(), u32()}; });
    s.memory_write_window_ms = list([&] { return u64(); });
    // The governance clock and windows are filled together on heads. On tails both keep their
    // defaults.
    if (coin()) {
      s.governance.clock_ms = u64();
      s.governance.windows = list([&] { return GovernanceWindowState{text(), list([&] { return u64(); })}; });
    }
    return s;
  }

  // ---- scheduler
  sched::TaskWaitCondition condition(std::size_t kind) {
    switch (kind) {
      case 0: return sched::WaitOnEffect{id<wire::EffectId>().text()};
      case 1: return sched::WaitOnChild{id<wire::TaskId>().text()};
      case 2: return sched::WaitOnChildren{list([&] { return id<wire::TaskId>().text(); })};
      case 3: return sched::WaitOnApproval{text()};
      case 4: return sched::WaitOnSignal{text()};
      case 5: return sched::WaitOnTimer{u64()};
      case 6: return sched::WaitOnChannel{text()};
      case 7: return sched::WaitOnResource{text()};
      default: return sched::WaitOnExternal{text()};
    }
  }
  // The nine optional budget members mix plain-range and u32 draws in the order of the braced
  // initializer. Each member is independently present or absent.
  ResourceBudget budget() {
    return ResourceBudget{maybe_plain(), maybe_plain(), maybe_u32(), maybe_plain(), maybe_u32(),
                          maybe_u32(),   maybe_plain(), maybe_plain(), maybe_plain()};
  }
  sched::LoopResult loop_result() {
    sched::LoopResult r;
    // below(9) spans the nine LoopTermination words that the loop-round test lists for an unknown
    // variant.
    r.termination = static_cast<LoopTermination>(below(9));
    // The final message gets one of four roles, a text content and an empty third member.
    r.final_message = maybe<CoreMessage>([&] { return CoreMessage{static_cast<MessageRole>(below(4)), Content{text()}, {}}; });
    r.turns_used = u32();
    r.total_tokens_used = plain();
    r.loop_continue = maybe<bool>([&] { return coin(); });
    r.classify_branch = maybe_text();
    r.pace_decision = maybe<effect::PaceDecision>([&] { return pace(); });
    r.tournament_winner = maybe_text();
    return r;
  }
  sched::MailboxMessage mail() {
    return sched::MailboxMessage{text(), text(), text(), text(), u32(), static_cast<sched::MessagePriority>(below(4)), u32(),
                                 maybe_u32()};
  }
  // Copies the vector that list() returns into the deque type that mailbox queues and channel
  // buffers hold.
  template <class T>
  std::deque<T> queue(std::vector<T> v) {
    return std::deque<T>(v.begin(), v.end());
  }
  sched::Mailbox mailbox() {
    sched::Mailbox m;
    // About half the time the mailbox is returned default-constructed before any of its other
    // draws are made. This shifts every later draw for that seed.
    if (coin()) return m;
    m.queue = queue(list([&] { return mail(); }));
    m.capacity = plain();
    // Each drawn text is inserted into seen and appended to seen_order. The set and its ordered
    // record are fed from the same sequence.
    for (const std::string& s : texts()) {
      m.seen.insert(s);
      m.seen_order.push_back(s);
    }
    return m;
  }
  TaskControlState task() {
    TaskControlState t;
    t.task_id = id<wire::TaskId>();
    t.parent_task_id = maybe<wire::TaskId>([&] { return id<wire::TaskId>(); });
    t.lifecycle = text();
    t.plain.runnable_cause = static_cast<sched::RunnableCause>(below(4));
    t.termination = maybe_text();
    t.wait_set = maybe<sched::TaskWaitSetState>([&] {
      // Each condition in a wait set draws its own kind from below(9), so one set can mix all nine
      // condition kinds.
      return sched::TaskWaitSetState{text(), {list([&] { return condition(below(9)); })}, list([&] { return u32(); })};
    });
    t.capability_ids = texts();
    // At most one capability is added. Its actions are always the single word "read", while its
    // kind, lease and texts vary.
    if (coin()) {
      Capability c;
      c.id = text();
      c.kind = static_cast<CapabilityKind>(below(7));
      c.resource = text();
      c.actions = {"read"};
      c.issuer = text();
      c.lease = maybe<Lease>([&] { return Lease{maybe_u32()}; });
      t.plain.capabilities.push_back(c);
    }
    t.process = maybe<sched::ChildProcessState>([&] {
      std::optional<json::Json> join;
      // join holds the JSON that write_sub_agent_result produces for a generated loop result, or
      // stays empty. A child process therefore carries either no join result or a full encoded
      // one.
      if (coin()) join = sched::write_sub_agent_result(sched::SubAgentResult{text(), loop_result()});
      return sched::ChildProcessState{text(), text(), text(), join};
    });
    if (coin()) {
      // The supervision policy is set only on heads, with one of five failure strategies.
      t.plain.supervision =
          sched::SupervisionPolicy{static_cast<sched::ChildFailureStrategy>(below(5)), maybe_u32(), coin()};
    }
    t.plain.supervision_events = list([&] {
      return sched::SupervisionEvent{text(), u32(), static_cast<sched::ChildFailureStrategy>(below(5)), coin(), coin()};
    });
    t.plain.tokens_used = u64();
    t.plain.turns_used = u32();
    t.plain.child_budget_remaining = maybe<ResourceBudget>([&] { return budget(); });
    t.plain.budget_grant =
        maybe<sched::BudgetGrant>([&] { return sched::BudgetGrant{text(), text(), budget(), budget(), budget(), coin()}; });
    t.plain.mailbox = mailbox();
    return t;
  }
  sched::ObjectDescriptor object() {
    sched::ObjectDescriptor o;
    o.id = u32();
    o.kind.word = static_cast<sched::ObjectKindWord>(below(9));
    // custom is drawn only when the kind word is Custom. Every other word leaves it empty, which
    // keeps the text tied to that word.
    if (o.kind.word == sched::ObjectKindWord::Custom) o.kind.custom = text();
    o.owner = text();
    o.digest = text();
    o.size = plain();
    // Residency picks one of four payload forms. The paged-out form always leaves its third member
    // empty.
    switch (below(4)) {
      case 0: o.residency = context::ResidentPayload{}; break;
      case 1: o.residency = context::ExternalPayload{text(), text(), plain()}; break;
      case 2: o.residency = context::PagedOutPayload{text(), text(), std::nullopt}; break;
      default: o.residency = context::CollapsedPayload{}; break;
    }
    o.payload_ref = maybe_text();
    o.version = plain();
    o.preview = maybe_text();
    return o;
  }
  sched::LocalChannelState channel() {
    sched::Channel c;
    c.subscribers = texts();
    c.buffer = queue(list([&] { return mail(); }));
    c.capacity = plain();
    // Cursors are keyed by drawn texts. A repeated text overwrites the earlier cursor rather than
    // adding a second entry.
    for (const std::string& s : texts()) c.cursors[s] = plain();
    for (const std::string& s : texts()) {
      c.seen.insert(s);
      c.seen_order.push_back(s);
    }
    // The channel's name is drawn after all of its contents, because the braced initializer
    // evaluates left to right.
    return sched::LocalChannelState{text(), c};
  }
  SchedulerState scheduler() {
    SchedulerState s;
    // run_spec is set only on heads. Its goal, optional role and free-form metadata are drawn in
    // that order.
    if (coin()) {
      LogicalAgentSpec spec;
      spec.goal = text();
      spec.role = maybe<AgentRole>([&] { return static_cast<AgentRole>(below(5)); });
      spec.metadata = free_value();
      s.plain.run_spec = spec;
    }
    s.advertised_tool_ids = maybe<std::vector<std::string>>([&] { return texts(); });
    s.plain.turn = u32();
    s.plain.total_tokens = u64();
    s.plain.rounds_completed = u32();
    s.subagents_spawned = u32();
    s.plain.started_at_ms = maybe_u64();
    s.plain.wall_budget_ms = maybe_u64();
    s.tasks = list([&] { return task(); });
    s.attempts = list([&] { return sched::TaskAttemptState{id<wire::TaskId>(), id<wire::AttemptId>()}; });
    s.workflow = maybe<sched::WorkflowGraphState>([&] {
      return sched::WorkflowGraphState{id<wire::WorkflowId>(), list([&] {
                                  LogicalTask task{text(), texts(), maybe_text(), free_value()};
                                  std::optional<LogicalAgentSpec> spec;
                                  if (coin()) {
                                    spec.emplace();
                                    spec->goal = text();
                                    spec->verification_contract_id = maybe_text();
                                  }
                                  // Each workflow node's state always has an empty fourth member.
                                  // Its plain state fixes the last two members at 0, so only the
                                  // optional text and the u32 vary.
                                  return sched::WorkflowNodeState{WorkflowNode{id<wire::NodeId>(), task, list([&] { return id<wire::NodeId>(); }),
                                                           spec}, text(), text(), std::nullopt,
                                                           sched::NodePlainState{maybe_text(), u32(), 0, 0}};
                                })};
    });
    s.queued_signals = list([&] {
      return sched::QueuedSignalState{id<wire::SignalId>(), text(), text(), text(),
                                      SignalPlainState{text(), free_value(), maybe_text(), maybe_u64(), maybe_text(),
                                                       u32(), maybe_text(), u64()},
                                      sched::QueuedSignalPlainState{coin(), texts()}};
    });
    s.signal_dedupe_keys = texts();
    s.milestone = maybe<sched::MilestoneState>([&] { return sched::MilestoneState{{text()}, maybe_text(), coin(), u32()}; });
    // The entropy window gets 0 to 8 turns. The count is drawn directly with below(9) rather than
    // through list().
    for (std::size_t i = below(9); i > 0; --i) s.plain.entropy.window.push_back(sched::EntropyTurnState{u32(), u32(), u32()});
    s.plain.entropy.rollbacks_pending = u32();
    s.plain.entropy.disarmed = coin();
    s.plain.entropy.last_alert_turn = maybe_u32();
    s.channels = list([&] { return channel(); });
    s.objects = list([&] { return object(); });
    return s;
  }

  // ---- context
  TokenMeasurement measurement() {
    context::MeasurementSource source;
    // below(5) picks among the five measurement sources. Only the native and local-exact sources
    // carry a text.
    switch (below(5)) {
      case 0: source = context::NativeMeasurement{text()}; break;
      case 1: source = context::LocalExactMeasurement{text()}; break;
      case 2: source = context::PostflightMeasurement{}; break;
      case 3: source = context::HeuristicMeasurement{}; break;
      default: source = context::HostProvidedMeasurement{}; break;
    }
    return TokenMeasurement{text(), u32(), source, static_cast<context::MeasurementConfidence>(below(3))};
  }
  // form 0 gives an inline body and 1 a referenced body. Any other value gives a structured body
  // whose durable content is present only on heads.
  StoredMessageBody body(std::size_t form) {
    switch (form) {
      case 0: return InlineMessageBody{text(), maybe_text(), coin()};
      case 1: return ReferencedMessageBody{u32(), text(), text(), maybe_text(), coin()};
      default: {
        StructuredMessageBody b;
        if (coin()) b.durable_content = DurableContent{{DurableTextBlock{text()}}};
        b.durable_tool_results = list([&] { return DurableToolResult{text(), coin(), {DurableTextBlock{text()}}}; });
        return b;
      }
    }
  }
  // Tool-call arguments are always the fixed JSON text {"a":1}. Only the two leading texts vary.
  std::vector<LogicalToolCall> tool_calls() { return list([&] { return LogicalToolCall{text(), text(), "{\"a\":1}"}; }); }
  StoredMessageState stored(StoredMessagePartition partition) {
    return StoredMessageState{partition, text(), body(below(3)), tool_calls(), u32()};
  }
  ContextVmState context_vm() {
    ContextVmState c;
    c.plain.state_generation = plain();
    c.system_measurements = list([&] { return measurement(); });
    c.history_measurements = list([&] { return measurement(); });
    c.plain.knowledge_reference_step = plain();
    c.plain.knowledge_budget_warned = coin();
    c.handles = list([&] {
      return HandleState{u32(), text(), text(), maybe_text(), maybe_text(), maybe_u64(), {u32(), maybe_text()}};
    });
    c.plain.next_handle_id = u32();
    c.pending_payload_loads = list([&] { return PendingPayloadLoadState{id<wire::EffectId>(), {text(), text(), maybe_u64()}}; });
    c.active_skills = list([&] { return SkillLeaseState{text(), maybe_u32()}; });
    c.knowledge = list([&] {
      // One draw per member in the record's key order.
      KnowledgeSlotState slot;
      slot.plain.key = maybe_text();
      slot.role = text();
      slot.body = body(below(3));
      slot.plain.tokens = u32();
      slot.plain.pinned = coin();
      slot.plain.evict_at_boundary = coin();
      slot.tool_calls = tool_calls();
      // A slot's pending message, when present, is always in the System partition. Top-level
      // messages instead draw their partition from below(2).
      slot.pending = maybe<StoredMessageState>([&] { return stored(StoredMessagePartition::System); });
      slot.plain.use_count = plain();
      slot.plain.last_used_step = maybe_plain();
      return slot;
    });
    c.plain.signals = texts();
    c.messages = list([&] { return stored(static_cast<StoredMessagePartition>(below(2))); });
    // The reference aliases the task state inside c.plain, so the assignments below fill it in
    // place.
    LogicalTaskState& t = c.plain.task_state;
    t.goal = text();
    t.criteria = texts();
    t.plan = list([&] { return LogicalPlanStep{text(), coin()}; });
    // current_step is assigned only on heads and otherwise keeps its default.
    if (coin()) t.current_step = u32();
    t.progress = text();
    t.scratchpad = text();
    t.blocked_on = texts();
    t.directives = texts();
    t.preserved_refs = texts();
    t.recent_actions = texts();
    t.compression_log = list([&] { return LogicalCompressionEntry{text(), text()}; });
    t.compression_log_dropped = u64();
    c.partition_tokens = PartitionTokenState{u32(), u32(), u32()};
    c.history_len = u32();
    c.plain.frozen_history_len = u32();
    c.plain.last_activity_ms = u64();
    c.plain.last_compact_ms = maybe_u64();
    return c;
  }

  // The braced initializer guarantees the order transition, syscall, scheduler, context. A given
  // seed therefore always yields the same whole state.
  LogicalKernelState state() { return LogicalKernelState{transition(), syscall(), scheduler(), context_vm()}; }

  CanonicalInput canonical_input() {
    // The normalized input is read from fixed text and only the leading u64 and the digest are
    // random. Calling .value() requires this text to be accepted.
    auto input = input::read_normalized_input_text(
        R"({"operation_id":"op","input_id":"in","observed_at_ms":"5","input":{"kind":"host_control","command":{"kind":"force_compact"}}})");
    return CanonicalInput{u64(), digest_ref(), std::move(input).value()};
  }
};


// The seed goes to Impl, which takes the effect generator's constructor through its using
// declaration. Every method below draws from that one seeded sequence.
StateGen::StateGen(unsigned seed) : impl_(std::make_unique<Impl>(seed)) {}
// The destructor is defaulted here, where Impl is a complete type, as std::unique_ptr's deleter
// requires.
StateGen::~StateGen() = default;
// Each forwarder advances the shared sequence. The order in which a test calls them decides the
// values each call returns.
TransitionState StateGen::transition() { return impl_->transition(); }
effect::KernelTerminal StateGen::terminal(std::size_t kind) { return impl_->terminal(kind); }
StoredMessageBody StateGen::body(std::size_t form) { return impl_->body(form); }
SyscallState StateGen::syscall() { return impl_->syscall(); }
ContextVmState StateGen::context_vm() { return impl_->context_vm(); }
CanonicalInput StateGen::canonical_input() { return impl_->canonical_input(); }
std::string StateGen::text() { return impl_->text(); }
sched::LoopResult StateGen::loop_result() { return impl_->loop_result(); }
sched::TaskWaitCondition StateGen::condition(std::size_t kind) { return impl_->condition(kind); }
TaskControlState StateGen::task() { return impl_->task(); }
sched::ObjectDescriptor StateGen::object() { return impl_->object(); }
sched::LocalChannelState StateGen::channel() { return impl_->channel(); }
SchedulerState StateGen::scheduler() { return impl_->scheduler(); }
LogicalKernelState StateGen::state() { return impl_->state(); }

}  // namespace tc::state_test
