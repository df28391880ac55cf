/*
 * Builds the resolved configuration for a new operation by filling each policy with fixed values,
 * several of them by aggregate initialisation in member order. The kernel limits are not literals:
 * they are read from absolute_input_bounds, so the defaults sit exactly at the absolute bounds.
 */
#include "runtime/kernel/wire/config/defaults.hpp"

namespace tc::config {

ResolvedOperationConfig default_operation_config() {
  ResolvedOperationConfig c;

  c.execution_policy.max_context_tokens = 128000;
  c.execution_policy.max_turns = 25;
  c.execution_policy.max_total_tokens = 1000000;
  c.execution_policy.max_wall_ms = std::nullopt;
  c.execution_policy.criteria_gate_enabled = true;
  c.execution_policy.repeat_fuse = {true, 5, 8};
  c.execution_policy.entropy_watch = {false, 650000, 100000, 4, false};

  c.governance_policy.default_action = PolicyAction::Allow;
  c.governance_policy.hide_denied_tools = false;

  c.scheduler_policy = {1000000, 10000, 1000, 1, 0, 0, 0, 0};

  c.signal_policy = {64, std::nullopt, false};

  // Ratios are in parts per million, rising from 700000 (70%) to 980000 (98%).
  c.context_policy.pressure_thresholds_ppm = {700000, 800000, 900000, 950000, 980000};
  c.context_policy.target_after_compress_ppm = 650000;
  c.context_policy.preserve_recent_turns = 2;
  c.context_policy.renewal_carryover_ppm = 50000;
  c.context_policy.idle_micro_compact_minutes = 60;
  c.context_policy.knowledge_budget_ppm = 250000;
  c.context_policy.prompt_budget = {0, 0, 0};
  c.context_policy.collapse_old_assistant_narration = true;

  c.recovery_policy.provider_recovery_attempts = 1;
  c.recovery_policy.output_recovery_attempts = 1;
  // 4194304 and 16777216 are 4 MiB and 16 MiB.
  c.recovery_policy.tail_bounds = {512, 2048, 4194304, 16777216};

  c.payload_policy = {51200, 2048};

  const AbsoluteInputBounds b = absolute_input_bounds();
  c.kernel_limits.max_input_bytes = b.absolute_max_input_bytes;
  c.kernel_limits.max_json_depth = b.absolute_max_json_depth;
  c.kernel_limits.max_collection_entries = b.absolute_max_collection_entries;
  // The single per-container limit e is copied into all six collection limits, so none of them
  // differs from the overall one.
  const std::uint32_t e = b.absolute_max_collection_entries;
  c.kernel_limits.collection_limits = {e, e, e, e, e, e};

  c.memory_policy = {2, 5, true, 10000, 100, std::nullopt};

  c.feature_policy = {false, false, false, {}};
  return c;
}

}  // namespace tc::config
