// Admission: whether the semantic kernel lets a tool call, a spawn, a memory write or the
// growth of a workflow proceed. Reads the resource quota, the operation's budget grant, the
// governance pipeline and the task table; changes only the memory-write window, a parent's
// remaining child budget and the pending budget grant of an admitted spawn.
#pragma once

#include <optional>
#include <string>

#include "scheduler/governance/admission.hpp"

namespace tc::sched {

struct SemanticKernel;  // scheduler/kernel.hpp

gov::AdmissionResult check_admission(SemanticKernel& kernel, const gov::AdmissionRequest& request);
// soft: a full concurrency quota answers at_capacity instead of a denial.
gov::AdmissionResult check_spawn_admission(SemanticKernel& kernel, bool soft,
                                           const std::optional<std::string>& caller_task_id,
                                           const gov::SpawnRequest& request);
gov::AdmissionResult check_memory_write_window(SemanticKernel& kernel);

// Drops the pending budget grant; a grant no launch took returns its reserved amounts to
// the parent's remaining child budget (dimensions present in both, saturating).
void release_pending_budget_grant(SemanticKernel& kernel);

}  // namespace tc::sched
