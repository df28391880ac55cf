/*
 * Defines the configuration readers and field identifiers. Most readers are one-line wrappers,
 * stamped out by two local macros, that hand buffered content or a parsed value to the generic
 * codecs with the caller's null word. Identifiers map a member key to its position in a name array
 * by linear search and refuse unknown keys with the list of expected names. Record identifiers
 * take that array from the record's own field declaration, so a record's reader and identifier
 * share one list. The host effect kind reader accepts a numeric variant index or the enum word,
 * and the next_* helpers pull one array element at a time from a streaming source.
 */
#include "runtime/kernel/wire/config/readers.hpp"

#include "unicode/utf8.hpp"

namespace tc::config {

TC_VARIANT_MEMBERS_DEFINE(ParamConstraint)

namespace {

// The first equal name wins. On a miss, the key passes through lossy_utf8 so that bytes that are
// not valid UTF-8 can still appear in the refusal text.
template <std::size_t N>
json::Read<std::size_t> identify_field(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return i;
  return Err{json::unknown_field(unicode::lossy_utf8(name), names)};
}

// The names a record declares, in order: one list serves the record's reader and its
// identifier (and, through the resolved readers, the resolved counterpart).
template <class T>
json::Read<std::size_t> identify_record(std::string_view name) {
  // Being static constexpr, the array is built once per record type from the record's declared
  // fields, in declaration order.
  static constexpr auto names = json::record_field_names<T>();
  return identify_field(name, names);
}

}  // namespace

Status<json::Error> read_optional_ppm_member(json::Source& s, std::optional<std::uint32_t>& out) {
  // Null gives none; any other value must pass read_ppm_member.
  return json::read_nullable(s, out, wire::read_ppm_member);
}

Status<json::Error> read_host_effect_kind_member(json::Source& s, HostEffectKind& out) {
  TC_TRY_ASSIGN(json::Type t, s.peek());
  // A bare integer is taken as the variant index only outside the Value family. In that family, or
  // for any value that is not an unsigned integer, the value goes to read_enum_word instead.
  if (t == json::Type::U64 && s.family() != json::Family::Value) {
    std::uint64_t n = s.take_scalar().as_u64();
    // Valid indices run from 0 to kEffectKindCount - 1. With N kinds, the value N is the first one
    // refused as out of the variant index range.
    if (n >= kEffectKindCount)
      return Err{s.fix(json::invalid_value(json::describe_u64(n), json::variant_index_range(kEffectKindCount)))};
    out = static_cast<HostEffectKind>(n);
    return Ok{};
  }
  TC_TRY_ASSIGN(std::size_t idx, json::read_enum_word(s, kEffectKindNames));
  out = static_cast<HostEffectKind>(idx);
  return Ok{};
}

json::Read<std::size_t> identify_operation_config_field(std::string_view name) {
  return identify_field(name, kOperationConfigFields);
}
json::Read<std::size_t> identify_operation_config_field_bytes(std::string_view name_bytes) {
  // The byte form runs the same search. The key is compared exactly as given and is converted
  // lossily only for the refusal.
  return identify_field(name_bytes, kOperationConfigFields);
}
json::Read<std::size_t> identify_signal_policy_field_bytes(std::string_view name_bytes) {
  return identify_record<SignalPolicy>(name_bytes);
}
json::Read<std::size_t> identify_artifact_set_binding_field_bytes(std::string_view name_bytes) {
  return identify_record<ArtifactSetBinding>(name_bytes);
}
json::Read<std::size_t> identify_collection_limits_field(std::string_view name) {
  return identify_record<CollectionLimits>(name);
}
json::Read<std::size_t> identify_memory_policy_field(std::string_view name) { return identify_record<MemoryPolicy>(name); }
json::Read<std::size_t> identify_feature_policy_field(std::string_view name) { return identify_record<FeaturePolicy>(name); }
json::Read<std::size_t> identify_budget_grant_field(std::string_view name) { return identify_record<BudgetGrant>(name); }

json::Read<PolicyAction> identify_policy_action(std::string_view name) {
  const auto& names = json::EnumSpec<PolicyAction>::names;
  // A name's position in EnumSpec's names becomes the enum value by cast, so that array must
  // follow the enum's declaration order. A miss gives the unknown-variant refusal, not
  // unknown-field, and the name is used without lossy conversion.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<PolicyAction>(i);
  return Err{json::unknown_variant(name, names)};
}

// The two macros differ only in the call they make: content readers go through read_content and
// value readers through read_value.
#define TC_CONFIG_CONTENT_READER(fn, T)                                   \
  json::Read<T> fn(const json::Json& content, json::NullWord null_word) { \
    return json::read_content<T>(content, null_word);                     \
  }
#define TC_CONFIG_VALUE_READER(fn, T) \
  json::Read<T> fn(const json::Json& value, json::NullWord null_word) { return json::read_value<T>(value, null_word); }

// Each line defines one exported reader; the second argument is the type the codec is asked to
// read.
TC_CONFIG_CONTENT_READER(read_operation_config, OperationConfig)
TC_CONFIG_CONTENT_READER(read_configure_operation, ConfigureOperation)
TC_CONFIG_CONTENT_READER(read_artifact_set_binding, ArtifactSetBinding)
TC_CONFIG_CONTENT_READER(read_optional_content_digest, std::optional<wire::ContentDigest>)
TC_CONFIG_CONTENT_READER(read_execution_policy, ExecutionPolicy)
TC_CONFIG_CONTENT_READER(read_repeat_fuse_policy, RepeatFusePolicy)
TC_CONFIG_CONTENT_READER(read_entropy_watch_policy, EntropyWatchPolicy)
TC_CONFIG_CONTENT_READER(read_scheduler_policy, SchedulerPolicy)
TC_CONFIG_CONTENT_READER(read_resource_quota, ResourceQuota)
TC_CONFIG_CONTENT_READER(read_rate_window, RateWindow)
TC_CONFIG_CONTENT_READER(read_budget_grant, BudgetGrant)
TC_CONFIG_CONTENT_READER(read_signal_policy, SignalPolicy)
TC_CONFIG_CONTENT_READER(read_governance_policy, GovernancePolicy)
TC_CONFIG_CONTENT_READER(read_policy_action, PolicyAction)
TC_CONFIG_CONTENT_READER(read_policy_rule, std::vector<PolicyRule>)
TC_CONFIG_CONTENT_READER(read_rate_limit_spec, std::vector<RateLimitSpec>)
TC_CONFIG_CONTENT_READER(read_param_constraint, std::vector<ParamConstraint>)
TC_CONFIG_CONTENT_READER(read_required_param, RequiredParam)
TC_CONFIG_CONTENT_READER(read_enum_param, EnumParam)
TC_CONFIG_CONTENT_READER(read_range_param, RangeParam)
TC_CONFIG_CONTENT_READER(read_context_policy, ContextPolicy)
TC_CONFIG_CONTENT_READER(read_pressure_thresholds, PressureThresholds)
TC_CONFIG_CONTENT_READER(read_prompt_budget, PromptBudget)
TC_CONFIG_CONTENT_READER(read_recovery_policy, RecoveryPolicy)
TC_CONFIG_CONTENT_READER(read_tail_bounds_policy, TailBoundsPolicy)
TC_CONFIG_CONTENT_READER(read_payload_policy, PayloadPolicy)
TC_CONFIG_CONTENT_READER(read_kernel_limits, KernelLimits)
TC_CONFIG_CONTENT_READER(read_collection_limits, CollectionLimits)
TC_CONFIG_CONTENT_READER(read_memory_access_binding, MemoryAccessBinding)
TC_CONFIG_CONTENT_READER(read_memory_capabilities, MemoryCapabilities)
TC_CONFIG_CONTENT_READER(read_memory_policy, MemoryPolicy)
TC_CONFIG_CONTENT_READER(read_feature_policy, FeaturePolicy)
TC_CONFIG_CONTENT_READER(read_tool_schema, std::vector<ToolSchema>)
TC_CONFIG_CONTENT_READER(read_skill_metadata, std::vector<SkillMetadata>)
TC_CONFIG_CONTENT_READER(read_verification_contract, std::vector<VerificationContract>)
TC_CONFIG_CONTENT_READER(read_milestone_phases, std::vector<MilestonePhase>)
TC_CONFIG_CONTENT_READER(read_host_effect_support, HostEffectSupport)
TC_CONFIG_CONTENT_READER(read_host_effect_kinds, std::vector<HostEffectKind>)

TC_CONFIG_VALUE_READER(read_memory_access_binding_value, MemoryAccessBinding)
TC_CONFIG_VALUE_READER(read_tool_schema_value, std::vector<ToolSchema>)
TC_CONFIG_VALUE_READER(read_skill_metadata_value, std::vector<SkillMetadata>)
TC_CONFIG_VALUE_READER(read_verification_contract_value, std::vector<VerificationContract>)
TC_CONFIG_VALUE_READER(read_host_effect_support_value, HostEffectSupport)
TC_CONFIG_VALUE_READER(read_policy_rule_value, std::vector<PolicyRule>)
TC_CONFIG_VALUE_READER(read_rate_limit_spec_value, std::vector<RateLimitSpec>)
TC_CONFIG_VALUE_READER(read_param_constraint_value, std::vector<ParamConstraint>)

#undef TC_CONFIG_CONTENT_READER
#undef TC_CONFIG_VALUE_READER

json::Read<std::optional<std::optional<MemoryAccessBinding>>> next_optional_memory_access_binding(json::Source& s) {
  // The outer optional is nullopt at the end of the array. The inner optional is the member
  // itself, so an element of null gives an engaged outer holding none.
  return json::next_element_with_codec<std::optional<MemoryAccessBinding>>(s);
}
json::Read<std::optional<std::vector<ToolSchema>>> next_tool_schema_element(json::Source& s) {
  return json::next_element_with_codec<std::vector<ToolSchema>>(s);
}
json::Read<std::optional<std::vector<SkillMetadata>>> next_skill_metadata_element(json::Source& s) {
  return json::next_element_with_codec<std::vector<SkillMetadata>>(s);
}
json::Read<std::optional<std::vector<VerificationContract>>> next_verification_contract_element(json::Source& s) {
  return json::next_element_with_codec<std::vector<VerificationContract>>(s);
}
json::Read<std::optional<std::optional<FeaturePolicy>>> next_optional_feature_policy(json::Source& s) {
  return json::next_element_with_codec<std::optional<FeaturePolicy>>(s);
}
json::Read<std::optional<HostEffectSupport>> next_host_effect_support_element(json::Source& s) {
  return json::next_element_with_codec<HostEffectSupport>(s);
}
// Reads directly from the source with the optional codec, so null yields an empty result rather
// than a refusal. A codec error returns before out is used.
json::Read<std::optional<MemoryAccessBinding>> read_optional_memory_access_binding(json::Source& s) {
  std::optional<MemoryAccessBinding> out;
  TC_TRY(json::Codec<std::optional<MemoryAccessBinding>>::read(s, out));
  return out;
}

// Both accessors rely on every ParamConstraint alternative having tool and param_path string
// members. The returned reference points into the held alternative and lives only as long as this
// constraint.
const std::string& ParamConstraint::tool() const {
  return std::visit([](const auto& c) -> const std::string& { return c.tool; }, static_cast<const variant&>(*this));
}
const std::string& ParamConstraint::param_path() const {
  return std::visit([](const auto& c) -> const std::string& { return c.param_path; }, static_cast<const variant&>(*this));
}

}  // namespace tc::config
