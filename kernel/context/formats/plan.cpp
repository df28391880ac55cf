/*
 * Connects ContextPlan and ContextExecutionInput to the generic codecs and builds their identity
 * values. An identity value is the record's value form with its own digest member removed, so the
 * digest can be computed over everything else.
 */
#include "context/formats/plan.hpp"

#include <algorithm>

#include "context/formats/execution_input.hpp"
#include "json/record_impl.hpp"

namespace tc::context {

TC_COPY_RECORD_MEMBERS_DEFINE(ContextPlan);

namespace {

// The value form without the record's own identity member.
json::Json without_member(json::Json obj, std::string_view key) {
  // The value must be an object; obj is taken by value, so the caller's value is left unchanged.
  auto& members = obj.as_object();
  // Erase-remove drops every member with this key, not just the first.
  members.erase(std::remove_if(members.begin(), members.end(), [&](const json::Member& m) { return m.key == key; }),
                members.end());
  return obj;
}

}  // namespace

json::Read<ContextPlan> parse_context_plan(json::TextReader& r) { return parse_with_codec<ContextPlan>(r); }

void write_context_plan_json(json::CompactWriter& w, const ContextPlan& plan) { json::Codec<ContextPlan>::write(w, plan); }

json::Json context_plan_to_json(const ContextPlan& plan) { return json::to_value(plan); }

json::Json context_plan_identity_value(const ContextPlan& plan) {
  // A plan's value has fifteen members, so this object has fourteen.
  return without_member(context_plan_to_json(plan), "plan_id");
}

json::Read<ContextExecutionInput> parse_context_execution_input(json::TextReader& r) {
  return parse_with_codec<ContextExecutionInput>(r);
}

void write_context_execution_input_json(json::CompactWriter& w, const ContextExecutionInput& input) {
  json::Codec<ContextExecutionInput>::write(w, input);
}

json::Json context_execution_input_to_json(const ContextExecutionInput& input) { return json::to_value(input); }

json::Json context_execution_input_identity_value(const ContextExecutionInput& input) {
  // Same as the plan identity, dropping "input_digest" instead.
  return without_member(context_execution_input_to_json(input), "input_digest");
}

}  // namespace tc::context

TC_JSON_RECORD_CODEC(tc::context::ContextPlan)
