// The context manager of an operation: its partitions (system, knowledge, history,
// signals), the task working state, payload handles, skill leases, the token counter, the
// fixed compaction settings and the counters, with the small operations that change them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/handle_digest.hpp"
#include "context/message_cache.hpp"
#include "context/partitions.hpp"
#include "context/token_counter.hpp"
#include "runtime/kernel/wire/config/types.hpp"
#include "runtime/kernel/wire/input/knowledge.hpp"
#include "runtime/kernel/wire/input/task_update.hpp"
#include "util/compared_members.hpp"
#include "util/member_table.hpp"
#include "util/special_members.hpp"

namespace tc::context {

struct PlanStep {
  std::string label;
  bool done = false;
  friend bool operator==(const PlanStep&, const PlanStep&) = default;
};

struct CompressionLogEntry {
  std::string action;
  std::string summary;
  friend bool operator==(const CompressionLogEntry&, const CompressionLogEntry&) = default;
};

struct TaskState {
  std::string goal;
  std::vector<std::string> criteria;
  std::vector<PlanStep> plan;
  std::optional<std::uint64_t> current_step;
  std::string progress;
  std::string scratchpad;
  std::vector<std::string> blocked_on;
  std::vector<std::string> directives;  // newest last, at most 8 after an update
  std::vector<std::string> preserved_refs;
  std::vector<std::string> recent_actions;  // newest last, at most 6
  std::vector<CompressionLogEntry> compression_log;
  std::uint64_t compression_log_dropped = 0;
  TC_COPY_RECORD_MEMBERS(TaskState);
};

// Every member of TaskState with the logical-state member that keeps it (see
// util/member_table.hpp; manager.cpp checks it against the struct).
#define TC_TASK_STATE_MEMBERS(X)                                                     \
  X(goal, kept("context_vm.task_state.goal"))                                        \
  X(criteria, kept("context_vm.task_state.criteria"))                                \
  X(plan, kept("context_vm.task_state.plan"))                                        \
  X(current_step, kept("context_vm.task_state.current_step"))                        \
  X(progress, kept("context_vm.task_state.progress"))                                \
  X(scratchpad, kept("context_vm.task_state.scratchpad"))                            \
  X(blocked_on, kept("context_vm.task_state.blocked_on"))                            \
  X(directives, kept("context_vm.task_state.directives"))                            \
  X(preserved_refs, kept("context_vm.task_state.preserved_refs"))                    \
  X(recent_actions, kept("context_vm.task_state.recent_actions"))                    \
  X(compression_log, kept("context_vm.task_state.compression_log"))                  \
  X(compression_log_dropped, kept("context_vm.task_state.compression_log_dropped"))

// What one knowledge boundary removed, waiting to be reported as an observation. Also the
// checkpoint's record of it.
struct KnowledgeSweepRecord {
  std::vector<std::string> removed_keys;
  std::uint32_t tokens_freed = 0;
  friend bool operator==(const KnowledgeSweepRecord&, const KnowledgeSweepRecord&) = default;
};

// A published load_payload effect not yet resolved (keyed by its effect id in the manager).
struct PendingPayloadLoad {
  std::string handle_id;
  std::string digest;
  std::optional<std::uint64_t> original_size;
  friend bool operator==(const PendingPayloadLoad&, const PendingPayloadLoad&) = default;
};

// The compaction settings, fixed when the manager is created whatever the configuration
// says: pressure thresholds, the target after compaction, the idle interval and the
// carry-over of a renewal.
struct CompactionSettings {
  double snip_threshold = 0.7;
  double micro_threshold = 0.8;
  double collapse_threshold = 0.9;
  double auto_threshold = 0.95;
  double renewal_threshold = 0.98;
  double target_fraction = 0.65;
  std::uint32_t idle_interval_minutes = 60;
  double carryover_fraction = 0.05;
  std::uint32_t carryover_min_tokens = 100;
  std::uint64_t protected_turns = 2;
  friend bool operator==(const CompactionSettings&, const CompactionSettings&) = default;
};

class CompactionStrategy;  // compression.hpp

// One entry of the manager's compaction strategy list: the level at which it runs and the
// strategy (stateless apart from its settings, so copies of a manager share it).
struct CompactionStrategyEntry {
  CompactionAction level = CompactionAction::None;
  // Every manager holds the same fixed list (default_compaction_strategies), each its own
  // objects: only the levels are compared.
  NotCompared<std::shared_ptr<const CompactionStrategy>> strategy;
  friend bool operator==(const CompactionStrategyEntry&, const CompactionStrategyEntry&) = default;
};

// The last rendering of the prompt (render_context of renderer.hpp) with the inputs it was
// made from, so that rendering an unchanged context again (the provider call's assembly
// re-renders what the round just rendered) is a comparison of those inputs. A memo of a
// pure function: a copy starts empty, and clearing it changes no result.
struct RenderMemoEntry;
class RenderMemo {
 public:
  RenderMemo() = default;
  RenderMemo(const RenderMemo&) {}
  RenderMemo& operator=(const RenderMemo&) {
    entry.reset();
    return *this;
  }
  RenderMemo(RenderMemo&&) noexcept = default;
  RenderMemo& operator=(RenderMemo&&) noexcept = default;
  ~RenderMemo() = default;

