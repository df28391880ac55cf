/*
 * Decides whether one capability covers another and which requested capabilities go beyond what a
 * caller offers. A resource ending in "*" or "**" is a prefix pattern and anything else is an
 * exact name. capability_covers is the base check, capabilities_beyond_caller applies it to each
 * requested capability against every offered one, and resource_pattern_matches applies the same
 * prefix rule to a plain name.
 */
#include "scheduler/governance/admission.hpp"

#include <algorithm>

namespace tc::gov {

TC_VARIANT_MEMBERS_DEFINE(AdmissionResult)
TC_VARIANT_MEMBERS_DEFINE(AdmissionRequest)

namespace {

// The pattern's prefix when it ends in "**" or "*"; none for an exact resource.
std::optional<std::string_view> wildcard_prefix(std::string_view pattern) {
  if (pattern.ends_with("**")) return pattern.substr(0, pattern.size() - 2);
  if (pattern.ends_with("*")) return pattern.substr(0, pattern.size() - 1);
  return std::nullopt;
}

std::string_view strip_wildcard(std::string_view resource) {
  if (std::optional<std::string_view> p = wildcard_prefix(resource)) return *p;
  return resource;
}

}  // namespace

bool resource_pattern_matches(std::string_view pattern, std::string_view name) {
  if (std::optional<std::string_view> prefix = wildcard_prefix(pattern)) return name.starts_with(*prefix);
  return pattern == name;
}

bool capability_covers(const Capability& requested, const Capability& held) {
  // A held lease covers only a leased request that expires no later. For example, held expiry turn
  // 10 with requested turn 12 fails, and so does a requested lease with no expiry. A held lease
  // without expiry accepts any leased request.
  if (held.lease) {
    if (!requested.lease) return false;
    if (held.lease->expires_at_turn) {
      if (!requested.lease->expires_at_turn || *requested.lease->expires_at_turn > *held.lease->expires_at_turn) return false;
    }
  }
  if (requested.kind != held.kind) return false;
  if (std::optional<std::string_view> prefix = wildcard_prefix(held.resource)) {
    if (!strip_wildcard(requested.resource).starts_with(*prefix)) return false;
  } else if (requested.resource != held.resource) {
    return false;
  }
  // std::includes assumes both ranges are sorted. Held actions must contain every requested
  // action, and the request must carry every constraint the holder has.
  if (!std::includes(held.actions.begin(), held.actions.end(), requested.actions.begin(), requested.actions.end())) return false;
  return std::includes(requested.constraints.begin(), requested.constraints.end(), held.constraints.begin(),
                       held.constraints.end());
}

std::optional<std::vector<Capability>> capabilities_beyond_caller(const std::vector<Capability>& requested,
                                                                  const std::vector<Capability>& offered) {
  std::vector<Capability> beyond;
  for (const Capability& r : requested) {
    // Each uncovered request is copied, so duplicates appear as often as requested.
    if (std::none_of(offered.begin(), offered.end(), [&](const Capability& h) { return capability_covers(r, h); })) {
      beyond.push_back(r);
    }
  }
  if (beyond.empty()) return std::nullopt;
  return beyond;
}
}  // namespace tc::gov
