// A generator of random effects and effect successes for round-trip tests: every kind, with
// member values at and between their extremes and optional members present and absent.
#pragma once

#include <optional>
#include <string>

#include "context_formats/generate.hpp"
#include "runtime/kernel/wire/effect/kernel_effect.hpp"
#include "runtime/kernel/wire/effect/outcome.hpp"

namespace tc::effect_test {

// Builds random effects and their successes on top of ctxtest::Gen, inheriting its constructors
// and using its helpers below, coin, text, list, u32, u64 and candidate. Optional members go
// through maybe, so both presence and absence occur across runs.
class EffectGen : public ctxtest::Gen {
 public:
  using Gen::Gen;

  template <class Id>
  Id id() {
    // The table mixes a single letter, colon-separated ids, non-ASCII text, a space, embedded
    // quotes and a hyphen. value() requires every entry to parse for each Id type this template is
    // used with, so a new entry must be acceptable to all of them.
    static const char* ids[] = {"a", "op:step:1:effect:0", "t:attempt:2", "é€", "x y", "\"q\"", "wf-node1"};
    // sizeof ids / sizeof *ids is the entry count, seven, so adding an entry widens the choice
    // with no other edit.
    return Id::parse(ids[below(sizeof ids / sizeof *ids)]).value();
  }
  // T is named explicitly so that the lambda's result converts into the optional. make runs only
  // when coin is true.
  template <class T, class F>
  std::optional<T> maybe(F make) {
    if (coin()) return make();
    return std::nullopt;
  }
  std::uint32_t small() { return static_cast<std::uint32_t>(below(4)); }
  // Free-form JSON in five shapes: null, an empty object, a number under 1000, a two-element array
  // of text and 0.5, and an object holding a boolean and -3. Both 0.5 and -3 are exact in binary,
  // so a text round trip gives back equal values.
  json::Json free_value() {
    switch (below(5)) {
      case 0: return json::Json();
      case 1: return json::Json::object();
      case 2: return json::Json::u64(below(1000));
      case 3: { json::Json a = json::Json::array(); a.push(json::Json(text())); a.push(json::Json::f64(0.5)); return a; }
      default: { json::Json o = json::Json::object(); o.set("k", json::Json(true)); o.set("a", json::Json::i64(-3)); return o; }
    }
  }
  ProviderMessage message() {
    ProviderMessage m;
    // Casting below(4) covers the first four MessageRole values.
    m.role = static_cast<MessageRole>(below(4));
    m.content = text();
    m.tool_calls = list([&] { return ToolCall{id<wire::CallId>(), text(), free_value()}; });
    m.tool_call_id = maybe<wire::CallId>([&] { return id<wire::CallId>(); });
    m.is_error = coin();
    m.tokens = maybe<std::uint32_t>([&] { return u32(); });
    return m;
  }
  // Either a provider tool causation built from effect, call and task ids, or a child attempt
  // causation built from task and attempt ids and a number.
  effect::SyscallCausation causation() {
    if (coin()) return effect::ProviderToolCausation{id<wire::EffectId>(), id<wire::CallId>(), id<wire::TaskId>()};
    return effect::ChildAttemptCausation{id<wire::TaskId>(), id<wire::AttemptId>(), u32()};
  }
  config::MemoryAccessBinding binding() { return {id<wire::MemoryBindingId>(), {coin(), coin()}}; }
  std::vector<MemoryKind> kinds() { return list([&] { return static_cast<MemoryKind>(below(4)); }); }
  effect::TaskLaunchFailure failure() { return {static_cast<effect::HostEffectFailureKind>(below(6)), text()}; }