  std::shared_ptr<RenderMemoEntry> entry;  // read and replaced by the renderer alone
};

// The members of the manager that the checkpoint's context VM record keeps as they are: the
// record (state::ContextVmState) holds this struct too and flattens it, in the order of its
// keys (context_vm.hpp).
struct ContextPlainState {
  std::uint64_t state_generation = 0;
  std::uint64_t knowledge_reference_step = 0;
  bool knowledge_budget_warned = false;
  std::uint32_t next_handle_id = 0;
  std::vector<std::string> signals;  // prompts queued for the next provider call
  TaskState task_state;
  std::uint32_t frozen_history_len = 0;
  std::uint64_t last_activity_ms = 0;
  std::optional<std::uint64_t> last_compact_ms;
  std::optional<std::uint32_t> last_observed_input_tokens;
  std::uint32_t sprint = 0;  // renewals so far
  std::vector<KnowledgeSweepRecord> knowledge_sweeps;
  friend bool operator==(const ContextPlainState&, const ContextPlainState&) = default;
};

struct ContextManager {
  ContextPlainState plain;
  MeasuredPartition system;
  std::vector<KnowledgeSlot> knowledge;
  std::uint32_t knowledge_tokens = 0;
  MeasuredPartition history;
  PayloadHandleTable handles;
  std::map<std::string, std::optional<std::uint32_t>> active_skills;  // name -> lease until turn
  std::uint32_t max_context_tokens = 0;  // the pressure's denominator
  std::uint32_t window_tokens = 0;       // the window the prompt reserves are taken from
  std::uint32_t prompt_overhead_tokens = 0;
  std::uint32_t output_reserve_tokens = 0;
  std::uint32_t safety_margin_tokens = 0;
  std::uint64_t recent_turns_kept = 2;
  bool collapse_old_assistant_narration = false;
  double knowledge_budget = 0.0;  // fraction of the window
  CompactionSettings compaction;
  // snip, tool-result, and twice utility eviction; fixed at creation.
  std::vector<CompactionStrategyEntry> compaction_strategies;
  // Each operation's own counter (a cache of counts): not part of the state.
  NotCompared<std::shared_ptr<const TokenCounting>> token_counter;

  std::map<std::string, PendingPayloadLoad> pending_payload_loads;  // by effect id
  std::vector<config::SkillMetadata> skill_catalog;
  config::ResolvedFeaturePolicy features;

  // Fingerprints, estimates and content digests of the partitions' messages, reused while
  // a message stays unchanged (see message_cache.hpp); not part of the context state.
  mutable NotCompared<MessageCache> message_cache;
  // The hash states of the handle list in the runtime inputs' digest (see handle_digest.hpp);
  // a copy of the manager starts without them.
  mutable NotCompared<HandleListDigest> handle_digest;
  // The last rendering and its inputs (see RenderMemo); not part of the context state.
  mutable NotCompared<RenderMemo> render_memo;

