/*
 * Checks the two writers a kernel observation has: the compact text from
 * write_kernel_observation_json, and the canonical text made by rendering
 * write_kernel_observation's value through canonical_json_text. A table of cases pins both
 * expected byte strings for each case. In the compact form "kind" comes first and the other
 * members follow in declared order, while the canonical form sorts keys bytewise and writes whole
 * floats as integers. Further tests pin how compact floats are spelled, and show that a planned
 * step keeps its observations in outbox order and refuses an integer beyond 2^53.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "runtime/kernel/wire/observation/observation.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"

namespace tc::write_test {
namespace {

// Starts from an empty string, so the result holds only what the compact writer produced for o.
std::string compact_text(const obs::KernelObservation& o) {
  std::string out;
  obs::write_kernel_observation_json(o, out);
  return out;
}

// On failure this returns a marked message instead of stopping, so a case whose value cannot be
// made canonical shows the error text in the EXPECT_EQ diff and the remaining cases still run.
std::string canonical(const obs::KernelObservation& o) {
  auto text = wire::canonical_json_text(obs::write_kernel_observation(o));
  return text ? *text : "not canonical: " + text.error().message;
}

// what labels the case in SCOPED_TRACE; compact and canonical are the exact expected bytes, held
// as pointers to string literals.
struct WriteCase {
  const char* what;
  obs::KernelObservation observation;
  const char* compact;
  const char* canonical;
};

// Together with infinity this shows that a non-finite double is written as null in both forms
// ("score":null,"threshold":null), not as a number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each kind has its own rules for empty members. MilestoneAdvanced writes an empty
// capabilities_unlocked list while KnowledgeSwept leaves its empty list out, Compressed writes an
// absent summary as null, and Rollbacked omits an absent reason. Canonical order is bytewise, so
// "failure_rate" sorts before "kind", and 2.0 becomes 2.
TEST(KernelObservationWriters, BothFormsFollowEachKindsAbsentRules) {
  // Only the five required strings are set, yet the expected node still carries "trust":"trusted",
  // so trust is written even when left at its default.
  obs::WorkflowSpawnInfo minimal_node;
  minimal_node.agent_id = "a1";
  minimal_node.goal = "g";
  minimal_node.role = "worker";
  minimal_node.isolation = "shared";
  minimal_node.context_inheritance = "full";
  // full_node fills every optional member, so its case shows them in declared order in the compact
  // form (model_hint … max_turns) and in sorted order in the canonical form.
  obs::WorkflowSpawnInfo full_node = minimal_node;
  full_node.model_hint = "m";
  full_node.trust = "quarantined";
  json::Json schema = json::Json::object();
  schema.set("type", json::Json("object"));
  full_node.output_schema = schema;
  full_node.input_agent_ids = {"x"};
  full_node.judge_match = obs::JudgeMatch{"l", "r"};
  full_node.max_turns = 3;

  // Used as a node output, it is written as {"role":"assistant","content":"done"}: plain string
  // content appears as a bare string and the empty third member is left out.
  CoreMessage said{MessageRole::Assistant, Content{std::string("done")}, {}};

  const std::vector<WriteCase> cases = {
      {"renewed has only its sprint", obs::Renewed{4}, R"({"kind":"renewed","sprint":4})",
       R"({"kind":"renewed","sprint":4})"},
      {"whole float", obs::EntropySample{1, 2.0, 0.25, 0.0, 1.0, 0, 8},
       R"({"kind":"entropy_sample","turn":1,"score":2.0,"rho":0.25,"repeat_pressure":0.0,"failure_rate":1.0,"rollbacks_in_window":0,"window_turns":8})",
       R"({"failure_rate":1,"kind":"entropy_sample","repeat_pressure":0,"rho":0.25,"rollbacks_in_window":0,"score":2,"turn":1,"window_turns":8})"},
      {"non-finite floats", obs::EntropyAlert{2, kNaN, std::numeric_limits<double>::infinity()},
       R"({"kind":"entropy_alert","turn":2,"score":null,"threshold":null})",
       R"({"kind":"entropy_alert","score":null,"threshold":null,"turn":2})"},
      {"no turn", obs::BudgetUsageReported{"op", "res-1", 10, 1, 2},
       R"({"kind":"budget_usage_reported","operation_id":"op","reservation_id":"res-1","tokens":10,"subagents":1,"rounds":2})",
       R"({"kind":"budget_usage_reported","operation_id":"op","reservation_id":"res-1","rounds":2,"subagents":1,"tokens":10})"},
      {"summary null, prefix left out", obs::Compressed{3, obs::CompactionAction::SnipCompact, 0.5, {}, 2, {}},
       R"({"kind":"compressed","turn":3,"action":"snip_compact","rho_after":0.5,"summary":null,"archived_count":2})",
       R"({"action":"snip_compact","archived_count":2,"kind":"compressed","rho_after":0.5,"summary":null,"turn":3})"},
      {"rollback without reason", obs::Rollbacked{1, 7, {}}, R"({"kind":"rollbacked","turn":1,"checkpoint_history_len":7})",
       R"({"checkpoint_history_len":7,"kind":"rollbacked","turn":1})"},
      {"fieldless rollback reason", obs::Rollbacked{1, 7, obs::RollbackReason{obs::rollback::Timeout{}}},
       R"({"kind":"rollbacked","turn":1,"checkpoint_history_len":7,"reason":{"kind":"timeout"}})",
       R"({"checkpoint_history_len":7,"kind":"rollbacked","reason":{"kind":"timeout"},"turn":1})"},
      {"rollback reason with members",
       obs::Rollbacked{1, 7, obs::RollbackReason{obs::rollback::FatalToolError{"sh", "boom"}}},
       R"({"kind":"rollbacked","turn":1,"checkpoint_history_len":7,"reason":{"kind":"fatal_tool_error","tool_name":"sh","error":"boom"}})",
       R"({"checkpoint_history_len":7,"kind":"rollbacked","reason":{"error":"boom","kind":"fatal_tool_error","tool_name":"sh"},"turn":1})"},
      {"mount without removals", obs::CapabilityChanged{5, {"fs"}, {}, "mount", "fs", {}, {}, {}},
       R"({"kind":"capability_changed","turn":5,"added":["fs"],"change_kind":"mount","capability_id":"fs"})",
       R"({"added":["fs"],"capability_id":"fs","change_kind":"mount","kind":"capability_changed","turn":5})"},
      {"always-written empty list", obs::MilestoneAdvanced{1, "p2", {}},
       R"({"kind":"milestone_advanced","turn":1,"phase_id":"p2","capabilities_unlocked":[]})",
       R"({"capabilities_unlocked":[],"kind":"milestone_advanced","phase_id":"p2","turn":1})"},
      {"empty list left out", obs::KnowledgeSwept{1, {}, 0}, R"({"kind":"knowledge_swept","turn":1,"tokens_freed":0})",
       R"({"kind":"knowledge_swept","tokens_freed":0,"turn":1})"},
      {"preempted without agents", obs::AgentPreempted{1, {}, "r"}, R"({"kind":"agent_preempted","turn":1,"reason":"r"})",
       R"({"kind":"agent_preempted","reason":"r","turn":1})"},
      {"failed preemption keeps its empty list", obs::AgentPreemptFailed{1, {}, "r", "e"},
       R"({"kind":"agent_preempt_failed","turn":1,"agent_ids":[],"reason":"r","error":"e"})",
       R"({"agent_ids":[],"error":"e","kind":"agent_preempt_failed","reason":"r","turn":1})"},
      {"resumed with nothing decided", obs::Resumed{9, {}, {}}, R"({"kind":"resumed","turn":9})",
       R"({"kind":"resumed","turn":9})"},
      {"cancel reason", obs::OperationCancelled{1, "op", effect::CancelReason::LeaseLost, {}},
       R"({"kind":"operation_cancelled","turn":1,"operation_id":"op","reason":"lease_lost"})",
       R"({"kind":"operation_cancelled","operation_id":"op","reason":"lease_lost","turn":1})"},
      {"minimal spawn info, budget without limits",
       obs::WorkflowBatchSpawned{2, {minimal_node}, obs::WorkflowBudgetStatus{1, {}, {}, 1, {}, {}, 0, {}, {}}},
       R"({"kind":"workflow_batch_spawned","turn":2,"nodes":[{"agent_id":"a1","goal":"g","role":"worker","isolation":"shared","context_inheritance":"full","trust":"trusted"}],"budget":{"nodes_used":1,"running_subagents":1,"tokens_used":0}})",
       R"({"budget":{"nodes_used":1,"running_subagents":1,"tokens_used":0},"kind":"workflow_batch_spawned","nodes":[{"agent_id":"a1","context_inheritance":"full","goal":"g","isolation":"shared","role":"worker","trust":"trusted"}],"turn":2})"},
      {"spawn info members in declared order", obs::WorkflowBatchSpawned{2, {full_node}, {}},
       R"({"kind":"workflow_batch_spawned","turn":2,"nodes":[{"agent_id":"a1","goal":"g","role":"worker","isolation":"shared","context_inheritance":"full","model_hint":"m","trust":"quarantined","output_schema":{"type":"object"},"input_agent_ids":["x"],"judge_match":{"left":"l","right":"r"},"max_turns":3}]})",
       R"({"kind":"workflow_batch_spawned","nodes":[{"agent_id":"a1","context_inheritance":"full","goal":"g","input_agent_ids":["x"],"isolation":"shared","judge_match":{"left":"l","right":"r"},"max_turns":3,"model_hint":"m","output_schema":{"type":"object"},"role":"worker","trust":"quarantined"}],"turn":2})"},
      {"node outcomes",
       obs::WorkflowCompleted{3, {{"n1", obs::NodeOutcomeStatus::SkippedUpstreamFailed, {}, {}},
                                  {"n2", obs::NodeOutcomeStatus::Completed, LoopTermination::Completed, said}}},
       R"({"kind":"workflow_completed","turn":3,"node_outcomes":[{"node_id":"n1","status":"skipped_upstream_failed"},{"node_id":"n2","status":"completed","termination":"completed","output":{"role":"assistant","content":"done"}}]})",
       R"({"kind":"workflow_completed","node_outcomes":[{"node_id":"n1","status":"skipped_upstream_failed"},{"node_id":"n2","output":{"content":"done","role":"assistant"},"status":"completed","termination":"completed"}],"turn":3})"},
      {"pace delay as a bare number", obs::RoundPaced{1, 2, effect::PaceDecision{effect::PaceAction::Sleep, 1500, "idle", {}}},
       R"({"kind":"round_paced","turn":1,"round":2,"decision":{"action":"sleep","delay_ms":1500,"reason":"idle"}})",
       R"({"decision":{"action":"sleep","delay_ms":1500,"reason":"idle"},"kind":"round_paced","round":2,"turn":1})"},
      {"pace without delay", obs::RoundPaced{1, 2, effect::PaceDecision{effect::PaceAction::Stop, {}, "", "sleep"}},
       R"({"kind":"round_paced","turn":1,"round":2,"decision":{"action":"stop","reason":"","coerced_from":"sleep"}})",
       R"({"decision":{"action":"stop","coerced_from":"sleep","reason":""},"kind":"round_paced","round":2,"turn":1})"},
      {"empty dynamic plan", obs::DynamicWorkflowPlanCommitted{1, "run", 0, {}, {}, {}, {}},
       R"({"kind":"dynamic_workflow_plan_committed","turn":1,"run_id":"run","sequence":0,"node_ids":[],"dependencies":[],"prompt_fingerprints":[],"replay":[]})",
       R"({"dependencies":[],"kind":"dynamic_workflow_plan_committed","node_ids":[],"prompt_fingerprints":[],"replay":[],"run_id":"run","sequence":0,"turn":1})"},
      {"memory kind under its own key",
       obs::MemoryWritten{1, "r1", MemoryScope{"t", "ns"}, MemoryKind::Feedback, "note", 12},
       R"({"kind":"memory_written","turn":1,"record_id":"r1","scope":{"tenant_id":"t","namespace":"ns"},"memory_kind":"feedback","name":"note","size_bytes":12})",
       R"({"kind":"memory_written","memory_kind":"feedback","name":"note","record_id":"r1","scope":{"namespace":"ns","tenant_id":"t"},"size_bytes":12,"turn":1})"},
      {"query count and flag", obs::MemoryQueried{1, MemoryScope{"t", "ns"}, "q", 5, true},
       R"({"kind":"memory_queried","turn":1,"scope":{"tenant_id":"t","namespace":"ns"},"query":"q","requested_k":5,"requires_async_response":true})",
       R"({"kind":"memory_queried","query":"q","requested_k":5,"requires_async_response":true,"scope":{"namespace":"ns","tenant_id":"t"},"turn":1})"},
      {"no recalls", obs::MemoryRecalled{1, MemoryScope{"t", "ns"}, {}},
       R"({"kind":"memory_recalled","turn":1,"scope":{"tenant_id":"t","namespace":"ns"},"recalls":[]})",
       R"({"kind":"memory_recalled","recalls":[],"scope":{"namespace":"ns","tenant_id":"t"},"turn":1})"},
      {"archive without summary or reference", obs::PageOutArchived{4, obs::CompactionAction::AutoCompact, {}, "semantic", 3, {}},
       R"({"kind":"page_out_archived","turn":4,"action":"auto_compact","summary":null,"tier":"semantic","message_count":3})",
       R"({"action":"auto_compact","kind":"page_out_archived","message_count":3,"summary":null,"tier":"semantic","turn":4})"},
      {"residency without previous one", obs::PayloadResidencyChanged{1, "h1", {}, "resident", {}, 99},
       R"({"kind":"payload_residency_changed","turn":1,"handle_id":"h1","to":"resident","original_size":99})",
       R"({"handle_id":"h1","kind":"payload_residency_changed","original_size":99,"to":"resident","turn":1})"},
      {"revision beyond 32 bits", obs::LivePolicyChanged{1, "signal", 4294967296ull},
       R"({"kind":"live_policy_changed","turn":1,"policy":"signal","revision":4294967296})",
       R"({"kind":"live_policy_changed","policy":"signal","revision":4294967296,"turn":1})"},
      {"published effects, no turn", obs::StepPublishedEffects{{{"op:step:1:effect:0", "call_provider"}}},
       R"({"kind":"step_published_effects","effects":[{"effect_id":"op:step:1:effect:0","kind":"call_provider"}]})",
       R"({"effects":[{"effect_id":"op:step:1:effect:0","kind":"call_provider"}],"kind":"step_published_effects"})"},
      {"string escapes", obs::WorkflowSpawnFailed{1, "q\"\\\b\t\n\f\r\x01\x7f\xc3\xa9"},
       "{\"kind\":\"workflow_spawn_failed\",\"turn\":1,\"error\":\"q\\\"\\\\\\b\\t\\n\\f\\r\\u0001\x7f\xc3\xa9\"}",
       "{\"error\":\"q\\\"\\\\\\b\\t\\n\\f\\r\\u0001\x7f\xc3\xa9\",\"kind\":\"workflow_spawn_failed\",\"turn\":1}"},
  };
  // EXPECT rather than ASSERT, so one wrong case does not hide the others; the trace names the
  // failing case.
  for (const WriteCase& c : cases) {
    // Failures print c.what, since the expected strings alone are hard to tell apart.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(compact_text(c.observation), c.compact);
    EXPECT_EQ(canonical(c.observation), c.canonical);
  }
}

TEST(KernelObservationWriters, CompactFloatForms) {
  const std::vector<std::pair<double, const char*>> samples = {
      {0.00001, "0.00001"}, {1000000000000000.0, "1000000000000000.0"}, {1e16, "1e16"},
      {1.5e-7, "1.5e-7"},   {-0.0, "-0.0"},                             {0.25, "0.25"}};
  // Only the score changes between samples, so any difference in the output comes from how that
  // one double is spelled.
  for (const auto& [value, text] : samples) {
    EXPECT_EQ(compact_text(obs::EntropyAlert{0, value, 1.0}),
              std::string(R"({"kind":"entropy_alert","turn":0,"score":)") + text + R"(,"threshold":1.0})");
  }
}

// The planned step is encoded canonically: top-level keys are sorted, and a disposition of
// {"kind":"effects"} appears although the test never sets one.
TEST(KernelObservationWriters, PlannedStepKeepsOutboxOrderAndRefusesInexactIntegers) {
  obs::PlannedStep step;
  step.root_kind = effect::RootKind::Agent;
  // The kinds are deliberately interleaved and turns descend; the expected text keeps this vector
  // order, so observations are not sorted, while each object's own keys are ("depth" before
  // "kind").
  step.observations = {obs::SignalsPending{3, 2}, obs::Renewed{1}, obs::SignalsPending{1, 0}};
  // Returns an expected-like result: text on success, an error with a message on failure.
  auto text = effect::encode_planned_step(step);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text,
            R"({"disposition":{"kind":"effects"},"observations":[{"depth":2,"kind":"signals_pending","turn":3},)"
            R"({"kind":"renewed","sprint":1},{"depth":0,"kind":"signals_pending","turn":1}],"root_kind":"agent"})");

  // A count beyond the exact integer range is written as digits in the compact text, but
  // the step cannot be encoded canonically.
  obs::PromotionSuggested big{1, "r", 9007199254740992ull};
  // 9007199254740992 is 2^53, one past the largest integer (2^53−1) whose neighbours a double can
  // all hold exactly. The compact writer still emits its digits.
  EXPECT_EQ(compact_text(big), R"({"kind":"promotion_suggested","turn":1,"record_id":"r","recall_count":9007199254740992})");
  // Appending the one oversized count after the three good observations makes the whole step fail,
  // rather than dropping or rounding that member.
  step.observations.push_back(big);
  // Only the failure is checked; no partial text is expected from a step that cannot be encoded.
  EXPECT_FALSE(effect::encode_planned_step(step));
}

}  // namespace
}  // namespace tc::write_test
