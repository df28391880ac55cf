#include "scheduler/state_machine/provider_call.hpp"

#include "context/assembly.hpp"
#include "context/content_digest.hpp"
#include "types/message_text.hpp"
#include "runtime/kernel/wire/config/writer.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/record/payload_bounds.hpp"
#include "context/message_cache.hpp"
#include "context/resumable_digest.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/record/declared_canonical.hpp"
#include "runtime/kernel/wire/record/written_digest.hpp"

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

// True when the fresh rendering and the kernel's prompt project to the same text. A turn
// both hold as the same shared element is the same turn. Equal prompts project alike,
// unless a float that equality cannot tell from its differently written twin (0.0 and
// -0.0, NaN) sits in a turn they do not share; then, and for unequal prompts, the
// projections are compared as written (the fresh one is the assembly's).
Result<bool, std::string> same_projection(const context::AssembledContext& fresh,
                                          const context::RenderedPrompt& kernel_prompt) {
  const std::size_t n = kernel_prompt.turns.size();
  bool equal = fresh.rendered.turns.size() == n && context::same_prompt_but_turns(fresh.rendered, kernel_prompt);
  bool ambiguous = false;
  for (std::size_t k = 0; equal && k < n; ++k) {
    if (fresh.rendered.turns.shares(kernel_prompt.turns, k)) continue;
    equal = fresh.rendered.turns[k] == kernel_prompt.turns[k];
    ambiguous = ambiguous || context::message_has_ambiguous_float(kernel_prompt.turns[k]);
  }
  if (equal) {
    ambiguous = ambiguous || (kernel_prompt.state_turn && context::message_has_ambiguous_float(*kernel_prompt.state_turn));
    if (!ambiguous) return true;
  }
  auto kernel_text = context::rendered_context_projection_json(kernel_prompt);
  if (!kernel_text) return Err{std::move(kernel_text).error()};
  return fresh.projection == *kernel_text;
}

// The turns of the last provider call prepared on this thread, by position: each with the
// stamp of the prompt's element it was projected from, its projection and the canonical
// text of that projection inside the request text. A stamp names one element unchanged (see
// CowVector), so an equal stamp gives the same projection and text; a history message
// rendered unchanged (or its collapsed narration) keeps its stamp from one call to the next.
// Held until the next call on the thread: about twice the size of the prompt's turns.
struct KeptTurn {
  std::uint64_t stamp = 0;
  ProviderMessage message;
  std::string text;  // empty until written
};
thread_local std::vector<KeptTurn> kept_turns;

// The depth at which the request text [context, tools] holds each turn: the array 1, the
// context 2, its turns array 3.
constexpr std::uint64_t kRequestTurnDepth = 4;

// The rendered context of `prompt`, turn k projected by project_turn(k).
template <class ProjectTurn>
context::RenderedContext project_prompt(const context::RenderedPrompt& prompt, ProjectTurn&& project_turn) {
  context::RenderedContext out;
  out.system_stable = prompt.system_stable;
  out.system_knowledge = prompt.system_knowledge;
  out.turns.reserve(prompt.turns.size());
  for (std::size_t k = 0; k < prompt.turns.size(); ++k) out.turns.push_back(project_turn(k));
  if (prompt.state_turn) out.state_turn = project_core_message(*prompt.state_turn);
  out.frozen_prefix_len = prompt.frozen_prefix_len;
  return out;
}

// The rendered context of `prompt`, projected as project_rendered_context does, each turn
// taken from the kept turns when its stamp is the one kept at its position. `texts` gets,
// per turn, its kept canonical text or nullptr.
context::RenderedContext project_with_kept_turns(const context::RenderedPrompt& prompt,
                                                 std::vector<const std::string*>& texts) {
  texts.assign(prompt.turns.size(), nullptr);
  kept_turns.resize(prompt.turns.size());  // once, before `texts` points into it
  return project_prompt(prompt, [&](std::size_t k) -> const ProviderMessage& {
    KeptTurn& kept = kept_turns[k];
    const std::uint64_t stamp = prompt.turns.stamp(k);
    if (kept.stamp == stamp) {
      if (!kept.text.empty()) texts[k] = &kept.text;
    } else {
      kept = KeptTurn{stamp, project_core_message(prompt.turns[k]), {}};
    }
    return kept.message;
  });
}