  const TokenCounting& counter() const { return *token_counter; }
  TC_COPY_RECORD_MEMBERS(ContextManager);
};

// Every member of ContextManager in declaration order, with the logical-state member that
// keeps it or why a restore needs none (util/member_table.hpp; manager.cpp checks it).
#define TC_CONTEXT_MANAGER_MEMBERS(X)                                                                             \
  X(plain, kept("context_vm")) /* each member of ContextPlainState under its own key */                         \
  X(system, kept("context_vm.messages")) /* its messages, with system_measurements */                             \
  X(knowledge, kept("context_vm.knowledge"))                                                                      \
  X(knowledge_tokens, not_persisted("recomputed from context_vm.knowledge, the sum of its counts"))               \
  X(history, kept("context_vm.messages")) /* its messages, with history_measurements */                           \
  X(handles, kept("context_vm.handles"))                                                                          \
  X(active_skills, kept("context_vm.active_skills"))                                                              \
  X(max_context_tokens, not_persisted("rebuilt from transition.resolved_config's execution policy"))              \
  X(window_tokens, not_persisted("rebuilt from transition.resolved_config's execution policy"))                   \
  X(prompt_overhead_tokens, not_persisted("fixed when the manager is created"))                                   \
  X(output_reserve_tokens, not_persisted("fixed when the manager is created"))                                    \
  X(safety_margin_tokens, not_persisted("fixed when the manager is created"))                                     \
  X(recent_turns_kept, not_persisted("fixed when the manager is created"))                                        \
  X(collapse_old_assistant_narration, not_persisted("rebuilt from transition.resolved_config's context policy"))  \
  X(knowledge_budget, not_persisted("rebuilt from transition.resolved_config's context policy"))                  \
  X(compaction, not_persisted("fixed when the manager is created"))                                               \
  X(compaction_strategies, not_persisted("fixed when the manager is created"))                                    \
  X(token_counter, not_persisted("the operation's own counter, a cache of counts; never compared"))               \
  X(pending_payload_loads, kept("context_vm.pending_payload_loads"))                                              \
  X(skill_catalog, not_persisted("rebuilt from transition.resolved_config"))                                      \
  X(features, not_persisted("rebuilt from transition.resolved_config's feature policy"))                          \
  X(message_cache, not_persisted("a cache of the messages' estimates and digests; never compared"))               \
  X(handle_digest, not_persisted("hash states recomputed from the handles on use; never compared"))               \
  X(render_memo, not_persisted("the last rendering of the prompt with its inputs; never compared"))

// What the manager takes from the resolved configuration.
struct ContextManagerSettings {
  std::uint32_t max_context_tokens = 0;
  std::uint32_t knowledge_budget_ppm = 0;
  bool collapse_old_assistant_narration = false;
  std::vector<config::SkillMetadata> skill_catalog;
  config::ResolvedFeaturePolicy features;
};
ContextManagerSettings context_manager_settings(const config::ResolvedOperationConfig& config);

// A fresh manager: empty partitions and counters, the fixed settings, the compaction
// strategy list and the given counter.
ContextManager make_context_manager(const ContextManagerSettings& settings,
                                    std::shared_ptr<const TokenCounting> counter);

// Appends a prompt to the signals and advances the state generation.
void queue_context_prompt(ContextManager& m, std::string text);

// The line a critical signal's interrupt queues for the model starts with this tag; a
// renewal keeps such lines, where it drops the other notices.
inline constexpr std::string_view kInterruptTag = "[INTERRUPT] ";

// Replaces every task-state field the update carries (plan steps not done; at most the
// last 8 directives). The state generation is left alone.
void apply_task_update(ContextManager& m, const input::TaskUpdate& update);

// Notes the message's references to knowledge, registers its tool results as resident
// payload handles and appends it to the history with its token count. `output_tokens`, when
// given, is the counter's count of the message's only tool-result output, which the caller
// already has (a large result is then not tokenized twice).
void append_history_message(ContextManager& m, ContextMessage message, std::uint32_t tokens,
                            std::optional<std::uint32_t> output_tokens = std::nullopt);

// Sets residency and tokens of the handle of `source` and returns its former residency, or
// creates the handle with the next id and returns nothing.
std::optional<PayloadResidency> set_handle_residency(ContextManager& m, std::string_view source,
                                                     PayloadHandleKind kind, std::uint32_t tokens,
                                                     PayloadResidency residency);

// The first 160 bytes of a tool output and the marker that tells the model how to re-read
// it; an output already ending with the marker for this call id is returned unchanged.
std::string truncate_tool_output_preview(std::string_view text, std::string_view call_id);

inline ContextMessage clone_message(const ContextMessage& m) { return m; }
inline TaskState clone_task_state(const TaskState& t) { return t; }
inline std::vector<ContextMessage> clone_messages(const std::vector<ContextMessage>& ms) { return ms; }

// ---- knowledge slots ----

enum class KnowledgeReplacement : std::uint8_t {
  Pending,    // an existing slot keeps its body until the next boundary swaps the new one in
  Immediate,  // an existing slot takes the new body and count at once
};

// The one insertion into the knowledge partition. A keyed insertion whose key is held by a
// slot updates the first such slot: the new body goes in (pending or at once), the
// eviction mark is cleared and `pinned` set; otherwise a new slot is appended. The
// knowledge total stays the sum of the slots' current counts. Returns the slot's index.
std::size_t upsert_knowledge(ContextManager& m, ContextMessage message, std::optional<std::string> key,
                             std::uint32_t tokens, bool pinned, KnowledgeReplacement replacement);

// A plain-text knowledge entry (system role); an existing key gets it as its pending body.
std::size_t upsert_knowledge_entry(ContextManager& m, std::string key, std::string body, std::uint32_t tokens,
                                   bool pinned);
// A slot as restore rebuilds it: an existing key takes the message and count at once.
std::size_t upsert_knowledge_slot(ContextManager& m, ContextMessage message, std::optional<std::string> key,
                                  std::uint32_t tokens, bool pinned);
// Knowledge entries of the initial context or of a host command, in order: each counted
// (its given tokens, else the counter's count, at least 1), the generation advanced, and
// the slot of its key replaced at once or appended.
void seed_knowledge_entries(ContextManager& m, const std::vector<input::KnowledgeEntry>& entries);

// Marks the first slot with `key` for removal at the next boundary and drops its pending
// body; false when no slot has the key.
bool mark_knowledge_entry_for_eviction(ContextManager& m, std::string_view key);

// The knowledge-reference terms of a text: maximal runs of Unicode letters and digits,
// lower-cased, plus every adjacent pair of characters of a run holding CJK ideographs.
std::vector<std::string> reference_terms(std::string_view text);

}  // namespace tc::context
