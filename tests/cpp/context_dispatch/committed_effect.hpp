// A call_provider effect as the scheduler publishes it: a candidate whose state digest,
// rendered_snapshot and cache prefix all agree with the effect's own rendered context and
// tools. `reseal` recomputes them after a test changed the effect on purpose, so that a
// check later in the chain can be reached.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "context/dispatch.hpp"
#include "context/formats/provider_request.hpp"
#include "context_formats/fixtures.hpp"
#include "json/reader.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "types/message.hpp"

namespace dispatchtest {

inline tc::context::ContentDigest digest_text(const std::string& text) {
  return tc::wire::parse_content_digest(text).value();
}

inline void reseal_state(tc::context::ContextState& state) {
  state.digest = digest_text(tc::context::digest_context_state(state).value());
}

// Recomputes the snapshot and, when the rendered context has a frozen prefix, the prefix
// boundary (clamped to the turns, so that an over-long prefix still reaches its own check).
inline void reseal(tc::context::CallProviderEffect& e) {
  using namespace tc::context;
  const RenderedContext& r = e.context;
  e.context_candidate.rendered_snapshot =
      digest_text(tc::wire::format_sha256_tag(tc::context::encode_call_provider_request(r, e.tools).value()));
  if (!r.frozen_prefix_len) return;
  std::size_t n = std::min<std::size_t>(*r.frozen_prefix_len, r.turns.size());
  std::vector<tc::ProviderMessage> turns(r.turns.begin(), r.turns.begin() + n);
  std::string text = tc::encode_provider_fingerprint_input(r.system_stable, r.system_knowledge, turns).value();
  e.context_candidate.cache_prefix =
      CachePrefixBoundary{digest_text(tc::wire::format_sha256_tag(text)), static_cast<std::uint32_t>(n)};
}

inline tc::ProviderMessage turn(tc::MessageRole role, std::string content) {
  tc::ProviderMessage m;
  m.role = role;
  m.content = std::move(content);
  return m;
}

// Two turns, the first frozen as the cache prefix; one tool.
inline tc::context::CallProviderEffect committed_effect() {
  using namespace tc::context;
  CallProviderEffect e;
  e.context_candidate = ctxtest::sample_candidate();
  reseal_state(e.context_candidate.state);
  e.context.system_stable = "You are terse.";
  e.context.system_knowledge = "[KNOWLEDGE] k";
  e.context.turns = {turn(tc::MessageRole::User, "hello"), turn(tc::MessageRole::Assistant, "hi")};
  e.context.frozen_prefix_len = 1;
  e.tools = {tc::ToolSchema{"search", "find things", tc::json::parse_value_text(R"({"type":"object"})").value()}};
  reseal(e);
  return e;
}

inline tc::context::ContextPromptMeasurement measurement(char fingerprint = 'f') {
  using namespace tc::context;
  return ContextPromptMeasurement{ctxtest::cd(fingerprint), 120, LocalExactMeasurement{"cl100k_base"},
                                  MeasurementConfidence::Exact};
}

inline tc::context::ContextDispatchRequest dispatch_request() {
  tc::context::ContextDispatchRequest r;
  r.effect = committed_effect();
  r.request_fingerprint = ctxtest::cd('f');
  r.provider_route = tc::json::parse_value_text(R"({"provider":"p","model":"m"})").value();
  r.prompt_measurement = measurement();
  return r;
}

inline std::string effect_text(const tc::context::CallProviderEffect& e) {
  tc::json::CompactWriter w;
  w.begin_object();
  tc::context::write_call_provider_effect_json(w, e);
  w.end_object();
  return w.take();
}

}  // namespace dispatchtest
