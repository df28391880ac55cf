#include "scheduler/state_machine/provider_call.hpp"

#include "context/assembly.hpp"
#include "runtime/kernel/projection/text.hpp"
#include "runtime/kernel/wire/config/writer.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/record/payload_bounds.hpp"
#include "scheduler/state_machine/provider_request.hpp"

namespace tc::sched {

namespace {

KernelFault preparation_failed(const std::string& detail) {
  return make_fault(FaultCode::InvalidLifecycle, "provider context preparation failed: " + detail);
}

// The digest of the context policy's canonical text. The provider calls of a run are
// planned against one policy or a few, so the last policy's digest is kept (per thread)
// and the text is written again only for a policy that differs from it.
Result<wire::ContentDigest, KernelFault> context_policy_digest(const config::ResolvedContextPolicy& policy) {
  struct Kept {
    config::ResolvedContextPolicy policy;
    wire::ContentDigest digest;
  };
  thread_local std::optional<Kept> kept;
  if (kept && kept->policy == policy) return kept->digest;
  auto policy_text = wire::canonical_json_text(config::write_context_policy(policy));
  if (!policy_text) return Err{preparation_failed(policy_text.error().message)};
  auto digest = wire::parse_content_digest(wire::format_sha256_tag(*policy_text));
  TC_INVARIANT(digest.ok(), "a formatted sha256 tag is a content digest");
  kept = Kept{policy, *digest};
  return std::move(*digest);
}

}  // namespace

json::Json bounded_or_null(const json::Json& value) {
  return wire::check_payload_bounds(value, 1) ? value : json::Json();
}

bool host_supports(const StepContext& step, HostEffectKind kind) {
  const std::vector<HostEffectKind>& supported = step.config->host_effect_support.supported;
  return std::find(supported.begin(), supported.end(), kind) != supported.end();
}

KernelFault unsupported_effect_fault(HostEffectKind kind) {
  return make_fault(FaultCode::UnsupportedEffect,
                    "this operation's host does not declare support for " + std::string(effect_kind_name(kind)) +
                        " effects, so the transition that would publish one is refused before anything moves");
}

Result<ToolCall, KernelFault> project_tool_call(const CoreToolCall& call) {
  auto id = wire::CallId::parse(call.id);
  if (!id) return Err{make_fault(FaultCode::MalformedEnvelope, id.error().message)};
  return ToolCall{std::move(*id), call.name, bounded_or_null(call.arguments)};
}

ProviderMessage project_core_message(const CoreMessage& message) {
  ProviderMessage out;
  out.role = message.role;
  std::optional<std::string> call_id;
  const auto* parts = std::get_if<std::vector<ContentPart>>(&message.content);
  const ToolResultPart* single = parts && parts->size() == 1 ? std::get_if<ToolResultPart>(&parts->front()) : nullptr;
  if (single) {
    out.content = single->output;
    call_id = single->call_id;
    out.is_error = single->is_error;
  } else if (std::optional<FlattenedMessage> flat = flatten_message_text(message)) {
    out.content = std::move(flat->text);
    call_id = std::move(flat->tool_call_id);
    out.is_error = flat->is_error;
  }
  for (const CoreToolCall& call : message.tool_calls) {
    if (auto projected = project_tool_call(call)) out.tool_calls.push_back(std::move(*projected));
  }
  if (call_id) {
    if (auto id = wire::CallId::parse(std::move(*call_id))) out.tool_call_id = std::move(*id);
  }
  out.tokens = 0;
  return out;
}

context::RenderedContext project_rendered_context(const context::RenderedPrompt& prompt) {
  context::RenderedContext out;
  out.system_stable = prompt.system_stable;
  out.system_knowledge = prompt.system_knowledge;
  out.turns.reserve(prompt.turns.size());
  for (const CoreMessage& turn : prompt.turns) out.turns.push_back(project_core_message(turn));
  if (prompt.state_turn) out.state_turn = project_core_message(*prompt.state_turn);
  out.frozen_prefix_len = prompt.frozen_prefix_len;
  return out;
}

std::vector<ToolSchema> project_tool_schemas(const std::vector<OfferedTool>& tools) {
  std::vector<ToolSchema> out;
  out.reserve(tools.size());
  for (const OfferedTool& t : tools) out.push_back(ToolSchema{t.name, t.description, bounded_or_null(t.parameters)});
  return out;
}

Result<context::CachePrefixBoundary, std::string> derive_cache_prefix_boundary(const context::RenderedContext& context,
                                                                               std::uint32_t n) {
  if (n > context.turns.size()) return Err{std::string("cache prefix exceeds rendered projection")};
  const std::vector<ProviderMessage> prefix(context.turns.begin(), context.turns.begin() + n);
  auto text = encode_provider_fingerprint_input(context.system_stable, context.system_knowledge, prefix);
  if (!text) return Err{std::move(text).error().message};
  auto digest = wire::parse_content_digest(wire::format_sha256_tag(*text));
  TC_INVARIANT(digest.ok(), "a formatted sha256 tag is a content digest");
  return context::CachePrefixBoundary{std::move(*digest), n};
}

Result<context::CallProviderEffect, KernelFault> prepare_provider_call(const SemanticKernel& kernel, const StepContext& step,
                                                                      const CallProviderRequest& request) {
  TC_TRY_ASSIGN(wire::ContentDigest policy_digest, context_policy_digest(step.config->context_policy));
  const std::string step_id = step.operation_id.text() + ":step:" + std::to_string(step.step_seq);

  auto assembled = context::assemble_context_candidate(kernel.context, step.operation_id.text(), step_id, step.step_seq,
                                                       policy_digest);
  if (!assembled) return Err{preparation_failed(assembled.error().to_string())};
  // The assembly already wrote the fresh projection (for its snapshot digest).
  auto kernel_text = context::rendered_context_projection_json(request.context);
  if (!kernel_text) return Err{preparation_failed(kernel_text.error())};
  if (assembled->projection != *kernel_text) return Err{preparation_failed("rendered projection changed after selection")};

  context::CallProviderEffect effect;
  effect.context = project_rendered_context(request.context);
  effect.tools = project_tool_schemas(request.tools);
  std::optional<context::CachePrefixBoundary> prefix;
  if (effect.context.frozen_prefix_len) {
    auto boundary = derive_cache_prefix_boundary(effect.context, *effect.context.frozen_prefix_len);
    if (!boundary) return Err{preparation_failed(boundary.error())};
    prefix = std::move(*boundary);
  }
  auto request_text = scheduler::encode_call_provider_request(effect.context, effect.tools);
  if (!request_text) return Err{preparation_failed(request_text.error())};
  auto request_digest = wire::parse_content_digest(wire::format_sha256_tag(*request_text));
  TC_INVARIANT(request_digest.ok(), "a formatted sha256 tag is a content digest");
  effect.context_candidate = std::move(assembled->candidate);
  effect.context_candidate.rendered_snapshot = std::move(*request_digest);
  effect.context_candidate.cache_prefix = std::move(prefix);
  return effect;
}

}  // namespace tc::sched
