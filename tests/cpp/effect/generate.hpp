// A generator of random effects and effect successes for round-trip tests: every kind, with
// member values at and between their extremes and optional members present and absent.
#pragma once

#include <optional>
#include <string>

#include "context_formats/generate.hpp"
#include "runtime/kernel/wire/effect/kernel_effect.hpp"
#include "runtime/kernel/wire/effect/outcome.hpp"

namespace tc::effect_test {

class EffectGen : public ctxtest::Gen {
 public:
  using Gen::Gen;

  template <class Id>
  Id id() {
    static const char* ids[] = {"a", "op:step:1:effect:0", "t:attempt:2", "é€", "x y", "\"q\"", "wf-node1"};
    return Id::parse(ids[below(sizeof ids / sizeof *ids)]).value();
  }
  template <class T, class F>
  std::optional<T> maybe(F make) {
    if (coin()) return make();
    return std::nullopt;
  }
  std::uint32_t small() { return static_cast<std::uint32_t>(below(4)); }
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
    m.role = static_cast<MessageRole>(below(4));
    m.content = text();
    m.tool_calls = list([&] { return ToolCall{id<wire::CallId>(), text(), free_value()}; });
    m.tool_call_id = maybe<wire::CallId>([&] { return id<wire::CallId>(); });
    m.is_error = coin();
    m.tokens = maybe<std::uint32_t>([&] { return u32(); });
    return m;
  }
  SyscallCausation causation() {
    if (coin()) return ProviderToolCausation{id<wire::EffectId>(), id<wire::CallId>(), id<wire::TaskId>()};
    return ChildAttemptCausation{id<wire::TaskId>(), id<wire::AttemptId>(), u32()};
  }
  config::MemoryAccessBinding binding() { return {id<wire::MemoryBindingId>(), {coin(), coin()}}; }
  std::vector<MemoryKind> kinds() { return list([&] { return static_cast<MemoryKind>(below(4)); }); }
  TaskLaunchFailure failure() { return {static_cast<HostEffectFailureKind>(below(6)), text()}; }

  EffectKind effect(std::size_t kind) {
    switch (kind) {
      case 0: {
        context::CallProviderEffect e;
        e.context_candidate = candidate();
        // The two plain-number u64 members stay within the canonical writer's exact range.
        e.context_candidate.input_sequence %= 9007199254740992ull;
        e.context_candidate.state.generation %= 9007199254740992ull;
        e.context.system_stable = text();
        e.context.turns = list([&] { return message(); });
        e.context.state_turn = maybe<ProviderMessage>([&] { return message(); });
        e.context.frozen_prefix_len = maybe<std::uint32_t>([&] { return u32(); });
        e.tools = list([&] { return ToolSchema{text(), text(), free_value()}; });
        return e;
      }
      case 1: return ExecuteToolsEffect{list([&] { return ToolCall{id<wire::CallId>(), text(), free_value()}; })};
      case 2:
        return RequestApprovalEffect{list([&] {
          return ApprovalRequest{id<wire::CallId>(), text(), free_value(), maybe<std::string>([&] { return text(); })};
        })};
      case 3: {
        SpawnTasksEffect e;
        e.tasks = list([&] {
          LogicalAgentSpec spec;
          spec.goal = text();
          spec.role = maybe<AgentRole>([&] { return static_cast<AgentRole>(below(5)); });
          spec.capability_filter.allowed_ids = list([&] { return text(); });
          spec.capability_filter.allowed_kinds = list([&] { return static_cast<CapabilityKind>(below(7)); });
          spec.exposure_baseline = maybe<std::vector<std::string>>([&] { return list([&] { return text(); }); });
          spec.loop_round = maybe<LogicalLoopRoundSpec>([&] {
            return LogicalLoopRoundSpec{maybe<std::uint32_t>([&] { return u32(); }), maybe<std::uint64_t>([&] { return u64(); }),
                                        {}, maybe<std::string>([&] { return text(); })};
          });
          spec.metadata = free_value();
          return TaskLaunch{id<wire::TaskId>(), id<wire::AttemptId>(), id<wire::LaunchToken>(), id<wire::NodeId>(), spec};
        });
        e.budget = maybe<WorkflowBudget>([&] {
          return WorkflowBudget{maybe<std::uint64_t>([&] { return u64(); }), maybe<std::uint32_t>([&] { return u32(); }),
                                maybe<std::uint32_t>([&] { return u32(); })};
        });
        return e;
      }
      case 4:
        return PreemptTasksEffect{list([&] { return TaskAttemptRef{id<wire::TaskId>(), id<wire::AttemptId>()}; }), text()};
      case 5:
        return PersistMemoryEffect{
            binding(), CanonicalMemoryWrite{text(), static_cast<MemoryKind>(below(4)), text(), text(),
                                            list([&] { return text(); }), u64(), causation()}};
      case 6: return QueryMemoryEffect{binding(), CanonicalMemoryQuery{text(), kinds(), u64(), causation()}, u32()};
      case 7: return ArchivePageOutEffect{id<wire::HandleId>(), PageOutPayload{text(), id<wire::Digest>(), {u64()}, text()}};
      case 8: return LoadPayloadEffect{id<wire::HandleId>(), id<wire::PayloadRef>()};
      default: return EvaluateMilestoneEffect{MilestoneRequest{text(), text()}};
    }
  }

