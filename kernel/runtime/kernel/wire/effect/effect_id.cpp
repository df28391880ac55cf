/*
 * Builds effect and workflow ids from an operation id and a step number, parsing each result so an
 * id the branded rule refuses becomes a malformed_envelope fault. It also orders effect ids by the
 * step and effect numbers read back out of their text. Those numbers are read leniently: anything
 * unreadable maps to the u64 maximum, which sorts after every readable number, and ties fall back
 * to the id's bytes.
 */
#include "runtime/kernel/wire/effect/effect_id.hpp"

#include <limits>
#include <string>


namespace tc::effect {

namespace {

constexpr std::uint64_t kAbsent = std::numeric_limits<std::uint64_t>::max();

// An optional "+" then one or more digits, without overflow; else the absent value.
std::uint64_t read_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return kAbsent;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kAbsent;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Overflow guard: n * 10 + d fits in u64 only while n stays within (max - d) / 10. A longer
    // digit run returns the absent value instead of wrapping.
    if (n > (kAbsent - d) / 10) return kAbsent;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

Result<wire::EffectId, wire::KernelFault> derive_effect_id(const wire::OperationId& operation_id,
                                                           std::uint64_t step_seq, std::uint32_t index) {
  std::string text = operation_id.text();
  text += ":step:";
  text += std::to_string(step_seq);
  text += ":effect:";
  text += std::to_string(index);
  auto id = wire::EffectId::parse(std::move(text));
  if (!id) return Err{wire::KernelFault{wire::FaultCode::MalformedEnvelope, id.error().message}};
  return std::move(*id);
}

Result<wire::WorkflowId, wire::KernelFault> derive_workflow_id(const wire::OperationId& operation_id,
                                                               std::uint64_t step_seq) {
  std::string text = operation_id.text();
  text += ":workflow:";
  text += std::to_string(step_seq);
  auto id = wire::WorkflowId::parse(std::move(text));
  if (!id) return Err{wire::KernelFault{wire::FaultCode::MalformedEnvelope, id.error().message}};
  return std::move(*id);
}

EffectIdSortKey effect_id_sort_key(std::string_view id) {
  EffectIdSortKey key{kAbsent, kAbsent, id};
  constexpr std::string_view step_marker = ":step:";
  constexpr std::string_view effect_marker = ":effect:";
  // Searches for the last marker, so an operation id that itself contains ":step:" does not move
  // the step read.
  if (auto at = id.rfind(step_marker); at != std::string_view::npos) {
    std::string_view rest = id.substr(at + step_marker.size());
    // Only the text up to the next ":" is read, so "op:step:7:effect:2" gives step 7.
    key.step = read_number(rest.substr(0, rest.find(':')));
  }
  if (auto at = id.rfind(effect_marker); at != std::string_view::npos)
    key.effect = read_number(id.substr(at + effect_marker.size()));
  return key;
}

std::strong_ordering compare_effect_ids(std::string_view a, std::string_view b) {
  return effect_id_sort_key(a) <=> effect_id_sort_key(b);
}

}  // namespace tc::effect
