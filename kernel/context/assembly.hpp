// Context assembly: the ContextCandidate of one provider call (every entry of the context
// state with its identifier and content digest, the selections, the digests of the runtime
// inputs and of the rendered projection, budget, projected size and pressure) together
// with the rendered prompt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "context/formats/candidate.hpp"
#include "context/formats/context_error.hpp"
#include "context/manager.hpp"
#include "context/renderer.hpp"
#include "util/result.hpp"

namespace tc::context {

struct AssembledContext {
  ContextCandidate candidate;
  // Its turns rendered unchanged share the history's elements.
  RenderedPrompt rendered;
  std::vector<std::optional<RenderResult::TurnSource>> turn_sources;
  // rendered_context_projection_json of `rendered`, as the assembly wrote it (for the
  // candidate's rendered snapshot unless the caller sets its own).
  std::string projection;
};

// What the assembly is for. A Candidate gets the rendered snapshot (the projection's
// digest) and the cache-prefix boundary of the projection's frozen turns. A ProviderCall
// sets its own snapshot and boundary (from its request), so the assembly hashes neither
// (rendered_snapshot is left empty, cache_prefix absent).
// The projection is written either way, so its refusal ends the assembly as before.
enum class AssemblyUse : std::uint8_t { Candidate, ProviderCall };

// Reads the manager only. Any value that has no canonical form ends the assembly with
// "context canonical value could not be serialized: kernel record rejected: {}".
Result<AssembledContext, ContextError> assemble_context_candidate(const ContextManager& m,
                                                                  std::string_view operation_id,
                                                                  std::string_view step_id,
                                                                  std::uint64_t input_sequence,
                                                                  const ContentDigest& policy_digest,
                                                                  AssemblyUse use = AssemblyUse::Candidate);

// {"entry_id", "content_digest", "source", "ordinal"}.
json::Json context_entry_ref_to_json(const ContextEntryRef& entry);

// The entry of message `i` of the system or history partition ("{partition}:{i}:{digest}")
// or of knowledge slot `i` ("knowledge:{i}:{key or unkeyed}:{digest}"); the digest is over
// the message's execution value built with the given handles.
Result<ContextEntryRef, ContextError> next_message_entry_id(ContextEntrySource source, std::size_t i,
                                                            const ContextMessage& message,
                                                            const PayloadHandleTable& handles,
                                                            const std::optional<std::string>& key = std::nullopt);
// The entry "signal:{i}:{digest}" of a queued signal (digest of the text as a JSON string).
Result<ContextEntryRef, ContextError> next_signal_entry_id(std::size_t i, const std::string& text);

// Window minus the prompt reserves (sum saturating, difference at least 0).
std::uint32_t context_input_budget(const ContextManager& m);
// Task-state block tokens (0 when empty) plus the system, knowledge and history totals,
// saturating at 32 bits.
std::uint32_t used_context_tokens(const ContextManager& m);
// The last observed input tokens when known, else the used tokens, over the window, in
// parts per million (0 for a window of 0, at most 1000000).
std::uint32_t context_pressure_ppm(const ContextManager& m);

}  // namespace tc::context
