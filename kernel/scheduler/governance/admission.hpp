// The vocabulary of admission: what the kernel is asked to admit (a tool call, a spawn, a
// memory write, the growth of a workflow), its answers, and whether one capability covers
// another. The kernel's own check is scheduler/admission.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "types/capability.hpp"
#include "types/message.hpp"
#include "util/variant_members.hpp"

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

bool capability_covers(const Capability& requested, const Capability& held);
// The requested capabilities no offered one covers (copies, request order); none when all are.
std::optional<std::vector<Capability>> capabilities_beyond_caller(const std::vector<Capability>& requested,
                                                                  const std::vector<Capability>& offered);
// Whether the resource pattern ("x*", "x**", "*", "**" or an exact name) stands for the name.
bool resource_pattern_matches(std::string_view pattern, std::string_view name);

}  // namespace tc::gov