// The request's canonical text [context, tools], the turns that have one taken from `texts`
// and the others written (and kept): `context` and `texts` are what project_with_kept_turns
// gave, unchanged. "turns" sorts after every other member of the rendered context, so the
// text is the context without its turns, then the turns, then the tools.
Status<wire::RecordChainError> write_request_text(const context::RenderedContext& context,
                                                  const std::vector<ToolSchema>& tools,
                                                  const std::vector<const std::string*>& texts, std::string& text) {
  static_assert(json::Codec<context::RenderedContext>::declared, "the context is written from its field table");
  text.push_back('[');
  {
    json::BlockOutput out(text);
    TC_TRY(wire::declared::write_record_without(context, "turns", 2, out));
  }
  if (!context.turns.empty()) {
    text.pop_back();  // the context's closing brace
    if (text.back() != '{') text.push_back(',');
    text.append(R"("turns":[)");
    for (std::size_t k = 0; k < context.turns.size(); ++k) {
      if (k > 0) text.push_back(',');
      if (texts[k] != nullptr) {
        text.append(*texts[k]);
        continue;
      }
      const std::size_t from = text.size();
      {
        json::BlockOutput out(text);
        TC_TRY(wire::declared::write_value(context.turns[k], kRequestTurnDepth, out));
      }
      kept_turns[k].text = text.substr(from);
    }
    text.append("]}");
  }
  text.push_back(',');
  {
    json::BlockOutput out(text);
    TC_TRY(wire::declared::write_value(tools, 2, out));
  }
  text.push_back(']');
  return Ok{};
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
  return project_prompt(prompt, [&](std::size_t k) { return project_core_message(prompt.turns[k]); });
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
  // The canonical text of [system_stable, system_knowledge, [first n turns]]. The frozen
  // turns seldom change from one call to the next, so the text is hashed from where it
  // differs from the previous call's on this thread.
  std::string text;
  Status<wire::RecordChainError> written = Ok{};
  {
    json::BlockOutput out(text);
    written = [&]() -> Status<wire::RecordChainError> {
      out.push_back('[');
      TC_TRY(wire::declared::write_value(context.system_stable, 2, out));
      out.push_back(',');
      TC_TRY(wire::declared::write_value(context.system_knowledge, 2, out));
      out.append(",[");
      for (std::uint32_t k = 0; k < n; ++k) {
        if (k > 0) out.push_back(',');
        TC_TRY(wire::declared::write_value(context.turns[k], 3, out));
      }
      out.append("]]");
      return Ok{};
    }();
  }
  if (!written) return Err{std::move(written.error().message)};
  thread_local context::ResumableDigest kept;
  return context::CachePrefixBoundary{context::as_content_digest(kept.digest(std::move(text))), n};
}

Result<context::CallProviderEffect, KernelFault> prepare_provider_call(const SemanticKernel& kernel, const StepContext& step,
                                                                      const CallProviderRequest& request) {
  TC_TRY_ASSIGN(wire::ContentDigest policy_digest, context_policy_digest(step.config->context_policy));
  const std::string step_id = step.operation_id.text() + ":step:" + std::to_string(step.step_seq);

  // The call's own request digest and cache-prefix boundary (below) take the place of the
  // assembly's snapshot and boundary, so the assembly hashes neither.
  auto assembled = context::assemble_context_candidate(kernel.context, step.operation_id.text(), step_id, step.step_seq,
                                                       policy_digest, context::AssemblyUse::ProviderCall);
  if (!assembled) return Err{preparation_failed(assembled.error().to_string())};
  // The assembly already wrote the fresh projection.
  auto same = same_projection(*assembled, request.context);
  if (!same) return Err{preparation_failed(same.error())};
  if (!*same) return Err{preparation_failed("rendered projection changed after selection")};

  context::CallProviderEffect effect;
  std::vector<const std::string*> kept_texts;
  effect.context = project_with_kept_turns(request.context, kept_texts);
  effect.tools = project_tool_schemas(request.tools);
  std::optional<context::CachePrefixBoundary> prefix;
  if (effect.context.frozen_prefix_len) {
    auto boundary = derive_cache_prefix_boundary(effect.context, *effect.context.frozen_prefix_len);
    if (!boundary) return Err{preparation_failed(boundary.error())};
    prefix = std::move(*boundary);
  }
  // The request's canonical text [context, tools], hashed from where it differs from the
  // previous call's.
  thread_local context::ResumableDigest kept_request;
  std::string request_text;
  if (auto written = write_request_text(effect.context, effect.tools, kept_texts, request_text); !written) {
    return Err{preparation_failed(written.error().message)};
  }
  auto request_digest = context::as_content_digest(kept_request.digest(std::move(request_text)));
  effect.context_candidate = std::move(assembled->candidate);
  effect.context_candidate.rendered_snapshot = std::move(request_digest);
  effect.context_candidate.cache_prefix = std::move(prefix);
  return effect;
}

}  // namespace tc::sched
