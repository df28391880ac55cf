/*
 * Builds the candidate for one provider call from a ContextManager. It reads the manager, apart
 * from trimming and filling its message cache. Each system, knowledge and history message becomes
 * an entry whose id joins partition, index and digest, with digests taken from the cache. The task
 * state and the signals become state entries, and the whole state is hashed through a thread-local
 * resumable digest. The prompt is then rendered within the input budget and its projection written
 * with history turns taken from the cache; a Candidate also hashes the projection and its frozen
 * prefix. Knowledge slots and measurement ledgers are digested as runtime inputs, and every entry
 * gets a selection with an action and a reason.
 */
#include "context/assembly.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "context/content_digest.hpp"
#include "context/execution_json.hpp"
#include "context/formats/digests.hpp"
#include "context/handle_digest.hpp"
#include "context/measurement.hpp"
#include "context/resumable_digest.hpp"
#include "context/task_state.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/declared_canonical.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "util/invariant.hpp"
#include "util/saturating.hpp"

namespace tc::context {

namespace {

// Written as the schema of both the context state and the candidate.
constexpr std::string_view kSchema = "context/v1";

// Hashes the value's canonical context text and wraps it as a ContentDigest; a refusal from
// digest_context_value returns early through TC_TRY_ASSIGN.
Result<ContentDigest, ContextError> digest_of(const json::Json& value) {
  TC_TRY_ASSIGN(auto text, digest_context_value(value));
  return as_content_digest(std::move(text));
}

std::string_view partition_name(ContextEntrySource s) { return context_entry_source_name(s); }

// The runtime inputs: [{"handles": [...]}, system ledger, history ledger] followed by `rest`.
json::Json runtime_inputs_value(const ContextManager& m, const json::Json& rest) {
  // The handles are the only member of the first element's object, giving [{"handles":[...]},
  // rest...]; `rest` must be an array because its elements are read through as_array.
  json::Json handles = json::Json::array();
  for (const PayloadHandle& h : m.handles) handles.push(payload_handle_value(h));
  json::Json first = json::Json::object();
  first.set("handles", std::move(handles));
  json::Json inputs = json::Json::array();
  inputs.push(std::move(first));
  for (const json::Json& v : rest.as_array()) inputs.push(v);
  return inputs;
}

// The measurement ledger as write_token_measurements gives it, written canonically at
// depth 2 without building its value.
Status<wire::RecordChainError> write_measurement_ledger(ElementView<TokenMeasurement> ledger,
                                                        json::BlockOutput& out) {
  // Keys are appended in alphabetical order and the strings go through the declared writer, so
  // this text stands for the ledger's canonical form without building a Json value.
  out.push_back('[');
  for (std::size_t k = 0; k < ledger.size(); ++k) {
    const TokenMeasurement& e = ledger[k];
    if (k > 0) out.push_back(',');
    out.append(R"({"confidence":)");
    // Depth 4 counts the levels: the outer inputs array is 1, the ledger 2, each entry object 3,
    // and its member values 4.
    TC_TRY(wire::declared::write_value(std::string(measurement_confidence_name(e.confidence)), 4, out));
    out.append(R"(,"fingerprint":)");
    TC_TRY(wire::declared::write_value(e.fingerprint, 4, out));
    out.append(R"(,"source":)");
    TC_TRY(wire::declared::write_value(e.source, 4, out));
    out.append(R"(,"tokens":)");
    // The token count is written as a bare unsigned integer, with no string escaping to check.
    out.u64(e.tokens);
    out.push_back('}');
  }
  out.push_back(']');
  // A refused string stops the write through TC_TRY and leaves `out` partly written; the caller
  // then throws that text away.
  return Ok{};
}

// The runtime inputs after the handles: [system ledger, history ledger, knowledge slots,
// knowledge_reference_step, knowledge_budget_warned, frozen_history_len].
json::Json runtime_inputs_rest(const ContextManager& m, json::Json slots) {
  // The element order must match the text runtime_inputs_digest writes, since either path can give
  // the digest for the same manager.
  json::Json inputs = json::Json::array();
  inputs.push(write_token_measurements(m.system.measurements));
  inputs.push(write_token_measurements(m.history.measurements));
  inputs.push(std::move(slots));
  inputs.push(json::Json::u64(m.plain.knowledge_reference_step));
  inputs.push(json::Json(m.plain.knowledge_budget_warned));
  inputs.push(json::Json::u64(m.plain.frozen_history_len));
  return inputs;
}

// Their digest, the handles' part resumed from the manager's kept hash states and the rest
// written as text. A value without canonical form is written whole, so its refusal reads
// as it always did.
Result<ContentDigest, ContextError> runtime_inputs_digest(const ContextManager& m, json::Json slots) {
  std::string rest;
  bool written = true;
  {
    // The inner scope ends the BlockOutput's life before `rest` is read below.
    json::BlockOutput out(rest);
    out.push_back('[');
    // Once one write fails, the `&&` skips the writes after it, but the separators are still
    // appended; the text is then never hashed.
    written = write_measurement_ledger(m.system.measurements, out).ok();
    out.push_back(',');
    written = written && write_measurement_ledger(m.history.measurements, out).ok();
    out.push_back(',');
    written = written && wire::write_canonical_json(slots, 2, out).ok();
    out.push_back(',');
    out.u64(m.plain.knowledge_reference_step);
    // The flag and the commas on both sides of it are one literal, either ",true," or ",false,".
    out.append(m.plain.knowledge_budget_warned ? ",true," : ",false,");
    out.u64(m.plain.frozen_history_len);
    out.push_back(']');
  }
  if (written) {
    // handle_digest resumes from the hash states kept for the handle list and then hashes `rest`.
    // An empty optional falls through to the full-value path.
    if (std::optional<std::string> digest = m.handle_digest.digest(m.handles, std::string_view(rest)))
      return as_content_digest(std::move(*digest));
  }
  // Builds the whole Json and hashes it. This runs when a write was refused or the kept states
  // gave no digest. `slots` is moved in here, so nothing uses it afterwards.
  return digest_of(runtime_inputs_value(m, runtime_inputs_rest(m, std::move(slots))));
}

// digest_context_state, its refusal included, hashed from where the text differs from the
// previous assembly's on this thread. The generation leads the text and every appended
// message bumps it, so this saves the hashing of an assembly that repeats the last one.
Result<std::string, ContextError> resumed_context_state_digest(const ContextState& state) {
  // Kept per thread, so assemblies on different threads never move each other's resume point.
  thread_local ResumableDigest kept;
  std::string text;
  Status<wire::RecordChainError> written = Ok{};
  {
    json::BlockOutput out(text);
    // The "digest" member is left out of the text because it is the value being computed; depth 1
    // makes the state the top-level value.
    written = wire::declared::write_record_without(state, "digest", 1, out);
  }
  // Wraps the refusal in the same "kernel record rejected: " message the other serialization
  // refusals use.
  if (!written) return Err{ContextError::serialization_failed("kernel record rejected: " + written.error().message)};
  return kept.digest(std::move(text));
}

}  // namespace

json::Json context_entry_ref_to_json(const ContextEntryRef& e) {
  json::Json v = json::Json::object();
  // The entry id and the digest text become JSON strings; the ordinal is written as an unsigned
  // integer.
  v.set("entry_id", e.entry_id);
  v.set("content_digest", e.content_digest.text());
  v.set("source", json::Json(context_entry_source_name(e.source)));
  v.set("ordinal", json::Json::u64(e.ordinal));
  return v;
}

namespace {

ContextEntryRef message_entry(ContextEntrySource source, std::size_t i, ContentDigest digest,
                              const std::optional<std::string>& key) {
  // Written into one buffer of its final size.
  char number[24];
  // to_chars writes the decimal digits of i without a terminator, and the view ends at the
  // returned pointer. 24 bytes hold the 20 digits of the largest 64-bit value.
  const std::string_view index(number, static_cast<std::size_t>(std::to_chars(number, number + sizeof number, i).ptr - number));
  const std::string_view partition = source == ContextEntrySource::Knowledge ? "knowledge" : partition_name(source);
  // Only knowledge entries carry a slot key, and an absent key is written as "unkeyed".
  const std::string_view slot_key =
      source == ContextEntrySource::Knowledge ? (key ? std::string_view(*key) : std::string_view("unkeyed")) : "";
  std::string id;
  // The +3 counts the three colons of a knowledge id such as "knowledge:3:k:" followed by the
  // digest; other ids use two colons, leaving one byte spare.
  id.reserve(partition.size() + index.size() + slot_key.size() + digest.text().size() + 3);
  id.append(partition).append(":").append(index).append(":");
  if (source == ContextEntrySource::Knowledge) id.append(slot_key).append(":");
  id.append(digest.text());
  // The ordinal is the index cast to 32 bits.
  return ContextEntryRef{std::move(id), std::move(digest), source, static_cast<std::uint32_t>(i)};
}

// The entry of a partition's message, its digest taken from the manager's cache.
Result<ContextEntryRef, ContextError> cached_message_entry(const ContextManager& m, CachedPartition p,
                                                           ContextEntrySource source,
                                                           const CowVector<ContextMessage>& messages,
                                                           std::size_t i) {
  // The cache looks up message i of partition p, computing its execution digest with the current
  // handles when it has none.
  TC_TRY_ASSIGN(ContentDigest digest, m.message_cache.execution_digest(p, messages, i, m.handles));
  return message_entry(source, i, std::move(digest), std::nullopt);
}

}  // namespace

Result<ContextEntryRef, ContextError> next_message_entry_id(ContextEntrySource source, std::size_t i,
                                                            const ContextMessage& message,
                                                            const PayloadHandleTable& handles,
                                                            const std::optional<std::string>& key) {
  // Not cached: the digest is computed straight from the message's execution JSON on every call.
  TC_TRY_ASSIGN(ContentDigest digest, digest_of(content_to_execution_json(message, handles)));
  return message_entry(source, i, std::move(digest), key);
}

Result<ContextEntryRef, ContextError> next_signal_entry_id(std::size_t i, const std::string& text) {
  TC_TRY_ASSIGN(ContentDigest digest, digest_of(json::Json(text)));
  // The digest is over the text as a JSON string, so the id reads "signal:{i}:{digest}".
  std::string id = "signal:" + std::to_string(i) + ":" + digest.text();
  return ContextEntryRef{std::move(id), std::move(digest), ContextEntrySource::Signal, static_cast<std::uint32_t>(i)};
}

std::uint32_t context_input_budget(const ContextManager& m) {
  // The reserves sum saturates at the 32-bit maximum. Example: window 100000, reserves 2000 + 8000
  // + 1000 give a budget of 89000; reserves above the window give 0.
  const std::uint32_t reserves =
      saturating_add(saturating_add(m.prompt_overhead_tokens, m.output_reserve_tokens), m.safety_margin_tokens);
  return saturating_sub(m.window_tokens, reserves);
}

std::uint32_t used_context_tokens(const ContextManager& m) {
  const std::string block = render_task_state(m.plain.task_state);
  // An empty task-state block costs nothing and skips the counter call.
  std::uint32_t used = block.empty() ? 0 : m.counter().count(block);
  used = saturating_add(used, m.system.total_tokens);
  used = saturating_add(used, m.knowledge_tokens);
  return saturating_add(used, m.history.total_tokens);
}

std::uint32_t context_pressure_ppm(const ContextManager& m) {
  // A zero limit returns 0 before any division by it.
  if (m.max_context_tokens == 0) return 0;
  // A recorded observed input count takes precedence over the locally computed usage.
  const std::uint32_t numerator =
      m.plain.last_observed_input_tokens ? *m.plain.last_observed_input_tokens : used_context_tokens(m);
  const double ratio = static_cast<double>(numerator) / static_cast<double>(m.max_context_tokens);
  // Example: 150000 of 100000 gives a ratio of 1.5, clamped to 1.0, giving 1000000; 1234 of 100000
  // gives 12340.
  const double ppm = std::round(std::min(1.0, std::max(0.0, ratio)) * 1000000.0);
  return static_cast<std::uint32_t>(ppm);
}

Result<AssembledContext, ContextError> assemble_context_candidate(const ContextManager& m,
                                                                  std::string_view operation_id,
                                                                  std::string_view step_id,
                                                                  std::uint64_t input_sequence,
                                                                  const ContentDigest& policy_digest,
                                                                  AssemblyUse use) {
  // Each partition's cache is trimmed to its current message count before any lookup by index.
  m.message_cache.trim(CachedPartition::System, m.system.messages.size());
  m.message_cache.trim(CachedPartition::Knowledge, m.knowledge.size());
  m.message_cache.trim(CachedPartition::History, m.history.messages.size());
  ContextState state;
  state.schema = std::string(kSchema);
  state.generation = m.plain.state_generation;
  for (std::size_t i = 0; i < m.system.messages.size(); ++i) {
    TC_TRY_ASSIGN(auto e,
                  cached_message_entry(m, CachedPartition::System, ContextEntrySource::System, m.system.messages, i));
    state.system.push_back(std::move(e));
  }
  for (std::size_t i = 0; i < m.knowledge.size(); ++i) {
    const KnowledgeSlot& slot = m.knowledge[i];
    TC_TRY_ASSIGN(ContentDigest digest,
                  m.message_cache.execution_digest(CachedPartition::Knowledge, i, slot.message, m.handles));
    auto e = message_entry(ContextEntrySource::Knowledge, i, std::move(digest), slot.plain.key);
    state.knowledge.push_back(std::move(e));
  }
  for (std::size_t i = 0; i < m.history.messages.size(); ++i) {
    TC_TRY_ASSIGN(auto e,
                  cached_message_entry(m, CachedPartition::History, ContextEntrySource::History, m.history.messages, i));
    state.history.push_back(std::move(e));
  }
  TC_TRY_ASSIGN(ContentDigest task_digest, digest_of(task_state_digest_value(m.plain.task_state)));
  // The task state is always state[0] with ordinal 0, and signal i follows at state[i + 1];
  // volatile_pick below relies on this layout.
  state.state.push_back(
      ContextEntryRef{"state:task_state:" + task_digest.text(), task_digest, ContextEntrySource::State, 0});
  state.task_state = task_digest;
  for (std::size_t i = 0; i < m.plain.signals.size(); ++i) {
    TC_TRY_ASSIGN(auto e, next_signal_entry_id(i, m.plain.signals[i]));
    // Each signal's digest is kept both in `signals` and, with its entry, in `state`.
    state.signals.push_back(e.content_digest);
    state.state.push_back(std::move(e));
  }
  // Hashed only after every entry is in place, since the state text covers them all.
  TC_TRY_ASSIGN(std::string state_digest, resumed_context_state_digest(state));
  state.digest = as_content_digest(std::move(state_digest));

  const std::uint32_t budget = context_input_budget(m);
  // The render is fitted to the budget computed just above.
  RenderResult render = render_context(m, budget, m.counter(), m.recent_turns_kept, m.handles, m.plain.frozen_history_len,
                                       m.collapse_old_assistant_narration);
  const RenderedPrompt& rendered = render.rendered;

  // Turns rendered from the history take their canonical text from the cache.
  auto write_turn = [&](std::size_t k, std::string& out) {
    const auto& source = render.turn_sources[k];
    // A turn with no history source is written from its rendered form.
    if (!source) return write_projection_turn(rendered.turns[k], out);
    // A changed turn is written and stored in the cache under its stamp; an unchanged turn reuses
    // the text the cache already holds.
    if (source->changed) {
      return m.message_cache.append_rendered_projection_turn(CachedPartition::History, m.history.messages,
                                                             source->history_index, rendered.turns[k],
                                                             rendered.turns.stamp(k), out);
    }
    return m.message_cache.append_projection_turn(CachedPartition::History, m.history.messages, source->history_index,
                                                  out);
  };
  // Written for both uses, so a refusal ends any assembly.
  auto projection = rendered_context_projection_json(rendered, write_turn);
  if (!projection) return Err{ContextError::serialization_failed("kernel record rejected: " + projection.error())};
  ContentDigest snapshot;
  // Only a Candidate hashes the projection; a ProviderCall leaves the snapshot
  // default-constructed.
  if (use == AssemblyUse::Candidate) snapshot = as_content_digest(wire::format_sha256_tag(*projection));

  std::optional<CachePrefixBoundary> cache_prefix;
  // The prefix's turns were written above without refusal, so leaving it out changes no outcome.
  if (rendered.frozen_prefix_len && use == AssemblyUse::Candidate) {
    // Clamped so a frozen length above the number of rendered turns never indexes past the turns.
    const std::size_t n = std::min<std::size_t>(*rendered.frozen_prefix_len, rendered.turns.size());
    // The canonical text of [system_stable, system_knowledge, [first n turns]].
    std::string prefix = "[";
    wire::write_canonical_json_string(rendered.system_stable, prefix);
    prefix += ',';
    wire::write_canonical_json_string(rendered.system_knowledge, prefix);
    prefix += ",[";
    for (std::size_t k = 0; k < n; ++k) {
      if (k > 0) prefix += ',';
      // write_turn gives the same turn text as in the projection, so the prefix hashes an initial
      // slice of the projection's turns.
      if (auto written = write_turn(k, prefix); !written) {
        return Err{ContextError::serialization_failed("kernel record rejected: " + written.error())};
      }
    }
    prefix += "]]";
    ContentDigest prefix_digest = as_content_digest(wire::format_sha256_tag(prefix));
    // The boundary stores the turn count as 32 bits.
    cache_prefix = CachePrefixBoundary{std::move(prefix_digest), static_cast<std::uint32_t>(n)};
  }

  // Each slot is positional: [key or null, pinned, evict_at_boundary, pending [digest, tokens] or
  // null, use_count, last_used_step or null, tokens].
  json::Json slots = json::Json::array();
  for (const KnowledgeSlot& slot : m.knowledge) {
    json::Json s = json::Json::array();
    s.push(slot.plain.key ? json::Json(*slot.plain.key) : json::Json(nullptr));
    s.push(json::Json(slot.plain.pinned));
    s.push(json::Json(slot.plain.evict_at_boundary));
    if (slot.pending) {
      // A pending message's digest is computed fresh here, not taken from the cache.
      TC_TRY_ASSIGN(ContentDigest pending_digest,
                    digest_of(content_to_execution_json(slot.pending->message, m.handles)));
      json::Json pending = json::Json::array();
      pending.push(json::Json(pending_digest.text()));
      pending.push(json::Json::u64(slot.pending->tokens));
      s.push(std::move(pending));
    } else {
      s.push(json::Json(nullptr));
    }
    s.push(json::Json::u64(slot.plain.use_count));
    s.push(slot.plain.last_used_step ? json::Json::u64(*slot.plain.last_used_step) : json::Json(nullptr));
    s.push(json::Json::u64(slot.plain.tokens));
    slots.push(std::move(s));
  }
  TC_TRY_ASSIGN(ContentDigest runtime_inputs, runtime_inputs_digest(m, std::move(slots)));

  std::vector<ContextSelection> selections;
  // Reserves one selection for each entry of the four entry lists.
  selections.reserve(state.system.size() + state.knowledge.size() + state.history.size() + state.state.size());
  auto stable = [&](const ContextEntryRef& e, const ContextMessage& msg) {
    // A message with plain text content is included; any other content is omitted with the
    // non-text reason.
    const bool text = std::holds_alternative<std::string>(msg.content);
    selections.push_back(ContextSelection{e.entry_id, text ? ContextSelectionAction::Include : ContextSelectionAction::Omit,
                                          text ? "stable_partition" : "non_text_system_projection"});
  };
  // Entry i pairs with message i because the entries were pushed in message order.
  for (std::size_t i = 0; i < state.system.size(); ++i) stable(state.system[i], m.system.messages[i]);
  for (std::size_t i = 0; i < state.knowledge.size(); ++i) stable(state.knowledge[i], m.knowledge[i].message);
  for (std::size_t i = 0; i < state.history.size(); ++i) {
    // The renderer's selections are indexed by history position, one for each history entry.
    const HistorySelection& h = render.selections[i];
    selections.push_back(ContextSelection{state.history[i].entry_id, h.action, std::string(h.reason)});
  }
  const bool state_turn = rendered.state_turn.has_value();
  auto volatile_pick = [&](const ContextEntryRef& e, bool non_empty) {
    // A volatile entry is included only when it has content and the render produced a state turn.
    const bool include = non_empty && state_turn;
    selections.push_back(ContextSelection{e.entry_id, include ? ContextSelectionAction::Include : ContextSelectionAction::Omit,
                                          include ? "volatile_state_turn" : "empty_state_projection"});
  };
  // The task state counts as non-empty by its rendered block, the same test used_context_tokens
  // applies.
  volatile_pick(state.state[0], !render_task_state(m.plain.task_state).empty());
  for (std::size_t i = 0; i < m.plain.signals.size(); ++i) volatile_pick(state.state[i + 1], !m.plain.signals[i].empty());

  AssembledContext out;
  ContextCandidate& c = out.candidate;
  c.schema = std::string(kSchema);
  c.operation_id = std::string(operation_id);
  c.step_id = std::string(step_id);
  c.input_sequence = input_sequence;
  c.state = std::move(state);
  c.runtime_inputs = std::move(runtime_inputs);
  c.policy_digest = policy_digest;
  c.rendered_snapshot = std::move(snapshot);
  c.selections = std::move(selections);
  c.input_budget_tokens = budget;
  c.projected_tokens = render.projected_tokens;
  // Computed from the manager, not from the render.
  c.pressure_ppm = context_pressure_ppm(m);
  c.cache_prefix = std::move(cache_prefix);
  // The render's parts are moved out only after every use of `rendered` above.
  out.rendered = std::move(render.rendered);
  out.turn_sources = std::move(render.turn_sources);
  out.projection = std::move(*projection);
  return out;
}

}  // namespace tc::context
