// Changes to the operation's workflow while it runs: installing a compiled workflow,
// appending submitted nodes under workflow-growth admission, and applying the host's
// launch outcome of the batch the advance pass handed out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scheduler/governance/admission.hpp"
#include "scheduler/kernel.hpp"

namespace tc::sched {

// Installs the workflow (replacing any run) and advances it for the parent task (none when
// empty). A graph that cannot be built is refused to the model; the turn goes on.
EffectRequest load_workflow(SemanticKernel& kernel, std::vector<NodeSpec> specs, const std::string& parent_task_id);

// Appends the batch (dependencies counted from the batch's first node) to the running
// workflow; false when admission or the batch's own checks refuse it. Without a run the
// batch is dropped and true returned.
bool submit_workflow_nodes(SemanticKernel& kernel, std::vector<NodeSpec> batch, const std::optional<std::string>& caller,
                           gov::AdmissionRequest admission, std::string_view operation);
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
