#include "runtime/kernel/wire/effect/resolution.hpp"

#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace tc::effect {

Result<wire::Digest, wire::KernelFault> digest_effect_outcome(const EffectOutcome& outcome) {
  auto text = wire::canonical_json_text(write_effect_outcome(outcome));
  if (!text) return Err{wire::record_error_to_fault(text.error())};
  return wire::compute_digest(*text);
}

}  // namespace tc::effect
