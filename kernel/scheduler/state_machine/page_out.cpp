/*
 * Handles archive page-outs for the kernel. A deferred PageOutRecord becomes the active host
 * effect, and its archived or failed outcome is recorded in the outbox. Both outcomes clear the
 * active effect and then pick the next request: another deferred page-out, the held continuation,
 * or the interrupted turn. The paged-out messages are rendered as JSON text for the archive
 * effect, which carries their digest, size, preview and a handle id built from operation, step and
 * effect index.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/state_machine/page_out.hpp"

#include "json/writer.hpp"
#include "types/message_text.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "scheduler/rounds.hpp"
#include "types/content_part.hpp"
#include "util/invariant.hpp"
#include "util/saturating.hpp"

namespace tc::sched {

ArchivePageOutRequest activate_page_out_request(const PageOutRecord& record) { return ArchivePageOutRequest{record}; }

// Deferred page-outs come first, then the continuation. A held provider call was emptied when
// parked, so the turn is rendered afresh by next_turn_or_terminate. A held AwaitingResume falls
// through like no held request; any other held request is returned as it was.
EffectRequest resume_deferred_request(SemanticKernel& kernel) {
  if (!kernel.deferred_host_effects.empty()) {
    kernel.active_host_effect = std::move(kernel.deferred_host_effects.front());
    kernel.deferred_host_effects.pop_front();
    return activate_page_out_request(*kernel.active_host_effect);
  }
  if (kernel.host_effect_continuation) {
    EffectRequest held = std::move(*kernel.host_effect_continuation);
    kernel.host_effect_continuation.reset();
    if (std::holds_alternative<CallProviderRequest>(held)) return next_turn_or_terminate(kernel);
    if (!std::holds_alternative<AwaitingResumeRequest>(held)) return held;
  }
  // Nothing was held (the page-out came while the loop waited on something else): the loop
  // goes on if that wait has ended meanwhile.
  return resume_interrupted_turn(kernel);
}

// Requires an active page-out. The failure observation carries its turn, action, tier, message
// count (saturated to uint32) and the error text.
EffectRequest fail_page_out(SemanticKernel& kernel, const std::string& error) {
  TC_INVARIANT(kernel.active_host_effect.has_value(), "page-out failure requires an active host effect");
  const PageOutRecord& r = *kernel.active_host_effect;
  push_kernel_observation(kernel.outbox,
                          obs::KernelObservation{obs::PageOutArchiveFailed{
                              r.turn, r.action, r.tier, saturating_cast<std::uint32_t>(r.messages.size()), error}});
  kernel.active_host_effect.reset();
  return resume_deferred_request(kernel);
}

// Like fail_page_out, but records the summary and the archive reference the host returned, which
// may be absent.
EffectRequest accept_page_out_result(SemanticKernel& kernel, std::optional<std::string> archive_ref) {
  TC_INVARIANT(kernel.active_host_effect.has_value(), "page-out result requires an active host effect");
  const PageOutRecord& r = *kernel.active_host_effect;
  push_kernel_observation(kernel.outbox,
                          obs::KernelObservation{obs::PageOutArchived{r.turn, r.action, r.summary, r.tier,
                                                                      saturating_cast<std::uint32_t>(r.messages.size()),
                                                                      std::move(archive_ref)}});
  kernel.active_host_effect.reset();
  return resume_deferred_request(kernel);
}

// Writes a JSON array of objects with role, content and, only when there are any, tool_calls. Text
// content is quoted and anything else is written as content parts. For example, one message with
// text "hi" gives [{"role":<its role name>,"content":"hi"}]. The first call whose arguments the
// canonical writer refuses fails the whole history, and the partial text is discarded.
Result<std::string, KernelFault> write_archived_history(const std::vector<CoreMessage>& messages) {
  std::string out = "[";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const CoreMessage& m = messages[i];
    if (i > 0) out += ',';
    out += "{\"role\":";
    json::append_quoted(out, message_role_name(m.role));
    out += ",\"content\":";
    if (const std::string* text = std::get_if<std::string>(&m.content)) {
      json::append_quoted(out, *text);
    } else {
      write_content_parts_json(std::get<std::vector<ContentPart>>(m.content), out);
    }
    if (!m.tool_calls.empty()) {
      out += ",\"tool_calls\":[";
      for (std::size_t c = 0; c < m.tool_calls.size(); ++c) {
        const CoreToolCall& call = m.tool_calls[c];
        // The canonical writer refuses what has no JSON form (non-finite numbers, depth).
        if (auto checked = wire::canonical_json_text(call.arguments); !checked) {
          return Err{make_fault(FaultCode::MalformedEnvelope,
                                "archived history is not serialisable: " + checked.error().message)};
        }
        if (c > 0) out += ',';
        json::CompactWriter w(out);
        w.begin_object();
        w.key("id");
        w.string(call.id);
        w.key("name");
        w.string(call.name);
        w.key("arguments");
        w.value(call.arguments);
        w.end_object();
      }
      out += ']';
    }
    out += '}';
  }
  out += ']';
  return out;
}

Result<effect::ArchivePageOutEffect, KernelFault> build_archive_page_out_effect(const StepContext& step,
                                                                      const PageOutRecord& record,
                                                                      std::uint32_t effect_index) {
  auto content = write_archived_history(record.messages);
  if (!content) return Err{std::move(content).error()};
  // The summary is the preview when present; otherwise the content is cut to the policy's
  // preview_bytes at a character boundary.
  std::string preview = record.summary ? *record.summary
                                       : std::string(truncate_at_char_boundary(*content, step.config->payload_policy.preview_bytes));
  // For example, operation op, step 3 and effect index 0 give "op:step:3:page-out:0".
  auto handle_id = wire::HandleId::parse(step.operation_id.text() + ":step:" + std::to_string(step.step_seq) +
                                         ":page-out:" + std::to_string(effect_index));
  if (!handle_id) return Err{make_fault(FaultCode::MalformedEnvelope, handle_id.error().message)};
  effect::PageOutPayload payload;
  // Digest and original size are taken from the same text stored as content, before it is moved
  // into the payload.
  payload.digest = wire::compute_digest(*content);
  payload.original_size = wire::WireU64{content->size()};
  payload.preview = std::move(preview);
  payload.content = std::move(*content);
  return effect::ArchivePageOutEffect{std::move(*handle_id), std::move(payload)};
}

}  // namespace tc::sched