  EffectSuccess success(std::size_t kind) {
    switch (kind) {
      case 0: {
        if (coin()) return ProviderSuccess{ProviderContextOverflow{maybe<std::uint32_t>([&] { return u32(); })}};
        return ProviderSuccess{ProviderCompleted{message(), maybe<std::uint32_t>([&] { return u32(); }),
                                                 maybe<std::uint32_t>([&] { return u32(); }),
                                                 maybe<ProviderStopReason>([&] { return static_cast<ProviderStopReason>(below(6)); })}};
      }
      case 1: {
        ToolsSuccess s;
        s.results = list([&]() -> ToolResultPayload {
          auto disposition = static_cast<ToolResultDisposition>(below(2));
          if (coin()) return InlineToolResult{id<wire::CallId>(), ToolResult{text(), {}, coin(), disposition}};
          return ExternalToolResult{id<wire::CallId>(), id<wire::PayloadRef>(), id<wire::Digest>(), {u64()}, text(), coin(),
                                    disposition};
        });
        s.measurements = list([&] { return ToolMeasurement{text(), u32()}; });
        return s;
      }
      case 2:
        return ApprovalSuccess{list([&] { return id<wire::CallId>(); }), list([&] { return id<wire::CallId>(); })};
      case 3:
        return TasksSpawnedSuccess{list([&] {
          TaskLaunchStatus status = TaskLaunchStarted{};
          if (coin()) status = TaskLaunchFailed{failure()};
          return TaskLaunchOutcome{id<wire::TaskId>(), id<wire::AttemptId>(), status};
        })};
      case 4:
        return TasksPreemptedSuccess{list([&] {
          TaskPreemptStatus status = TaskPreempted{};
          if (coin()) status = TaskAlreadyFinished{};
          if (coin()) status = TaskPreemptFailed{failure()};
          return TaskPreemptOutcome{id<wire::TaskId>(), id<wire::AttemptId>(), status};
        })};
      case 5:
        return MemoryPersistedSuccess{
            MemoryPersistReceipt{id<wire::MemoryBindingId>(), id<wire::MemoryRecordRef>(), id<wire::Digest>()}};
      case 6:
        return MemoryQueriedSuccess{list([&] {
          return MemoryRecall{id<wire::MemoryRecordRef>(), text(), static_cast<MemoryKind>(below(4)), text(),
                              maybe<wire::ObservationFloat>([&] { return wire::ObservationFloat{coin() ? 2.0 : -0.125}; }),
                              coin() ? 0 : u64(), coin()};
        })};
      case 7:
        return PageOutArchivedSuccess{ArchiveReceipt{id<wire::HandleId>(), id<wire::PayloadRef>(), id<wire::Digest>(), {u64()}}};
      case 8: return PayloadLoadedSuccess{id<wire::HandleId>(), InlinePayload{text(), id<wire::Digest>(), {u64()}}};
      default:
        return MilestoneEvaluatedSuccess{MilestoneCheckResult{
            text(), coin(), list([&] { return text(); }),
            maybe<wire::ObservationFloat>([&] { return wire::ObservationFloat{coin() ? 3.0 : 0.1}; }), text()}};
    }
  }
};

}  // namespace tc::effect_test
