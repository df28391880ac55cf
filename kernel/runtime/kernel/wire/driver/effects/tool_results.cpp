/*
 * Validates the host's execute_tools answer and feeds it to the kernel. check_tool_results runs
 * each result through check_external or check_inline against the payload policy, and this happens
 * before any kernel state is touched. tool_result_entries turns the results into entries and adds
 * answers for the batch calls the host left out. resolve_tool_results applies those entries to the
 * turn and gives each externally stored result a handle with external residency, recording one
 * observation per handle. It then refreshes the following provider request, marking its render
 * inputs changed only when some external result could alter what the context shows.
 */
#include "runtime/kernel/wire/driver/effects/tool_results.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "context/manager.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/record/payload_bounds.hpp"
#include "scheduler/rounds.hpp"

namespace tc::driver {

namespace {

using wire::fill_message;

// Exactly "sha256:" and 64 lower-case hex digits: the only digest a paged-in body can be
// checked against.
bool is_verifiable_digest(std::string_view digest) {
  // The prefix is seven bytes, so the hex scan starts at begin() + 7; an upper-case digit, any
  // other character, or any length other than wire::kDigestTextBytes fails.
  if (digest.size() != wire::kDigestTextBytes || !digest.starts_with("sha256:")) return false;
  return std::all_of(digest.begin() + 7, digest.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Refuses an unverifiable digest, a declared size under the inline threshold, or a preview longer
// than preview_bytes, tested in that order so the first failing rule names the fault.
Status<KernelFault> check_external(const ExternalToolResult& r, const config::ResolvedPayloadPolicy& policy) {
  const std::string& call_id = r.call_id.text();
  if (!is_verifiable_digest(r.digest.text())) {
    return Err{KernelFault{wire::FaultCode::MalformedEnvelope,
                           fill_message("external tool result {} carries digest {}, which this kernel cannot verify; a "
                                        "paged-in body is checked by recomputing {}:<64 hex> over it",
                                        {call_id, r.digest.text(), "sha256"})}};
  }
  // The external and inline arms split exactly at the threshold. With a threshold of 4096, an
  // external result declaring 4095 bytes is refused here and one declaring 4096 passes, while
  // check_inline refuses 4096 and accepts 4095.
  if (r.original_size.value < policy.inline_threshold_bytes) {
    return Err{KernelFault{
        wire::FaultCode::MalformedEnvelope,
        fill_message("external tool result {} declares {} bytes but this operation's payload policy "
                     "inlines below {}; the threshold is the single arbiter of which arm a result takes "
                     "(\xC2\xA7"
                     "7.10)",
                     {call_id, std::to_string(r.original_size.value), std::to_string(policy.inline_threshold_bytes)})}};
  }
  // Only the preview is bounded here; the declared size may be any value at or above the
  // threshold.
  if (r.preview.size() > policy.preview_bytes) {
    return Err{
        KernelFault{wire::FaultCode::ResourceLimitExceeded,
                    fill_message("external tool result {} carries a {}-byte preview and this operation keeps {} bytes "
                                 "resident",
                                 {call_id, std::to_string(r.preview.size()), std::to_string(policy.preview_bytes)})}};
  }
  return Ok{};
}

Status<KernelFault> check_inline(const InlineToolResult& r, const config::ResolvedPayloadPolicy& policy) {
  const std::string& call_id = r.call_id.text();
  // The size starts as the output's byte count and may be raised by durable content below.
  std::size_t size = r.result.output.size();
  if (const std::optional<DurableContent>& durable = r.result.durable_content) {
    // The blocks are validated first; when validation returns a message, that message is copied
    // into the fault.
    if (std::optional<std::string> invalid = validate_durable_content(durable->blocks)) {
      return Err{
          KernelFault{wire::FaultCode::MalformedEnvelope,
                      fill_message("inline tool result {} carries invalid durable content: {}", {call_id, *invalid})}};
    }
    // Durable content is carried into the history and every logical state after it, so it
    // must stay within the bounds of a free payload.
    if (auto bounded = wire::check_payload_bounds(write_durable_content_value(*durable), 1); !bounded) {
      return Err{KernelFault{
          wire::FaultCode::MalformedEnvelope,
          fill_message("inline tool result {} durable content cannot be encoded: {}", {call_id, bounded.error()})}};
    }
    // The JSON text of the blocks is measured; e.g. a 3000-byte output with 5000 bytes of durable
    // JSON counts as 5000 against the threshold.
    std::string text;
    write_durable_content_json(durable->blocks, text);
    size = std::max(size, text.size());  // the larger of the two, never their sum
  }
  // A body at or above the threshold had to arrive as an external result, so an oversized inline
  // answer is reported as a resource fault rather than a malformed envelope.
  if (size >= policy.inline_threshold_bytes) {
    return Err{
        KernelFault{wire::FaultCode::ResourceLimitExceeded,
                    fill_message("tool result {} is {} bytes and this operation's payload policy externalises at {}; "
                                 "the host persists the body and submits an external result \xE2\x80\x94 the kernel "
                                 "does not spool on its behalf (\xC2\xA7"
                                 "7.10)",
                                 {call_id, std::to_string(size), std::to_string(policy.inline_threshold_bytes)})}};
  }
  return Ok{};
}

// Both arms are classified by classify_tool_result from is_error and disposition; an external
// result's preview stands in as its output, and it carries no durable content.
ToolResultEntry entry_of(const ToolResultPayload& payload) {
  if (const auto* in = std::get_if<InlineToolResult>(&payload)) {
    const ToolResult& r = in->result;
    return ToolResultEntry{in->call_id, r.output, r.durable_content, r.is_error, r.disposition,
                           classify_tool_result(r.is_error, r.disposition)};
  }
  const auto& ext = std::get<ExternalToolResult>(payload);
  return ToolResultEntry{ext.call_id, ext.preview, std::nullopt, ext.is_error, ext.disposition,
                         classify_tool_result(ext.is_error, ext.disposition)};
}

// Whether the rendering previews the tool result of this handle's source (it reads a handle
// for nothing else).
bool previews_result(const context::PayloadHandle& h) {
  return context::is_paged_out(h.residency) || context::is_collapsed(h.residency);
}

// Whether giving `source` an external residency (which previews nothing) can change the
// rendering: when the source's handle previewed its result, or when a new handle takes the
// id of one it then replaces (which may uncover another handle of that one's source).
bool external_residency_changes_rendering(const context::ContextManager& m, std::string_view source) {
  // A handle already sourced from this result decides alone; otherwise the answer is whether the
  // id the manager would hand out next is already held by some handle.
  if (const context::PayloadHandle* h = context::find_handle_by_source(m.handles, source)) return previews_result(*h);
  return m.handles.position_of_id(m.plain.next_handle_id).has_value();
}

// Every alternative has a call_id member, so one generic lambda reads it from either arm.
const wire::CallId& call_id_of(const ToolResultPayload& payload) {
  return std::visit([](const auto& r) -> const wire::CallId& { return r.call_id; }, payload);
}

bool is_fatal(const ToolResultPayload& payload) {
  return std::visit(
      [](const auto& r) {
        // The inline arm keeps its disposition inside the nested result, while the external arm
        // keeps it on itself.
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, InlineToolResult>) {
          return r.result.disposition == ToolResultDisposition::Fatal;
        } else {
          return r.disposition == ToolResultDisposition::Fatal;
        }
      },
      payload);
}

}  // namespace

Status<KernelFault> check_tool_results(const ToolsSuccess& success, const config::ResolvedPayloadPolicy& policy) {
  // Checks run in list order and stop at the first refusal, so later results are not inspected.
  for (const ToolResultPayload& payload : success.results) {
    if (const auto* ext = std::get_if<ExternalToolResult>(&payload)) {
      TC_TRY(check_external(*ext, policy));
    } else {
      TC_TRY(check_inline(std::get<InlineToolResult>(payload), policy));
    }
  }
  return Ok{};
}

std::vector<ToolResultEntry> tool_result_entries(const ToolsSuccess& success, const std::vector<ToolCall>* batch) {
  std::vector<ToolResultEntry> entries;
  entries.reserve(success.results.size());
  for (const ToolResultPayload& payload : success.results) entries.push_back(entry_of(payload));
  // Without a pending batch the entries are exactly the results, with no added answers.
  if (!batch) return entries;
  // One fatal result anywhere marks every unanswered call as stopped by it. E.g. batch a, b, c
  // answered only with a fatal a gives b and c the fatal-batch answer, while a non-fatal a would
  // give them the left-out answer.
  const bool fatal = std::any_of(success.results.begin(), success.results.end(), is_fatal);
  std::set<std::string_view> answered;
  for (const ToolResultPayload& payload : success.results) answered.insert(call_id_of(payload).text());
  for (const ToolCall& call : *batch) {
    if (answered.contains(call.call_id.text())) continue;
    // An added answer is always an error with a Recoverable disposition, yet its class is Fatal
    // when the batch had a fatal result, so its class and disposition can differ.
    entries.push_back(ToolResultEntry{call.call_id, std::string(fatal ? kFatalBatchAnswer : kLeftOutAnswer), std::nullopt,
                                      true, ToolResultDisposition::Recoverable,
                                      fatal ? ToolOutcomeClass::Fatal : ToolOutcomeClass::Recoverable});
  }
  return entries;
}

Result<obs::PlannedStep, KernelFault> resolve_tool_results(CanonicalDriver& driver, const KernelStepInput& input,
                                                      StepScratch& scratch, const wire::EffectId& /*effect_id*/,
                                                      const ToolsSuccess& success) {
  // The root and the payload policy are both checked before the genesis kernel is fetched, so a
  // refused answer leaves the kernel untouched.
  TC_TRY(require_root(driver));
  TC_TRY(check_tool_results(success, input.config->payload_policy));

  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  // Results whose call is not in the pending batch still become entries; only calls of the batch
  // can receive added answers.
  std::vector<ToolResultEntry> entries =
      tool_result_entries(success, kernel->plain.pending_tool_calls ? &*kernel->plain.pending_tool_calls : nullptr);

  // Entries are applied before any residency changes, so the turn takes every result before the
  // context gains its external handles.
  sched::EffectRequest request = apply_turn_tool_results(*kernel, std::move(entries), success.measurements);

  bool rendering_changed = false;
  for (const ToolResultPayload& payload : success.results) {
    const auto* ext = std::get_if<ExternalToolResult>(&payload);
    if (!ext) continue;
    // The handle id is the call id, so each external result sets the residency of the handle named
    // after its call.
    const std::string& handle_id = ext->call_id.text();
    // The rendering test runs before set_handle_residency because afterwards the handle is found
    // with its new residency. Once the flag is true, the || skips the test for later results.
    rendering_changed = rendering_changed || external_residency_changes_rendering(kernel->context, handle_id);
    std::optional<context::PayloadResidency> previous = context::set_handle_residency(
        kernel->context, handle_id, context::PayloadHandleKind::ToolResult, 0,
        context::ExternalPayload{ext->payload_ref.text(), ext->digest.text(), ext->original_size.value});
    std::optional<std::string> from;
    // A handle with no previous residency is reported without a from value; the new residency is
    // always named "external".
    if (previous) from = std::string(context::payload_residency_name(*previous));
    sched::push_kernel_observation(kernel->outbox, obs::KernelObservation{obs::PayloadResidencyChanged{
                                                       kernel->plain.turn, handle_id, std::move(from), "external",
                                                       ext->payload_ref.text(), ext->original_size.value}});
  }

  // A following provider call offers the tools the new handles call for, and is rendered
  // again only when they change what the rendering shows.
  request = sched::refresh_provider_request(
      *kernel, std::move(request),
      rendering_changed ? sched::RenderInputs::MayHaveChanged : sched::RenderInputs::Unchanged);
  // The root kind is read from the committed state because the value require_root returned above
  // is discarded.
  return plan_from_request(driver, input, std::move(request), driver.committed.root_kind, scratch.effect_ordinal);
}

}  // namespace tc::driver
