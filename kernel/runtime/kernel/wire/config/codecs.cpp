// The codecs of the records and unions declared in codecs.hpp, compiled here once.
#include "runtime/kernel/wire/config/codecs.hpp"

#include "json/record_impl.hpp"

// One expansion per record or union whose spec is in codecs.hpp. Each record appears after those
// of its own members that are also listed: for example RequiredParam, EnumParam and RangeParam
// come before ParamConstraint, and that union comes before GovernancePolicy, as do MilestonePhase
// before VerificationContract and HostEffectSupport before OperationConfig.
TC_JSON_RECORD_CODEC(tc::config::ArtifactSetBinding)
TC_JSON_RECORD_CODEC(tc::config::RepeatFusePolicy)
TC_JSON_RECORD_CODEC(tc::config::EntropyWatchPolicy)
TC_JSON_RECORD_CODEC(tc::config::ExecutionPolicy)
TC_JSON_RECORD_CODEC(tc::config::SchedulerPolicy)
TC_JSON_RECORD_CODEC(tc::config::RateWindow)
TC_JSON_RECORD_CODEC(tc::config::ResourceQuota)
TC_JSON_RECORD_CODEC(tc::config::BudgetGrant)
TC_JSON_RECORD_CODEC(tc::config::SignalPolicy)
TC_JSON_RECORD_CODEC(tc::config::PolicyRule)
TC_JSON_RECORD_CODEC(tc::config::RateLimitSpec)
TC_JSON_RECORD_CODEC(tc::config::RequiredParam)
TC_JSON_RECORD_CODEC(tc::config::EnumParam)
TC_JSON_RECORD_CODEC(tc::config::RangeParam)
TC_JSON_UNION_CODEC(tc::config::ParamConstraint)
TC_JSON_RECORD_CODEC(tc::config::GovernancePolicy)
TC_JSON_RECORD_CODEC(tc::config::PressureThresholds)
TC_JSON_RECORD_CODEC(tc::config::PromptBudget)
TC_JSON_RECORD_CODEC(tc::config::ContextPolicy)
TC_JSON_RECORD_CODEC(tc::config::TailBoundsPolicy)
TC_JSON_RECORD_CODEC(tc::config::RecoveryPolicy)
TC_JSON_RECORD_CODEC(tc::config::PayloadPolicy)
TC_JSON_RECORD_CODEC(tc::config::CollectionLimits)
TC_JSON_RECORD_CODEC(tc::config::KernelLimits)
TC_JSON_RECORD_CODEC(tc::config::MemoryCapabilities)
TC_JSON_RECORD_CODEC(tc::config::MemoryAccessBinding)
TC_JSON_RECORD_CODEC(tc::config::MemoryPolicy)
TC_JSON_RECORD_CODEC(tc::config::FeaturePolicy)
TC_JSON_RECORD_CODEC(tc::config::SkillMetadata)
TC_JSON_RECORD_CODEC(tc::config::MilestonePhase)
TC_JSON_RECORD_CODEC(tc::config::VerificationContract)
TC_JSON_RECORD_CODEC(tc::config::HostEffectSupport)
TC_JSON_RECORD_CODEC(tc::config::OperationConfig)
TC_JSON_RECORD_CODEC(tc::config::ConfigureOperation)

namespace tc::config {

// This one stands inside namespace tc::config and uses the unqualified name, unlike the codec
// expansions above, which stand at global scope and name each type in full.
TC_COPY_RECORD_MEMBERS_DEFINE(OperationConfig);

}  // namespace tc::config