  // kind selects the variant: 0 through 8 each name one effect, and every other value gives an
  // evaluate-milestone effect. This matches the order of the ten kind names in the reader's
  // refusal, so looping kind over 0 to 9 reaches each kind once.
  effect::EffectKind effect(std::size_t kind) {
    switch (kind) {
      case 0: {
        context::CallProviderEffect e;
        e.context_candidate = candidate();
        // The two plain-number u64 members stay within the canonical writer's exact range.
        e.context_candidate.input_sequence %= 9007199254740992ull;
        // 9007199254740992 is 2^53. Taking the remainder keeps both values below it, where every
        // integer is exact as a double.
        e.context_candidate.state.generation %= 9007199254740992ull;
        e.context.system_stable = text();
        e.context.turns = list([&] { return message(); });
        e.context.state_turn = maybe<ProviderMessage>([&] { return message(); });
        e.context.frozen_prefix_len = maybe<std::uint32_t>([&] { return u32(); });
        e.tools = list([&] { return ToolSchema{text(), text(), free_value()}; });
        return e;
      }
      case 1: return effect::ExecuteToolsEffect{list([&] { return ToolCall{id<wire::CallId>(), text(), free_value()}; })};
      case 2:
        return effect::RequestApprovalEffect{list([&] {
          return effect::ApprovalRequest{id<wire::CallId>(), text(), free_value(), maybe<std::string>([&] { return text(); })};
        })};
      case 3: {
        effect::SpawnTasksEffect e;
        e.tasks = list([&] {
          LogicalAgentSpec spec;
          spec.goal = text();
          spec.role = maybe<AgentRole>([&] { return static_cast<AgentRole>(below(5)); });
          spec.capability_filter.allowed_ids = list([&] { return text(); });
          spec.capability_filter.allowed_kinds = list([&] { return static_cast<CapabilityKind>(below(7)); });
          spec.exposure_baseline = maybe<std::vector<std::string>>([&] { return list([&] { return text(); }); });
          // The third loop-round member is left empty in every generated spec.
          spec.loop_round = maybe<LogicalLoopRoundSpec>([&] {
            return LogicalLoopRoundSpec{maybe<std::uint32_t>([&] { return u32(); }), maybe<std::uint64_t>([&] { return u64(); }),
                                        {}, maybe<std::string>([&] { return text(); })};
          });
          spec.metadata = free_value();
          return effect::TaskLaunch{id<wire::TaskId>(), id<wire::AttemptId>(), id<wire::LaunchToken>(), id<wire::NodeId>(), spec};
        });
        // The budget and each of its three caps are independently present or absent.
        e.budget = maybe<effect::WorkflowBudget>([&] {
          return effect::WorkflowBudget{maybe<std::uint64_t>([&] { return u64(); }), maybe<std::uint32_t>([&] { return u32(); }),
                                maybe<std::uint32_t>([&] { return u32(); })};
        });
        return e;
      }
      case 4:
        return effect::PreemptTasksEffect{list([&] { return effect::TaskAttemptRef{id<wire::TaskId>(), id<wire::AttemptId>()}; }), text()};
      case 5:
        return effect::PersistMemoryEffect{
            binding(), effect::CanonicalMemoryWrite{text(), static_cast<MemoryKind>(below(4)), text(), text(),
                                            list([&] { return text(); }), u64(), causation()}};
      case 6: return effect::QueryMemoryEffect{binding(), effect::CanonicalMemoryQuery{text(), kinds(), u64(), causation()}, u32()};
      case 7: return effect::ArchivePageOutEffect{id<wire::HandleId>(), effect::PageOutPayload{text(), id<wire::Digest>(), {u64()}, text()}};
      case 8: return effect::LoadPayloadEffect{id<wire::HandleId>(), id<wire::PayloadRef>()};
      default: return effect::EvaluateMilestoneEffect{effect::MilestoneRequest{text(), text()}};
    }
  }

