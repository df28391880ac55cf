// Reading the resolved configuration back: from the configure_operation payload of a
// record's canonical input (the record form, buffered content that keeps the text's order
// and repeated keys) and from a checkpoint's parsed state (the state form, one value per
// key). One engine serves both; the forms differ only where their sources do: repeated
// keys are refused only in the record form, a surplus array element is "{N} elements in
// sequence" there and "fewer elements in array" in the state form, and a constraint's tag
// or an effect kind given as its index is taken only in the record form.
//
// Reading checks shape and scalar forms only; the rules of resolution are not run again.
// Refusals describe JSON null as "unit value". The members that the resolved form shares
// with the host's configuration (artifact set binding, quota, grant, memory access,
// catalogues, contracts, host effect support) and the governance and context elements are
// read by the configuration's own record declarations; each resolved policy accepts
// exactly the field names of its unresolved counterpart.
#pragma once

#include <optional>
#include <vector>

#include "json/record.hpp"
#include "json/source.hpp"
#include "json/value.hpp"
#include "runtime/kernel/wire/config/types.hpp"

namespace tc::config {

enum class ReadForm : std::uint8_t { Record, State };

// The configuration at the source's position, in object or array form (18 members).
Status<json::Error> read_resolved_operation_config_from(json::Source& s, ResolvedOperationConfig& out);

// Record form: one buffered value of a configure_operation payload.
json::Read<ResolvedOperationConfig> read_resolved_operation_config(const json::Json& content);
// State form: a value of a checkpoint's logical state.
json::Read<ResolvedOperationConfig> read_resolved_operation_config_value(const json::Json& value);
// The configure_operation payload {"config": ...} or [config], record form.
json::Read<ResolvedConfiguration> read_resolved_configuration(const json::Json& content);

// The resolved policies and their nested records, in either form.
json::Read<ResolvedExecutionPolicy> read_resolved_execution_policy(const json::Json& json, ReadForm form);
json::Read<ResolvedRepeatFuse> read_resolved_repeat_fuse(const json::Json& json, ReadForm form);
json::Read<ResolvedEntropyWatch> read_resolved_entropy_watch(const json::Json& json, ReadForm form);
json::Read<ResolvedGovernancePolicy> read_resolved_governance_policy(const json::Json& json, ReadForm form);
json::Read<ResolvedSchedulerPolicy> read_resolved_scheduler_policy(const json::Json& json, ReadForm form);
json::Read<ResolvedContextPolicy> read_resolved_context_policy(const json::Json& json, ReadForm form);
json::Read<ResolvedRecoveryPolicy> read_resolved_recovery_policy(const json::Json& json, ReadForm form);
json::Read<TailBounds> read_tail_bounds(const json::Json& json, ReadForm form);
json::Read<ResolvedPayloadPolicy> read_resolved_payload_policy(const json::Json& json, ReadForm form);
json::Read<ResolvedSignalPolicy> read_resolved_signal_policy(const json::Json& json, ReadForm form);
json::Read<ResolvedKernelLimits> read_resolved_kernel_limits(const json::Json& json, ReadForm form);
json::Read<ResolvedCollectionLimits> read_resolved_collection_limits(const json::Json& json, ReadForm form);
json::Read<ResolvedMemoryPolicy> read_resolved_memory_policy(const json::Json& json, ReadForm form);
json::Read<ResolvedFeaturePolicy> read_resolved_feature_policy(const json::Json& json, ReadForm form);

// State-form readers of the shared members (null gives none for the optional ones).
json::Read<std::optional<ArtifactSetBinding>> read_artifact_set_binding_value(const json::Json& value);
json::Read<ResourceQuota> read_resource_quota_value(const json::Json& value);
json::Read<std::optional<BudgetGrant>> read_budget_grant_value(const json::Json& value);
json::Read<std::optional<RateWindow>> read_rate_window_value(const json::Json& value);
json::Read<MemoryCapabilities> read_memory_capabilities_value(const json::Json& value);
json::Read<std::vector<MilestonePhase>> read_milestone_phase_value(const json::Json& value);
json::Read<std::vector<HostEffectKind>> read_supported_effect_kinds_value(const json::Json& value);
// A digest string of an artifact set binding, lower-cased; "invalid content digest: {}".
json::Read<wire::ContentDigest> read_content_digest_value(const json::Json& value);

}  // namespace tc::config

// A configuration embedded in another record (the configure_operation payload, checkpoint
// state) is read by the engine above and written by write_operation_config.
template <>
struct tc::json::Codec<tc::config::ResolvedOperationConfig> {
  static Status<Error> read(Source& s, tc::config::ResolvedOperationConfig& out) {
    return tc::config::read_resolved_operation_config_from(s, out);
  }
  static Json to_value(const tc::config::ResolvedOperationConfig& c);
  static void write(CompactWriter& w, const tc::config::ResolvedOperationConfig& c) { w.value(to_value(c)); }
};

// The configure_operation payload of a normalized input: {"config": ...} or [config].
template <>
struct tc::json::RecordSpec<tc::config::ResolvedConfiguration> {
  static constexpr std::string_view name = "ResolvedConfiguration";
  static constexpr auto fields = Fields{req("config", &tc::config::ResolvedConfiguration::config)};
};

// The payload is always read in the record form: from a record's text, and from a
// checkpoint's tail input, whose parsed value is then read as buffered content.
template <>
struct tc::json::Codec<tc::config::ResolvedConfiguration> {
  static Status<Error> read(Source& s, tc::config::ResolvedConfiguration& out);
  static Json to_value(const tc::config::ResolvedConfiguration& c) { return record_to_value(c); }
  static void write(CompactWriter& w, const tc::config::ResolvedConfiguration& c) { w.value(to_value(c)); }
};
