// Shared helpers of the transaction tests: envelopes and normalized inputs from JSON text,
// configure inputs with chosen tail bounds, effects and planned steps, and records made
// without a driver.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/input/kernel_input.hpp"
#include "runtime/kernel/wire/transaction/normalize.hpp"
#include "runtime/kernel/wire/transaction/record_link.hpp"

namespace tc::transaction::testing {

// Every effect kind, as a host_effect_support list.
inline constexpr std::string_view kAllSupport =
    R"("call_provider","execute_tools","request_approval","spawn_tasks","preempt_tasks","persist_memory",)"
    R"("query_memory","archive_page_out","load_payload","evaluate_milestone")";

// The envelope text {"operation_id","input_id","observed_at_ms","input"}.
inline std::string envelope(std::string_view input_json, std::string_view input_id = "in", std::uint64_t at = 1,
                            std::string_view op = "op") {
  // Ids, the operation and the input JSON are pasted in without escaping, so any value that needs
  // escapes must be passed already as JSON string text (the tests pass R"(in\"id\\)"), and
  // observed_at_ms is written as a quoted decimal, e.g. at = 42 gives "observed_at_ms":"42".
  return R"({"operation_id":")" + std::string(op) + R"(","input_id":")" + std::string(input_id) +
         R"(","observed_at_ms":")" + std::to_string(at) + R"(","input":)" + std::string(input_json) + "}";
}

// A configure_operation input whose host supports `supported` (JSON names) and which has
// the given extra configuration members (text after a comma).
inline std::string configure_json(std::string_view supported = R"("call_provider")", std::string_view members = "") {
  // The configuration opens with host_effect_support; with the defaults it reads
  // {"host_effect_support":{"supported":["call_provider"]}.
  std::string config = R"({"host_effect_support":{"supported":[)" + std::string(supported) + "]}";
  // Extra members are added after a comma only when given, so an empty `members` leaves no
  // trailing comma.
  if (!members.empty()) config += "," + std::string(members);
  // The two closing braces end the configuration object and then the input object.
  return R"({"kind":"configure_operation","config":)" + config + "}}";
}

// Tail bounds as configuration members.
inline std::string tail_bounds_json(std::uint64_t soft_records, std::uint64_t hard_records, std::uint64_t soft_bytes,
                                    std::uint64_t hard_bytes) {
  // Each bound is written as a quoted decimal string, e.g. (3, 10, 100000, 200000) gives
  // "soft_records":"3","hard_records":"10","soft_bytes":"100000","hard_bytes":"200000", wrapped in
  // recovery_policy.tail_bounds.
  return R"("recovery_policy":{"tail_bounds":{"soft_records":")" + std::to_string(soft_records) +
         R"(","hard_records":")" + std::to_string(hard_records) + R"(","soft_bytes":")" + std::to_string(soft_bytes) +
         R"(","hard_bytes":")" + std::to_string(hard_bytes) + R"("}})";
}

inline constexpr std::string_view kStartAgent =
    R"({"kind":"start_operation","entry":{"kind":"agent","task":{"goal":"g"}},"initial_context":{}})";
inline constexpr std::string_view kStartDynamic =
    R"({"kind":"start_operation","entry":{"kind":"dynamic_workflow"},"initial_context":{}})";
inline constexpr std::string_view kForceCompact = R"({"kind":"host_control","command":{"kind":"force_compact"}})";

inline std::string resolve_failed_json(std::string_view effect_id, std::string_view message = "m") {
  return R"({"kind":"resolve_effect","effect_id":")" + std::string(effect_id) +
         R"(","outcome":{"status":"failed","failure":{"kind":"unknown","message":")" + std::string(message) + R"("}}})";
}
inline std::string cancel_json(std::string_view reason = "user") {
  return R"({"kind":"host_control","command":{"kind":"cancel","reason":")" + std::string(reason) + R"("}})";
}

// Both the envelope read and the normalization are unwrapped with value(), so this suits only text
// a test expects to be accepted; a refusal cannot be checked through it.
inline input::NormalizedInput input(std::string_view input_json, std::string_view input_id = "in", std::uint64_t at = 1,
                             std::string_view op = "op") {
  input::WireEnvelope env = input::read_wire_envelope(envelope(input_json, input_id, at, op)).value();
  return normalize_input(std::move(env), config::default_operation_config(), config::absolute_input_bounds()).value();
}

inline wire::Digest digest(std::string_view text) { return wire::Digest::parse(std::string(text)).value(); }

// A kernel effect read from its JSON members.
inline effect::KernelEffect effect(std::string_view effect_id, std::string_view effect_json, std::string_view cause = "in") {
  // The effect is read from the member object {effect_id, causation_input_id, effect}; the cause
  // defaults to "in", which is also envelope's default input id.
  const std::string text = R"({"effect_id":")" + std::string(effect_id) + R"(","causation_input_id":")" +
                           std::string(cause) + R"(","effect":)" + std::string(effect_json) + "}";
  return effect::read_kernel_effect(json::parse_value_text(text).value()).value();
}
inline std::string preempt_json() { return R"({"kind":"preempt_tasks","attempts":[],"reason":""})"; }
inline std::string load_payload_json() { return R"({"kind":"load_payload","handle_id":"h","payload_ref":"p"})"; }
inline std::string milestone_json() {
  return R"({"kind":"evaluate_milestone","request":{"contract_id":"c","phase_id":"p"}})";
}
inline std::string spawn_json(const std::vector<std::string>& tokens) {
  // Task i gets the ids t<i> and a<i>, node "n" and the given launch token, e.g. {"l0","l1"} gives
  // tasks t0/a0 and t1/a1.
  std::string s = R"({"kind":"spawn_tasks","tasks":[)";
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // A comma goes before every task but the first.
    if (i) s += ",";
    s += R"({"task_id":"t)" + std::to_string(i) + R"(","attempt_id":"a)" + std::to_string(i) + R"(","launch_token":")" +
         tokens[i] + R"(","node_id":"n","spec":{"goal":"g"}})";
  }
  return s + "]}";
}

// With no effects this is the plain step most commits in the tests use.
inline obs::PlannedStep effects_step(std::vector<effect::KernelEffect> effects = {}) {
  obs::PlannedStep step;
  step.disposition = effect::EffectsDisposition{std::move(effects)};
  return step;
}
inline obs::PlannedStep cancelled_step() {
  obs::PlannedStep step;
  // A terminal disposition publishes no effects; the view tests use it to end the operation's
  // lifecycle.
  step.disposition = effect::TerminalDisposition{effect::KernelTerminal{effect::CancelledTerminal{}}};
  return step;
}
inline obs::PlannedStep failed_step() {
  obs::PlannedStep step;
  step.disposition = effect::TerminalDisposition{effect::KernelTerminal{effect::FailedTerminal{}}};
  return step;
}

// Links the input after the view's head and applies it, as a commit does.
inline Result<AppliedStep, KernelFault> commit_to_view(JournalView& view, const input::NormalizedInput& in,
                                                       const obs::PlannedStep& step) {
  // The record is linked from the view's current head before applying, because applying moves the
  // head to this record.
  KernelRecord record = link_kernel_record(view.head, in, step).value();
  // The record's byte size is what the tail counts for this entry, e.g. the tail usage after
  // genesis is {1, length}.
  const std::uint64_t length = record.record_bytes().size();
  return apply_committed_step(view, record, step, in, length);
}

}  // namespace tc::transaction::testing
