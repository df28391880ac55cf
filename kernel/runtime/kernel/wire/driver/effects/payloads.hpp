// Bodies that leave and re-enter the context: the host's receipt for a paged-out stretch
// of conversation (checked against the archive_page_out effect the kernel published; the
// handle becomes paged out), and a body loaded back by a read_result (checked against the
// handle's recorded digest and size; injected into the conversation, the handle resident,
// the interrupted turn resumed).
#pragma once

#include <string>
#include <string_view>

#include "context/manager.hpp"
#include "runtime/kernel/wire/driver/canonical_driver.hpp"
#include "runtime/kernel/wire/effect/outcome.hpp"

namespace tc::driver {

// The receipt against the published archive_page_out effect (none: the runtime matched no
// effect): record_corrupted when it is not a page-out, unexpected_effect_outcome when the
// handle, digest or size differ. The payload_ref is the host's to choose.
Status<KernelFault> check_archive_receipt(const wire::EffectId& effect_id, const effect::KernelEffect* published,
                                          const effect::ArchiveReceipt& receipt);
// The loaded body against what the load expects (unexpected_effect_outcome "the payload
// loaded for effect {} is not the body the kernel paged out: {}"); only the digest
// recomputed over the content counts, never the payload's own digest member.
Status<KernelFault> verify_loaded_payload(const wire::EffectId& effect_id, const context::PendingPayloadLoad& expected,
                                          const effect::PayloadLoadedSuccess& loaded);
// "[PAYLOAD handle_id={}]\n{}"
std::string payload_injection_text(std::string_view handle_id, std::string_view content);

Result<obs::PlannedStep, KernelFault> resolve_page_out_receipt(CanonicalDriver& driver, const KernelStepInput& input,
                                                          StepScratch& scratch, const wire::EffectId& effect_id,
                                                          const effect::ArchiveReceipt& receipt);
Result<obs::PlannedStep, KernelFault> resolve_payload_load(CanonicalDriver& driver, const KernelStepInput& input,
                                                      StepScratch& scratch, const wire::EffectId& effect_id,
                                                      const effect::PayloadLoadedSuccess& loaded);

}  // namespace tc::driver
