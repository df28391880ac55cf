/*
 * Decides, before a batch of the model's tool calls runs, which calls run and which the kernel
 * answers itself. Refusals that leave calls to run are parked in kernel.held_tool_results to reach
 * the model with the turn's other results. When no call is left, the held list is swapped out as
 * LocalAnswers. The repeat fuse compares a signature of the batch with the previous one kept in
 * kernel.plain. gate_tool_calls may park the batch as a pending approval for resolve_approval to
 * complete.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/gates.hpp"

#include <cstdint>
#include <limits>
#include <set>

#include "context/skills.hpp"
#include "json/writer.hpp"
#include "scheduler/admission.hpp"
#include "scheduler/kernel.hpp"
#include "scheduler/tool_list.hpp"
#include "util/saturating.hpp"

namespace tc::sched {

namespace {

constexpr std::size_t kDigestChars = 48;
constexpr std::string_view kDenied = "denied";

bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The byte length of the first n characters (Unicode scalar values) of a UTF-8 text, or
// nullopt when the text has at most n characters.
std::optional<std::size_t> prefix_of_chars(std::string_view text, std::size_t n) {
  // Continuation bytes are skipped, so a multi-byte character counts once. Example: n = 2 and
  // "abc" return 2, where the third character starts; "ab" returns nullopt.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_utf8_continuation(static_cast<unsigned char>(text[i]))) continue;
    if (chars == n) return i;
    ++chars;
  }
  return std::nullopt;
}

std::uint32_t folded_fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  // The 64-bit state is folded to 32 bits by XOR of its high and low halves.
  return static_cast<std::uint32_t>((h >> 32) ^ h);
}

KernelToolResult kernel_answer(const ToolCall& call, std::string text, std::optional<std::string> failure_class) {
  return KernelToolResult{Content{std::move(text)}, std::nullopt, call.call_id, true, std::move(failure_class)};
}

}  // namespace

std::string argument_digest(const json::Json& arguments) {
  // Null arguments and an empty object give no digest, so call_signature shows the call as its
  // bare name.
  if (arguments.is_null()) return "";
  std::string text = json::to_compact_json(arguments);
  if (text == "{}") return "";
  const std::optional<std::size_t> cut = prefix_of_chars(text, kDigestChars);
  // A text of at most 48 characters is kept whole. A longer one becomes its first 48 characters,
  // the marker bytes, '#', and eight lowercase hex digits of the whole text's hash, most
  // significant first.
  if (!cut) return text;
  static constexpr char kHex[] = "0123456789abcdef";
  const std::uint32_t h32 = folded_fnv1a(text);
  std::string out = text.substr(0, *cut);
  out += "\xE2\x80\xA6#";
  for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(h32 >> shift) & 0xF]);
  return out;
}

std::string call_signature(const std::vector<ToolCall>& batch) {
  std::string out;
  for (const ToolCall& call : batch) {
    // Built-in tools are left out, so a batch of built-in calls only has an empty signature, and
    // the fuse leaves the remembered state untouched.
    if (context::is_builtin_tool_name(call.name)) continue;
    if (!out.empty()) out += ", ";
    out += call.name;
    const std::string digest = argument_digest(call.arguments);
    if (!digest.empty()) out += "(" + digest + ")";
  }
  return out;
}

std::optional<LocalAnswers> check_repeat_fuse(SemanticKernel& kernel, const std::vector<ToolCall>& batch) {
  const RepeatFuse& fuse = kernel.repeat_fuse;
  if (!fuse.enabled) return std::nullopt;
  std::string signature = call_signature(batch);
  if (signature.empty()) return std::nullopt;
  if (!kernel.plain.repeat_signature || *kernel.plain.repeat_signature != signature) {
    kernel.plain.repeat_signature = std::move(signature);
    kernel.plain.repeat_count = 1;
    return std::nullopt;
  }
  saturating_increment(kernel.plain.repeat_count);
  const std::uint32_t count = kernel.plain.repeat_count;
  // Example: with deny_after 3 and terminate_after 5, the second identical batch runs and the
  // third and fourth are denied. The fifth is denied and also ends the run.
  const bool terminate = count >= fuse.terminate_after;
  if (!terminate && count < fuse.deny_after) return std::nullopt;

  push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::RepeatFuseTripped{
                                             kernel.plain.turn, signature, count, terminate ? "terminate" : "deny"}});
  if (terminate) {
    context::queue_context_prompt(kernel.context, "[NO-PROGRESS] `" + signature + "` was re-issued " +
                                                      std::to_string(count) +
                                                      "x consecutively with no new outcome. The run is terminating. "
                                                      "Report what was accomplished and what remains, in plain text.");
    kernel.plain.pending_termination = LoopTermination::NoProgress;
  }
  const std::string text = "not executed: this exact call (same tool, same arguments) has been issued " +
                           std::to_string(count) +
                           "x consecutively with no new outcome \xE2\x80\x94 do something DIFFERENT: change the "
                           "arguments, use another tool, or report the task state as it stands";
  LocalAnswers answers;
  // Every call of the batch, built-ins included, gets the same answer, with no failure class.
  for (const ToolCall& call : batch) answers.results.push_back(kernel_answer(call, text, std::nullopt));
  return answers;
}

std::variant<std::vector<ToolCall>, LocalAnswers> gate_toolset(SemanticKernel& kernel,
                                                               const std::vector<ToolCall>& batch) {
  const std::set<std::string> offered(kernel.advertised_tool_names.begin(), kernel.advertised_tool_names.end());
  std::vector<ToolCall> go_on;
  for (const ToolCall& call : batch) {
    if (offered.contains(call.name) || is_meta_tool_name(call.name) || call.name == kPaceToolName) {
      go_on.push_back(call);
      continue;
    }
    kernel.held_tool_results.push_back(kernel_answer(
        call, "Tool '" + call.name + "' is not part of this run's toolset. Choose from the tools listed in your tools schema.",
        std::string(kDenied)));
  }
  // When any call goes on, the denials stay held to join the results of the calls that run. When
  // none goes on, the held list is swapped out as the answers and left empty, including anything
  // held before this gate.
  if (!go_on.empty()) return go_on;
  LocalAnswers answers;
  answers.results.swap(kernel.held_tool_results);
  return answers;
}

std::vector<ToolCall> withhold_calls_refused_now(SemanticKernel& kernel, std::vector<ToolCall> batch) {
  if (!kernel.governance) return batch;
  std::vector<ToolCall> go_on;
  for (ToolCall& call : batch) {
    if (std::optional<gov::VerdictDeny> refused = gov::refusal_now(*kernel.governance, call.name, call.arguments)) {
      kernel.held_tool_results.push_back(kernel_answer(call, "permission denied: " + refused->reason, std::string(kDenied)));
      continue;
    }
    go_on.push_back(std::move(call));
  }
  return go_on;
}

std::variant<GatePass, EffectRequest, LocalAnswers> gate_tool_calls(SemanticKernel& kernel,
                                                                     const std::vector<ToolCall>& batch) {
  if (!kernel.governance) return GatePass{};
  std::set<std::string> refused;
  std::vector<GatedCall> gated;
  for (const ToolCall& original : batch) {
    const ToolCall call = original;
    const gov::AdmissionResult admission = check_admission(kernel, gov::ToolUseAdmission{&call});
    std::optional<std::string> refusal;
    // Denial and rate limit refuse the call, and ask-user gates it. Any other admission result
    // lets it go on ungated.
    if (const auto* denial = std::get_if<gov::AdmissionDenial>(&admission)) {
      refusal = denial->message;
    } else if (const auto* ask = std::get_if<gov::AdmissionAskUser>(&admission)) {
      gated.push_back(GatedCall{call.call_id.text(), ask->reason});
    } else if (const auto* limited = std::get_if<gov::AdmissionRateLimited>(&admission)) {
      refusal = "rate limited, retry after " + std::to_string(limited->retry_after_ms) + "ms";
    }
    if (!refusal) continue;
    kernel.held_tool_results.push_back(kernel_answer(call, "permission denied: " + *refusal, std::string(kDenied)));
    refused.insert(call.call_id.text());
  }

  // Calls are matched by id, so remaining is the batch in order minus the refused calls; gated
  // calls stay in it.
  std::vector<ToolCall> remaining;
  for (const ToolCall& call : batch) {
    if (!refused.contains(call.call_id.text())) remaining.push_back(call);
  }
  if (remaining.empty()) {
    LocalAnswers answers;
    answers.results.swap(kernel.held_tool_results);
    return answers;
  }
  if (gated.empty()) {
    // With no refusal and no gate, GatePass lets the caller run the batch as it was. With some
    // refused, the rest run as pending_tool_calls and the root is marked running.
    if (refused.empty()) return GatePass{};
    kernel.plain.pending_tool_calls = remaining;
    ensure_root_task(kernel.tasks, kernel.loop_policy, kLifecycleRunning);
    return EffectRequest{ExecuteToolsRequest{std::move(remaining)}};
  }

  // pending_calls follows the order in which gates arose. items follows the batch order and
  // carries each gated call's arguments.
  std::vector<std::string> pending_calls;
  for (const auto& [id, reason] : gated) pending_calls.push_back(id);
  std::vector<ApprovalItem> items;
  for (const ToolCall& call : remaining) {
    for (const auto& [id, reason] : gated) {
      if (id != call.call_id.text()) continue;
      items.push_back(ApprovalItem{id, call.name, reason, call.arguments});
      break;
    }
  }
  // The approval keeps every remaining call, gated or not, together with the gate reasons.
  // resolve_approval reads both to run the approved and ungated calls and deny the rest.
  kernel.plain.pending_approval = PendingApproval{std::move(remaining), std::move(gated)};
  // The root now awaits the user: every reader of the suspension treats an approval wait as
  // none, so none is kept (as a restored kernel has). Children a workflow of the same turn
  // launched are still awaited.
  if (kernel.root_suspension && !kernel.root_suspension->awaits_children()) kernel.root_suspension.reset();
  ensure_root_task(kernel.tasks, kernel.loop_policy, kLifecycleSuspended,
                   RootWaits{{TaskWaitCondition{WaitOnApproval{"pending"}}}, WaitMode::Any});
  push_kernel_observation(kernel.outbox,
                          obs::KernelObservation{obs::Suspended{kernel.plain.turn, "ask_user", std::move(pending_calls)}});
  // The held refusals are not returned here; they stay held for the turn's later results.
  return EffectRequest{RequestApprovalRequest{std::move(items)}};
}

}  // namespace tc::sched
