// Changes to the operation's workflow while it runs: installing a compiled workflow,
// appending submitted nodes under workflow-growth admission, and applying the host's
// launch outcome of the batch the advance pass handed out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scheduler/governance/admission.hpp"
#include "scheduler/kernel.hpp"

namespace tc::sched {

// Installs the workflow (replacing any run) and advances it for the parent task (none when
// empty). A graph that cannot be built is refused to the model; the turn goes on.
EffectRequest load_workflow(SemanticKernel& kernel, std::vector<NodeSpec> specs, const std::string& parent_task_id);

// Whether a refused admission of submitted nodes is recorded where it is refused (the host's
// append) or left to the caller, which answers the call that asked for it (a syscall).
enum class AdmissionRefusal : std::uint8_t { Record, Return };

// Appends the batch (dependencies counted from the batch's first node) to the running
// workflow. Returns why admission or the batch's own checks refused it (an admission
// refusal as "{kind}: {reason}", recorded as a control rejection first when asked to), or
// nothing when it was taken. Without a run the batch is dropped and nothing returned.
std::optional<std::string> submit_workflow_nodes(SemanticKernel& kernel, std::vector<NodeSpec> batch,
                                                 const std::optional<std::string>& caller, gov::AdmissionRequest admission,
                                                 std::string_view operation, AdmissionRefusal refusal);
// The host's append_workflow_nodes: submits the batch and advances the workflow.
EffectRequest handle_submit_workflow_nodes(SemanticKernel& kernel, std::vector<NodeSpec> batch);

struct FailedLaunch {
  std::string task_id;
  std::string message;
};
// Applies the launch outcome of the pending workflow batch; without one nothing changes.
EffectRequest apply_task_outcome_batch(SemanticKernel& kernel, const std::vector<std::string>& started,
                                       const std::vector<FailedLaunch>& failed);
// Applies the launch outcome of a spawn that is not the pending workflow batch (a relaunch):
// a started task being launched runs, as a batch's does; a failed one ends in error, its
// node fails and the workflow goes on unless the root still awaits children.
EffectRequest apply_unbatched_launch_outcome(SemanticKernel& kernel, const std::vector<std::string>& started,
                                             const std::vector<FailedLaunch>& failed);

}  // namespace tc::sched
