/*
 * Turns a kernel terminal into JSON and reads it back. There are two write paths.
 * write_kernel_terminal builds a Json value through the record codecs. write_kernel_terminal_json
 * streams compact text: "kind" first, then the members of whichever alternative is held. The two
 * paths differ only for a failed terminal: the compact path always writes the failure's "message",
 * while the record codec leaves an empty one out. Every reader hands a buffered Json value to
 * read_content for the matching type. The codec macros at the end instantiate the record codecs
 * before the union codec that uses them.
 */
#include "runtime/kernel/wire/effect/terminal.hpp"

#include <type_traits>

#include "json/record_impl.hpp"

namespace tc::effect {

TC_VARIANT_MEMBERS_DEFINE(KernelTerminal)

json::Json write_kernel_terminal(const KernelTerminal& terminal) { return json::to_value(terminal); }

void write_usage_field(json::Json& obj, const UsageReport& usage) { obj.set("usage", json::to_value(usage)); }

// Writes the id as a plain string member, not as a nested object.
void write_workflow_id_field(json::Json& obj, const wire::WorkflowId& id) {
  obj.set("workflow_id", json::Json(id.text()));
}

void write_kernel_terminal_json(json::CompactWriter& w, const KernelTerminal& terminal) {
  w.begin_object();
  // The tag word is looked up by variant position. The names array lists agent, workflow,
  // cancelled and failed in the same order as the alternatives, so a FailedTerminal at index 3
  // writes "kind":"failed".
  w.key(json::UnionSpec<KernelTerminal>::tag);
  w.string(json::UnionSpec<KernelTerminal>::names[terminal.index()]);
  std::visit(
      [&](const auto& alt) {
        // The cvref is stripped because alt binds as const FailedTerminal&, and is_same would not
        // match that against the bare type.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(alt)>, FailedTerminal>) {
          // The host's text keeps the failure's sentence even when it is empty.
          w.key("failure");
          w.begin_object();
          w.key("code");
          // The enum codec writes the code's word from kKernelFailureCodeNames, for example
          // InvariantViolated as "invariant_violated".
          json::Codec<KernelFailureCode>::write(w, alt.failure.code);
          w.key("message");
          w.string(alt.failure.message);
          w.end_object();
          // "usage" comes after "failure", the same order as the record declaration.
          write_usage_field_json(w, alt.usage);
        } else {
          // Every other alternative writes its members in RecordSpec order, so an agent terminal
          // gives "result" and then "usage".
          json::record_write_members(w, alt);
        }
      },
      static_cast<const KernelTerminal::variant&>(terminal));
  w.end_object();
}

// For example, a failed terminal with an empty message yields
// {"kind":"failed","failure":{"code":…,"message":""},"usage":{…}}.
std::string kernel_terminal_json(const KernelTerminal& terminal) {
  json::CompactWriter w;
  write_kernel_terminal_json(w, terminal);
  return w.take();
}

void write_usage_field_json(json::CompactWriter& w, const UsageReport& usage) {
  w.key("usage");
  json::Codec<UsageReport>::write(w, usage);
}

void write_workflow_id_field_json(json::CompactWriter& w, std::string_view workflow_id) {
  w.key("workflow_id");
  w.string(workflow_id);
}

void write_state_field_json(json::CompactWriter& w, std::string_view state) {
  w.key("state");
  w.string(state);
}

// The union is read as buffered content over the value: its members are met in the
// value's (sorted) order, and what the tag reader sets aside keeps the content rules.
json::Read<std::optional<KernelTerminal>> read_optional_kernel_terminal_value(const json::Json& value) {
  return json::read_content<std::optional<KernelTerminal>>(value);
}

// A linear, exact, case-sensitive match against the union's names. "cancelled" gives 2, and a word
// that is not listed returns the unknown-variant error with the names it accepts.
json::Read<std::size_t> identify_kernel_terminal_kind(std::string_view name) {
  const auto& names = json::UnionSpec<KernelTerminal>::names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return Err{json::unknown_variant(name, names)};
}

json::Read<AgentTerminal> read_agent_terminal(const json::Json& c) { return json::read_content<AgentTerminal>(c); }
json::Read<WorkflowTerminal> read_workflow_terminal(const json::Json& c) {
  return json::read_content<WorkflowTerminal>(c);
}
json::Read<CancelledTerminal> read_cancelled_terminal(const json::Json& c) {
  return json::read_content<CancelledTerminal>(c);
}
json::Read<FailedTerminal> read_failed_terminal(const json::Json& c) { return json::read_content<FailedTerminal>(c); }
json::Read<KernelFailure> read_kernel_failure(const json::Json& c) { return json::read_content<KernelFailure>(c); }
json::Read<KernelFailureCode> read_kernel_failure_code(const json::Json& c) {
  return json::read_content<KernelFailureCode>(c);
}
json::Read<UsageReport> read_usage_report(const json::Json& c) { return json::read_content<UsageReport>(c); }
json::Read<LoopResult> read_terminal_loop_result(const json::Json& c) { return json::read_content<LoopResult>(c); }
json::Read<PaceDecision> read_pace_decision(const json::Json& c) { return json::read_content<PaceDecision>(c); }
json::Read<WorkflowOutcome> read_workflow_outcome(const json::Json& c) { return json::read_content<WorkflowOutcome>(c); }
json::Read<wire::WorkflowId> read_workflow_id_content(const json::Json& c) {
  // The branded reader is used here instead of read_content.
  return wire::read_branded_content<wire::WorkflowId>(c);
}
json::Read<TerminalTermination> read_terminal_termination(const json::Json& c) {
  return json::read_content<TerminalTermination>(c);
}
json::Read<PaceAction> read_pace_action(const json::Json& c) { return json::read_content<PaceAction>(c); }
json::Read<ChildStatus> read_outcome_status(const json::Json& c) { return json::read_content<ChildStatus>(c); }
json::Read<std::optional<ProviderMessage>> next_provider_message_value(const json::Json& c) {
  return json::read_content<std::optional<ProviderMessage>>(c);
}
// The outer optional is empty once the sequence has no elements left. The inner optional is empty
// when the element is null.
json::Read<std::optional<std::optional<ProviderMessage>>> next_provider_message_element(json::Source& s) {
  return json::next_element_with_codec<std::optional<ProviderMessage>>(s);
}

}  // namespace tc::effect

// Because KernelFailure's "message" is declared with def, this codec leaves an empty message out
// of the canonical value.
TC_JSON_RECORD_CODEC(tc::effect::PaceDecision)
TC_JSON_RECORD_CODEC(tc::effect::LoopResult)
TC_JSON_RECORD_CODEC(tc::effect::WorkflowOutcome)
TC_JSON_RECORD_CODEC(tc::effect::KernelFailure)
TC_JSON_RECORD_CODEC(tc::effect::UsageReport)
TC_JSON_RECORD_CODEC(tc::effect::AgentTerminal)
TC_JSON_RECORD_CODEC(tc::effect::WorkflowTerminal)
TC_JSON_RECORD_CODEC(tc::effect::CancelledTerminal)
TC_JSON_RECORD_CODEC(tc::effect::FailedTerminal)
TC_JSON_UNION_CODEC(tc::effect::KernelTerminal)
