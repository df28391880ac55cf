// Admission: whether the semantic kernel lets a tool call, a spawn, a memory write or the
// growth of a workflow proceed. Reads the resource quota, the operation's budget grant, the
// governance pipeline and the task table; changes only the memory-write window, a parent's
// remaining child budget and the pending budget grant of an admitted spawn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "types/capability.hpp"
#include "types/message.hpp"
#include "util/variant_members.hpp"

namespace tc::sched {
struct SemanticKernel;  // scheduler/kernel.hpp
}  // namespace tc::sched

namespace tc::gov {

// kind: "quota", "capability_delegation", "workflow_growth", "budget_grant",
// "capability_lease", or a governance stage ("constraint", "permission", "veto").
struct AdmissionDenial {
  std::string message;
  std::string kind;
  friend bool operator==(const AdmissionDenial&, const AdmissionDenial&) = default;
};

struct AdmissionAdmitted {
  friend bool operator==(const AdmissionAdmitted&, const AdmissionAdmitted&) = default;
};
struct AdmissionAskUser {
  std::string reason;
  friend bool operator==(const AdmissionAskUser&, const AdmissionAskUser&) = default;
};
struct AdmissionRateLimited {
  std::uint64_t retry_after_ms = 0;
  friend bool operator==(const AdmissionRateLimited&, const AdmissionRateLimited&) = default;
};
struct AdmissionAtCapacity {
  std::uint32_t running = 0;
  friend bool operator==(const AdmissionAtCapacity&, const AdmissionAtCapacity&) = default;
};

struct AdmissionResult
    : std::variant<AdmissionAdmitted, AdmissionDenial, AdmissionAskUser, AdmissionRateLimited, AdmissionAtCapacity> {
  using variant::variant;
  TC_VARIANT_MEMBERS(AdmissionResult);
  bool admitted() const { return index() == 0; }
};

struct SpawnRequest {
  std::string task_id;
  std::vector<Capability> capabilities;
  std::optional<ResourceBudget> budget;
};

struct ToolUseAdmission { const ToolCall* call = nullptr; };
struct SpawnAdmission { SpawnRequest request; };
struct MemoryWriteAdmission {};
struct SubmitNodesAdmission { std::uint64_t nodes = 0; };
struct StartWorkflowAdmission { std::uint64_t nodes = 0; };

struct AdmissionRequest
    : std::variant<ToolUseAdmission, SpawnAdmission, MemoryWriteAdmission, SubmitNodesAdmission, StartWorkflowAdmission> {
  using variant::variant;
  TC_VARIANT_MEMBERS(AdmissionRequest);
};

AdmissionResult check_admission(sched::SemanticKernel& kernel, const AdmissionRequest& request);
// soft: a full concurrency quota answers at_capacity instead of a denial.
AdmissionResult check_spawn_admission(sched::SemanticKernel& kernel, bool soft,
                                      const std::optional<std::string>& caller_task_id, const SpawnRequest& request);
AdmissionResult check_memory_write_window(sched::SemanticKernel& kernel);

bool capability_covers(const Capability& requested, const Capability& held);
// The requested capabilities no offered one covers (copies, request order); none when all are.
std::optional<std::vector<Capability>> capabilities_beyond_caller(const std::vector<Capability>& requested,
                                                                  const std::vector<Capability>& offered);
// Whether the resource pattern ("x*", "x**", "*", "**" or an exact name) stands for the name.
bool resource_pattern_matches(std::string_view pattern, std::string_view name);

// Drops the pending budget grant; a grant no launch took returns its reserved amounts to
// the parent's remaining child budget (dimensions present in both, saturating).
void release_pending_budget_grant(sched::SemanticKernel& kernel);

}  // namespace tc::gov