  // Uses the same numbering as effect, so a test can pair each effect with a success of its own
  // kind. Values above 8 give a milestone result.
  effect::EffectSuccess success(std::size_t kind) {
    switch (kind) {
      case 0: {
        // A provider success is either a context overflow with an optional number, or a completed
        // message with two optional numbers and an optional stop reason.
        if (coin()) return effect::ProviderSuccess{effect::ProviderContextOverflow{maybe<std::uint32_t>([&] { return u32(); })}};
        return effect::ProviderSuccess{effect::ProviderCompleted{message(), maybe<std::uint32_t>([&] { return u32(); }),
                                                 maybe<std::uint32_t>([&] { return u32(); }),
                                                 maybe<effect::ProviderStopReason>([&] { return static_cast<effect::ProviderStopReason>(below(6)); })}};
      }
      case 1: {
        ToolsSuccess s;
        s.results = list([&]() -> ToolResultPayload {
          auto disposition = static_cast<ToolResultDisposition>(below(2));
          // Each tool result is either inline or external, and both keep the disposition drawn
          // above.
          if (coin()) return InlineToolResult{id<wire::CallId>(), ToolResult{text(), {}, coin(), disposition}};
          return ExternalToolResult{id<wire::CallId>(), id<wire::PayloadRef>(), id<wire::Digest>(), {u64()}, text(), coin(),
                                    disposition};
        });
        s.measurements = list([&] { return ToolMeasurement{text(), u32()}; });
        return s;
      }
      case 2:
        return effect::ApprovalSuccess{list([&] { return id<wire::CallId>(); }), list([&] { return id<wire::CallId>(); })};
      case 3:
        return effect::TasksSpawnedSuccess{list([&] {
          effect::TaskLaunchStatus status = effect::TaskLaunchStarted{};
          if (coin()) status = effect::TaskLaunchFailed{failure()};
          return effect::TaskLaunchOutcome{id<wire::TaskId>(), id<wire::AttemptId>(), status};
        })};
      case 4:
        return effect::TasksPreemptedSuccess{list([&] {
          // Later flips override earlier ones. The status is preempted only when both coins are
          // false, already finished when only the first is true, and failed whenever the second is
          // true.
          effect::TaskPreemptStatus status = effect::TaskPreempted{};
          if (coin()) status = effect::TaskAlreadyFinished{};
          if (coin()) status = effect::TaskPreemptFailed{failure()};
          return effect::TaskPreemptOutcome{id<wire::TaskId>(), id<wire::AttemptId>(), status};
        })};
      case 5:
        return effect::MemoryPersistedSuccess{
            effect::MemoryPersistReceipt{id<wire::MemoryBindingId>(), id<wire::MemoryRecordRef>(), id<wire::Digest>()}};
      case 6:
        return effect::MemoryQueriedSuccess{list([&] {
          // The observation float is either 2.0 or -0.125, and the number is either 0 or a random
          // u64, so the zero value is reachable on every draw.
          return effect::MemoryRecall{id<wire::MemoryRecordRef>(), text(), static_cast<MemoryKind>(below(4)), text(),
                              maybe<wire::ObservationFloat>([&] { return wire::ObservationFloat{coin() ? 2.0 : -0.125}; }),
                              coin() ? 0 : u64(), coin()};
        })};
      case 7:
        return effect::PageOutArchivedSuccess{effect::ArchiveReceipt{id<wire::HandleId>(), id<wire::PayloadRef>(), id<wire::Digest>(), {u64()}}};
      case 8: return effect::PayloadLoadedSuccess{id<wire::HandleId>(), effect::InlinePayload{text(), id<wire::Digest>(), {u64()}}};
      default:
        // A milestone result takes text, a flag, a list of text, an optional observation float of
        // 3.0 or 0.1, and more text.
        return effect::MilestoneEvaluatedSuccess{effect::MilestoneCheckResult{
            text(), coin(), list([&] { return text(); }),
            maybe<wire::ObservationFloat>([&] { return wire::ObservationFloat{coin() ? 3.0 : 0.1}; }), text()}};
    }
  }
};

}  // namespace tc::effect_test
