/*
 * Checks and applies the host's answers to the two payload effects. A page-out receipt is compared
 * with the archive_page_out effect the runtime matched. It then completes the kernel's active host
 * effect and marks the handle paged out. A loaded body is checked against the context's
 * pending-load entry by handle, size and recomputed digest. It is then injected as a turn message,
 * the handle is made resident and the interrupted turn resumes. Both paths report the handle's
 * residency change, including the old residency's name, in the kernel outbox.
 */
#include "runtime/kernel/wire/driver/effects/payloads.hpp"

#include <optional>
#include <utility>

#include "runtime/kernel/wire/driver/effects/resumed_turn.hpp"
#include "runtime/kernel/wire/driver/effects/success.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "scheduler/state_machine/page_out.hpp"
#include "scheduler/transition.hpp"

namespace tc::driver {

namespace {

using wire::fill_message;

// Wraps a specific reason, such as "it declares 4 bytes and carries 3", in the fixed
// unexpected_effect_outcome message naming the effect.
KernelFault load_mismatch(const wire::EffectId& effect_id, const std::string& reason) {
  return KernelFault{wire::FaultCode::UnexpectedEffectOutcome,
                     fill_message("the payload loaded for effect {} is not the body the kernel paged out: {}",
                                  {effect_id.text(), reason})};
}

// Absent when the handle had no residency before, so the observation carries no previous word.
std::optional<std::string> residency_word(const std::optional<context::PayloadResidency>& residency) {
  if (!residency) return std::nullopt;
  return std::string(context::payload_residency_name(*residency));
}

}  // namespace

// A missing matched effect and one of another kind both count as unauthored. A page-out must then
// agree on handle id, digest and original size; the receipt's payload_ref is not compared.
Status<KernelFault> check_archive_receipt(const wire::EffectId& effect_id, const effect::KernelEffect* published,
                                          const effect::ArchiveReceipt& receipt) {
  const effect::ArchivePageOutEffect* page_out = published ? std::get_if<effect::ArchivePageOutEffect>(&published->effect) : nullptr;
  if (!page_out) return Err{unauthored_effect_fault(effect_id, "page-out archive")};
  if (receipt.handle_id != page_out->handle_id || receipt.digest != page_out->payload.digest ||
      receipt.original_size != page_out->payload.original_size) {
    return Err{KernelFault{wire::FaultCode::UnexpectedEffectOutcome,
                           fill_message("the archive receipt for effect {} names handle {} / digest {}, but the kernel "
                                        "published handle {} / digest {}",
                                        {effect_id.text(), receipt.handle_id.text(), receipt.digest.text(),
                                         page_out->handle_id.text(), page_out->payload.digest.text()})}};
  }
  return Ok{};
}

// The first failing check is reported, in this order: handle id, declared size against the byte
// count, the handle's recorded size if any, then the digest. For content "abc" declared as 4
// bytes, the second check fails.
Status<KernelFault> verify_loaded_payload(const wire::EffectId& effect_id, const context::PendingPayloadLoad& expected,
                                          const effect::PayloadLoadedSuccess& loaded) {
  const std::string& content = loaded.payload.content;
  const std::string length = std::to_string(content.size());
  if (loaded.handle_id.text() != expected.handle_id) {
    return Err{load_mismatch(effect_id, fill_message("it names handle {}, but the effect addressed {}",
                                                     {loaded.handle_id.text(), expected.handle_id}))};
  }
  if (loaded.payload.original_size.value != content.size()) {
    return Err{load_mismatch(effect_id, fill_message("it declares {} bytes and carries {}",
                                                     {std::to_string(loaded.payload.original_size.value), length}))};
  }
  // A handle with no recorded size skips this check; the digest must still match.
  if (expected.original_size && *expected.original_size != content.size()) {
    return Err{load_mismatch(effect_id, fill_message("it carries {} bytes and the handle records {}",
                                                     {length, std::to_string(*expected.original_size)}))};
  }
  // Recomputed over the bytes actually carried, so content that differs is refused even when the
  // payload's own digest member is right.
  const std::string digest = wire::format_sha256_tag(content);
  if (digest != expected.digest) {
    return Err{load_mismatch(
        effect_id, fill_message("its content digests to {}, and the handle records {}", {digest, expected.digest}))};
  }
  return Ok{};
}

std::string payload_injection_text(std::string_view handle_id, std::string_view content) {
  std::string text = "[PAYLOAD handle_id=";
  text.append(handle_id).append("]\n").append(content);
  return text;
}

// Unlike the load path, this takes no driver ledger entry: the runtime's matched effect stands for
// what was published, and the kernel must still have a host effect in flight.
Result<obs::PlannedStep, KernelFault> resolve_page_out_receipt(CanonicalDriver& driver, const KernelStepInput& input,
                                                          StepScratch& scratch, const wire::EffectId& effect_id,
                                                          const effect::ArchiveReceipt& receipt) {
  TC_TRY(require_root(driver));
  const effect::KernelEffect* published = input.matched_effect;
  TC_TRY(check_archive_receipt(effect_id, published, receipt));
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  // A kernel with no page-out in flight has nothing the receipt can complete.
  if (!kernel->active_host_effect) return Err{unauthored_effect_fault(effect_id, "page-out archive")};

  // Completing the page-out yields a definite request, planned directly with the committed root
  // kind and the step's next effect ordinal instead of through plan_resumed_turn.
  sched::EffectRequest request = sched::accept_page_out_result(*kernel, receipt.payload_ref.text());
  const std::string& handle_id = receipt.handle_id.text();
  // The handle becomes a memory page holding 0 tokens (the load path passes the tokens of the
  // message it appends), and the host's payload_ref locates its body.
  std::optional<context::PayloadResidency> previous =
      context::set_handle_residency(kernel->context, handle_id, context::PayloadHandleKind::MemoryPage, 0,
                                    context::PagedOutPayload{receipt.payload_ref.text(), receipt.digest.text(),
                                                             receipt.original_size.value});
  sched::push_kernel_observation(kernel->outbox, obs::KernelObservation{obs::PayloadResidencyChanged{
                                                     kernel->plain.turn, handle_id, residency_word(previous), "paged_out",
                                                     receipt.payload_ref.text(), receipt.original_size.value}});
  return plan_from_request(driver, input, std::move(request), driver.committed.root_kind, scratch.effect_ordinal);
}

// Unlike the memory resolvers, the ledger entry is erased only after the body verifies, so a
// mismatched load stays pending.
Result<obs::PlannedStep, KernelFault> resolve_payload_load(CanonicalDriver& driver, const KernelStepInput& input,
                                                      StepScratch& scratch, const wire::EffectId& effect_id,
                                                      const effect::PayloadLoadedSuccess& loaded) {
  TC_TRY(require_root(driver));
  // The payload-load ledger lives in the context manager: without a kernel it is empty.
  if (!driver.kernel) return Err{unauthored_effect_fault(effect_id, "payload load")};
  sched::SemanticKernel* kernel = &*driver.kernel;
  auto& ledger = kernel->context.pending_payload_loads;
  const auto entry = ledger.find(effect_id.text());
  if (entry == ledger.end()) return Err{unauthored_effect_fault(effect_id, "payload load")};
  TC_TRY(verify_loaded_payload(effect_id, entry->second, loaded));
  // Moved out before the erase, which destroys the entry.
  const std::string handle_id = std::move(entry->second.handle_id);
  ledger.erase(entry);

  const std::uint32_t turn = kernel->plain.turn;
  const std::string& content = loaded.payload.content;
  // The injected message's token count is recorded on the handle, which becomes a resident tool
  // result.
  const std::uint32_t tokens = sched::append_turn_message(*kernel, payload_injection_text(handle_id, content));
  std::optional<context::PayloadResidency> previous = context::set_handle_residency(
      kernel->context, handle_id, context::PayloadHandleKind::ToolResult, tokens, context::ResidentPayload{});

  std::optional<sched::EffectRequest> request = resume_turn_with_empty_outbox(*kernel);
  // A resident body has no payload_ref; the size reported is the byte count of the content
  // carried.
  sched::push_kernel_observation(
      kernel->outbox, obs::KernelObservation{obs::PayloadResidencyChanged{turn, handle_id, residency_word(previous),
                                                                     "resident", std::nullopt, content.size()}});
  return plan_resumed_turn(driver, input, scratch, std::move(request));
}

}  // namespace tc::driver
