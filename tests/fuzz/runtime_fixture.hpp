// What the targets that drive whole runtimes share: a small configured agent operation (its
// genesis committed), a snapshot of everything a call may change, and the check that a
// checkpoint handed out reads back with its claims.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "runtime/kernel/wire/checkpoint/reader.hpp"
#include "runtime/kernel/wire/checkpoint/replay.hpp"
#include "runtime/kernel/wire/transaction/commit.hpp"
#include "runtime/kernel/wire/transaction/prepare.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"
#include "runtime/kernel/wire/transaction/projection_view.hpp"

namespace tc::fuzz {

// Every effect kind supported; one tool, a governed one, memory, small payload inlining and
// a tail bounded at a few records so that advice, the hard bound and acknowledgements come
// early.
inline constexpr std::string_view kGenesis =
    R"({"operation_id":"op","input_id":"cfg","observed_at_ms":"1000","input":{"kind":"configure_operation",)"
    R"("config":{"host_effect_support":{"supported":["call_provider","execute_tools","request_approval",)"
    R"("spawn_tasks","preempt_tasks","persist_memory","query_memory","archive_page_out","load_payload",)"
    R"("evaluate_milestone"]},)"
    R"("tool_catalog":[{"name":"search","description":"find","parameters":{}},)"
    R"({"name":"danger","description":"d","parameters":{}}],)"
    R"("governance_policy":{"rules":[{"tool_pattern":"danger","action":"ask_user"}]},)"
    R"("memory_access":{"binding_id":"mem","capabilities":{"read":true,"write":true}},)"
    R"("payload_policy":{"inline_threshold_bytes":256,"preview_bytes":16},)"
    R"("feature_policy":{"memory_enabled":true,"stable_core_tool_ids":["search","danger"]},)"
    R"("recovery_policy":{"tail_bounds":{"soft_records":"3","hard_records":"6","soft_bytes":"65536",)"
    R"("hard_bytes":"1048576"}}}}})";

inline void require(bool holds) {
  if (!holds) __builtin_trap();
}

// The runtime with kGenesis committed, and that genesis record's bytes.
struct ConfiguredOperation {
  transaction::CanonicalRuntime runtime;
  std::string genesis_record;
};

inline const ConfiguredOperation& configured_operation() {
  static const ConfiguredOperation configured = [] {
    ConfiguredOperation c;
    transaction::PrepareOutcome o = transaction::prepare_input(c.runtime, kGenesis);
    const transaction::PreparedOutcome* p = o.prepared();
    require(p != nullptr);
    c.genesis_record = p->record->record_bytes();
    require(transaction::commit_transaction(c.runtime, p->prepare_token.text(), p->record->record_digest.text()).ok());
    return c;
  }();
  return configured;
}

// What a refused call must leave as it was. The logical state is compared as a value: equal
// values are what equal state digests stand for, without encoding the state at every call.
struct Snapshot {
  std::optional<state::LogicalKernelState> logical_state;  // none before a configuration
  std::string projection_view;
  std::optional<transaction::JournalHead> head;
  transaction::JournalTail tail;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The logical state is the one the kernel itself checkpoints (capture_logical_state), so that a
// member it keeps only in some states (the interrupt, the mounted capabilities) is compared as
// the checkpoint holds it.
inline Snapshot snapshot(const transaction::CanonicalRuntime& runtime) {
  std::optional<state::LogicalKernelState> logical;
  if (auto captured = checkpoint::capture_logical_state(runtime.view, runtime.driver))
    logical = std::move(captured).value();
  return Snapshot{std::move(logical), transaction::write_kernel_projection_json(runtime.view), runtime.view.head,
                  runtime.view.tail};
}

// A checkpoint handed out reads back to the same state digest and through step, and the
// acknowledgement token names it.
inline void check_written(const checkpoint::WrittenCheckpoint& written) {
  auto read = checkpoint::read_checkpoint_projection(written.checkpoint_bytes);
  require(read.ok());
  require(read->state_digest == written.state_digest);
  require(read->body.through_step_seq == written.through_step_seq);
  require(read->body.covered_transaction_head_digest == written.covered_head);
}

}  // namespace tc::fuzz
