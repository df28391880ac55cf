// The host's answer to an execute_tools effect: every result is checked against the
// operation's payload policy (which arm a result must take, how large a resident preview
// may be), converted to the kernel's tool-result entries, completed with answers for the
// calls a fatal result left unexecuted, and handed to the kernel transition; externally
// stored bodies become payload handles before a following provider call is rendered.
#pragma once

#include <string_view>
#include <vector>

#include "runtime/kernel/wire/config/types.hpp"
#include "runtime/kernel/wire/driver/canonical_driver.hpp"
#include "runtime/kernel/wire/driver/effects/success.hpp"
#include "types/tool_result.hpp"

namespace tc::driver {

// The answer the kernel gives a call of the batch that a fatal result stopped.
inline constexpr std::string_view kFatalBatchAnswer =
    "not executed: an earlier call in this batch failed fatally and the executor stopped. This call did not take "
    "effect \xE2\x80\x94 re-issue it only if the failure it followed does not make it pointless.";

// Every result against the payload policy, in list order; the first refusal is returned.
// Changes nothing.
Status<KernelFault> check_tool_results(const ToolsSuccess& success, const config::ResolvedPayloadPolicy& policy);

// The answer the kernel gives a call of the batch that the host's answer leaves out.
inline constexpr std::string_view kLeftOutAnswer =
    "not executed: the host answered this batch without a result for this call. Re-issue it if it is still needed.";

// The entries of the results, in order, followed by an answer for every call of `batch`
// that has no result, in batch order: the fatal-batch answer when some result is fatal,
// else the left-out answer.
std::vector<ToolResultEntry> tool_result_entries(const ToolsSuccess& success, const std::vector<ToolCall>* batch);

Result<obs::PlannedStep, KernelFault> resolve_tool_results(CanonicalDriver& driver, const KernelStepInput& input,
                                                      StepScratch& scratch, const wire::EffectId& effect_id,
                                                      const ToolsSuccess& success);

}  // namespace tc::driver
