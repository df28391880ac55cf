/*
 * Memoises per-message figures for three partitions, kept per position: fingerprints, token
 * estimates, execution digests, projection turns, narration collapse and the rendered twin of a
 * message. Stamped messages reach their entry through stamped_entry, which reuses an entry only
 * while the stamp matches and otherwise starts it afresh. Plain-value messages go through
 * valued_entry, which matches by equality and refuses messages whose floats equality cannot tell
 * apart. Each figure is filled lazily on first request and lives until its entry is replaced,
 * trimmed or cleared. Estimates are also tied to the counter object that produced them, and
 * digests to the handle references their tool results resolved to.
 */
#include "context/message_cache.hpp"

#include <cmath>
#include <variant>

#include "context/execution_json.hpp"
#include "context/formats/digests.hpp"
#include "context/measurement.hpp"
#include "context/renderer.hpp"
#include "util/invariant.hpp"

namespace tc::context {

namespace {

// True when the value holds a float that equality cannot tell from its differently written
// twin (0.0 and -0.0, NaNs).
bool has_ambiguous_float(const json::Json& root) {
  // A depth-first walk with an explicit stack of pointers instead of recursion; each value is
  // visited once.
  std::vector<const json::Json*> todo{&root};
  while (!todo.empty()) {
    const json::Json* v = todo.back();
    todo.pop_back();
    switch (v->type()) {
      case json::Type::F64: {
        const double d = v->as_f64();
        // d == 0.0 holds for both 0.0 and -0.0, so a zero of either sign counts. NaN compares
        // unequal to everything, hence the separate isnan check.
        if (d == 0.0 || std::isnan(d)) return true;
        break;
      }
      case json::Type::Array:
        for (const json::Json& e : v->as_array()) todo.push_back(&e);
        break;
      case json::Type::Object:
        for (const json::Member& m : v->as_object()) todo.push_back(&m.value);
        break;
      default: break;
    }
  }
  return false;
}

}  // namespace

// Only tool-call arguments and the provider options of durable media inside tool results are
// searched; floats elsewhere in the message are not examined.
bool message_has_ambiguous_float(const ContextMessage& message) {
  for (const CoreToolCall& call : message.tool_calls) {
    if (has_ambiguous_float(call.arguments)) return true;
  }
  if (const auto* parts = std::get_if<std::vector<ContentPart>>(&message.content)) {
    for (const ContentPart& part : *parts) {
      const auto* tr = std::get_if<ToolResultPart>(&part);
      if (tr == nullptr || !tr->durable_content) continue;
      for (const DurableContentBlock& block : tr->durable_content->blocks) {
        const DurableMedia* media = durable_media(block);
        if (media != nullptr && media->provider_options && has_ambiguous_float(*media->provider_options)) {
          return true;
        }
      }
    }
  }
  return false;
}

namespace {

bool cacheable(const ContextMessage& message) { return !message_has_ambiguous_float(message); }

Result<ContentDigest, ContextError> digest_message(const ContextMessage& message,
                                                   const PayloadHandleTable& handles) {
  // The execution value is built with the live handle table, so this digest depends on payload
  // residency, unlike message_fingerprint.
  TC_TRY_ASSIGN(std::string text, digest_context_value(content_to_execution_json(message, handles)));
  auto digest = wire::parse_content_digest(std::move(text));
  TC_INVARIANT(digest.ok(), "a computed context digest is a content digest");
  return std::move(digest).value();
}

// True when every tool-result part still resolves to the reference kept for it (what
// resolved_refs would give), read in place; `all_found` tells whether each part has a handle.
template <class Refs>
bool refs_unchanged(const Refs& kept, const ContextMessage& message, const PayloadHandleTable& handles,
                    bool& all_found) {
  // Pairs each tool-result part, in order, with the next kept reference. A part with no kept
  // reference left, or a kept reference left over at the end, means the shape changed. An inline
  // or missing handle must meet an empty kept reference, and an external or paged-out one must
  // match both payload_ref and digest.
  all_found = true;
  const auto* parts = std::get_if<std::vector<ContentPart>>(&message.content);
  // Plain-string content has no tool results, so it is unchanged only if nothing was kept.
  if (parts == nullptr) return kept.empty();
  std::size_t k = 0;
  for (const ContentPart& part : *parts) {
    const auto* tr = std::get_if<ToolResultPart>(&part);
    if (tr == nullptr) continue;
    if (k == kept.size()) return false;
    const auto& ref = kept[k++];
    const std::string* payload_ref = nullptr;
    const std::string* digest = nullptr;
    const PayloadHandle* h = find_handle_by_source(handles, tr->call_id);
    // A missing handle compares like an inline one, so the cached digest can still be reused.
    // Clearing all_found stops the refs-stamp shortcut on later calls.
    if (h == nullptr) all_found = false;
    if (h != nullptr) {
      if (const auto* ext = std::get_if<ExternalPayload>(&h->residency)) {
        payload_ref = &ext->payload_ref;
        digest = &ext->digest;
      } else if (const auto* paged = std::get_if<PagedOutPayload>(&h->residency)) {
        payload_ref = &paged->payload_ref;
        digest = &paged->digest;
      }
    }
    if (payload_ref == nullptr) {
      if (ref) return false;
    } else if (!ref || ref->payload_ref != *payload_ref || ref->digest != *digest) {
      return false;
    }
  }
  return k == kept.size();
}

}  // namespace

// On a matching stamp the entry is returned with all its figures. Otherwise emplace discards every
// figure of the old entry, because they described another message, and growing the vector leaves
// empty slots in any gap.
MessageCache::Entry& MessageCache::stamped_entry(CachedPartition p, std::size_t i, std::uint64_t stamp) {
  TC_INVARIANT(stamp != 0, "a message held in a CowVector carries a stamp");
  auto& entries = partitions_[static_cast<std::size_t>(p)];
  if (i < entries.size() && entries[i] && entries[i]->stamp == stamp) return *entries[i];
  if (i >= entries.size()) entries.resize(i + 1);
  entries[i].emplace();
  entries[i]->stamp = stamp;
  return *entries[i];
}

// Reuse needs an entry built for a plain value (message set) that equals this one; any other entry
// at the position is replaced.
MessageCache::Entry* MessageCache::valued_entry(CachedPartition p, std::size_t i, const ContextMessage& message) {
  auto& entries = partitions_[static_cast<std::size_t>(p)];
  if (i < entries.size() && entries[i] && entries[i]->message && *entries[i]->message == message) return &*entries[i];
  // An uncacheable message also drops the old entry at its position, so a later message cannot hit
  // figures built for this one's equal-comparing twin.
  if (!cacheable(message)) {
    if (i < entries.size()) entries[i].reset();
    return nullptr;
  }
  if (i >= entries.size()) entries.resize(i + 1);
  entries[i].emplace();
  entries[i]->message = message;
  return &*entries[i];
}

// Yields one element per tool-result part, in part order, which is the same walk refs_unchanged
// makes. An inline or missing handle gives nullopt.
std::vector<std::optional<MessageCache::ResolvedRef>> MessageCache::resolved_refs(
    const ContextMessage& message, const PayloadHandleTable& handles) {
  std::vector<std::optional<ResolvedRef>> refs;
  const auto* parts = std::get_if<std::vector<ContentPart>>(&message.content);
  if (parts == nullptr) return refs;
  for (const ContentPart& part : *parts) {
    const auto* tr = std::get_if<ToolResultPart>(&part);
    if (tr == nullptr) continue;
    std::optional<ResolvedRef> ref;
    if (const PayloadHandle* h = find_handle_by_source(handles, tr->call_id)) {
      if (const auto* ext = std::get_if<ExternalPayload>(&h->residency)) {
        ref = ResolvedRef{ext->payload_ref, ext->digest};
      } else if (const auto* paged = std::get_if<PagedOutPayload>(&h->residency)) {
        ref = ResolvedRef{paged->payload_ref, paged->digest};
      }
    }
    refs.push_back(std::move(ref));
  }
  return refs;
}

std::string MessageCache::fingerprint(CachedPartition p, const Messages& messages, std::size_t i) {
  Entry& e = stamped_entry(p, i, messages.stamp(i));
  if (e.fingerprint.empty()) e.fingerprint = message_fingerprint(messages[i]);
  return e.fingerprint;
}

std::uint32_t MessageCache::measured_tokens(CachedPartition p, const MeasuredPartition& partition, std::size_t i,
                                            const TokenCounting& counter) {
  if (i >= partition.messages.size()) return 0;
  const ContextMessage& message = partition.messages[i];
  // Mirrors the free measured_tokens, but the fingerprint and the estimate are memoised per stamp.
  Entry& e = stamped_entry(p, i, partition.messages.stamp(i));
  if (e.fingerprint.empty()) e.fingerprint = message_fingerprint(message);
  if (i < partition.measurements.size() && e.fingerprint == partition.measurements[i].fingerprint) {
    return partition.measurements[i].tokens;
  }
  // The estimate is keyed by the counter's address: a different counter object recomputes it,
  // while the same object reuses it.
  if (e.estimate_counter != &counter) {
    e.estimate = estimate_content_tokens(counter, message);
    e.estimate_counter = &counter;
  }
  return e.estimate;
}

Result<ContentDigest, ContextError> MessageCache::execution_digest_of(Entry* e, const ContextMessage& message,
                                                                      const PayloadHandleTable& handles) {
  // Without an entry (an uncacheable plain value), the digest is recomputed on every call.
  if (e == nullptr) return digest_message(message, handles);
  // While the table's refs stamp is the one seen when every part had its handle, each part
  // still resolves to that handle, as it was: nothing needs looking up.
  if (e->digest && e->digest_refs_found && e->digest_refs_stamp == handles.refs_stamp()) return *e->digest;
  bool all_found = false;
  // Slow path, taken when the refs stamp moved or a handle was missing: each kept reference is
  // compared in place. On success the stamp and the found flag are refreshed, so the next call can
  // take the fast path.
  if (e->digest && refs_unchanged(e->digest_refs, message, handles, all_found)) {
    e->digest_refs_found = all_found;
    e->digest_refs_stamp = handles.refs_stamp();
    return *e->digest;
  }
  TC_TRY_ASSIGN(ContentDigest digest, digest_message(message, handles));
  e->digest = digest;
  // The resolved references are kept beside the digest so that later calls can check them without
  // rebuilding the execution value.
  e->digest_refs = resolved_refs(message, handles);
  // Read back in place for the handles' presence; the references just resolved match.
  const bool resolved = refs_unchanged(e->digest_refs, message, handles, all_found);
  TC_INVARIANT(resolved, "references resolved from a table match that table");
  e->digest_refs_found = all_found;
  e->digest_refs_stamp = handles.refs_stamp();
  return digest;
}

Result<ContentDigest, ContextError> MessageCache::execution_digest(CachedPartition p, const Messages& messages,
                                                                   std::size_t i, const PayloadHandleTable& handles) {
  return execution_digest_of(&stamped_entry(p, i, messages.stamp(i)), messages[i], handles);
}

Result<ContentDigest, ContextError> MessageCache::execution_digest(CachedPartition p, std::size_t i,
                                                                   const ContextMessage& message,
                                                                   const PayloadHandleTable& handles) {
  return execution_digest_of(valued_entry(p, i, message), message, handles);
}

Status<std::string> MessageCache::append_projection_turn(CachedPartition p, const Messages& messages, std::size_t i,
                                                        std::string& out) {
  Entry& e = stamped_entry(p, i, messages.stamp(i));
  // The turn is stored only after write_projection_turn has filled the text; until then, each call
  // tries again.
  if (!e.projection_turn) {
    std::string text;
    TC_TRY(write_projection_turn(messages[i], text));
    e.projection_turn = std::move(text);
  }
  out += *e.projection_turn;
  return Ok{};
}

MessageCache::Entry::Rendered* MessageCache::rendered_entry(CachedPartition p, const Messages& messages,
                                                            std::size_t i, const ContextMessage& rendered) {
  // The twin is told apart by equality, which cannot see the sign of a zero.
  if (!cacheable(rendered)) return nullptr;
  Entry& e = stamped_entry(p, i, messages.stamp(i));
  // A differing twin replaces the old one along with its estimate and turn. Because only
  // message[0] is compared, a rendering equal to a collapsed twin reuses it and keeps its
  // collapsed flag.
  if (!e.rendered || e.rendered->message[0] != rendered) {
    // Assigned a value: clang takes the nested struct for not default-constructible in
    // optional's emplace (its member initializers belong to the enclosing class).
    e.rendered = Entry::Rendered{};
    // The twin is held in a one-element CowVector so it carries its own stamp, which
    // append_rendered_projection_turn compares.
    e.rendered->message.push_back(rendered);
  }
  return &*e.rendered;
}

bool MessageCache::narration_collapses(CachedPartition p, const Messages& messages, std::size_t i) {
  Entry& e = stamped_entry(p, i, messages.stamp(i));
  // Computed once per stamp and reused for as long as the message keeps that stamp.
  if (!e.narration_collapses) e.narration_collapses = context::narration_collapses(messages[i]);
  return *e.narration_collapses;
}

const MessageCache::Messages& MessageCache::collapsed_narration(CachedPartition p, const Messages& messages,
                                                                std::size_t i) {
  Entry& e = stamped_entry(p, i, messages.stamp(i));
  // The twin is rebuilt unless it came from collapse. Collapsed and rendered twins share one slot,
  // so each replaces the other.
  if (!e.rendered || !e.rendered->collapsed) {
    e.rendered = Entry::Rendered{};
    e.rendered->message.push_back(collapse_narration(messages[i]));
    e.rendered->collapsed = true;
  }
  return e.rendered->message;
}

std::uint32_t MessageCache::collapsed_estimate(CachedPartition p, const Messages& messages, std::size_t i,
                                               const TokenCounting& counter) {
  // Called only so that the collapsed twin exists. The entry is fetched again afterwards, and
  // stamped_entry returns it unchanged because the stamp is the same.
  collapsed_narration(p, messages, i);
  Entry::Rendered& r = *stamped_entry(p, i, messages.stamp(i)).rendered;
  if (r.estimate_counter != &counter) {
    r.estimate = estimate_content_tokens(counter, r.message[0]);
    r.estimate_counter = &counter;
  }
  return r.estimate;
}

std::uint32_t MessageCache::rendered_estimate(CachedPartition p, const Messages& messages, std::size_t i,
                                              const ContextMessage& rendered, const TokenCounting& counter) {
  Entry::Rendered* r = rendered_entry(p, messages, i, rendered);
  // An uncacheable rendering is estimated afresh on every call.
  if (r == nullptr) return estimate_content_tokens(counter, rendered);
  if (r->estimate_counter != &counter) {
    r->estimate = estimate_content_tokens(counter, rendered);
    r->estimate_counter = &counter;
  }
  return r->estimate;
}

Status<std::string> MessageCache::append_rendered_projection_turn(CachedPartition p, const Messages& messages,
                                                                 std::size_t i, const ContextMessage& rendered,
                                                                 std::uint64_t rendered_stamp, std::string& out) {
  Entry& e = stamped_entry(p, i, messages.stamp(i));
  // The kept twin itself: no comparison needed (and none possible for an ambiguous float).
  const bool same_element = e.rendered && e.rendered->message.stamp(0) == rendered_stamp;
  // Otherwise the rendering is matched by equality, which may replace the kept twin.
  Entry::Rendered* r = same_element ? &*e.rendered : rendered_entry(p, messages, i, rendered);
  // No twin can be kept, so the turn is written straight to the output and nothing is stored.
  if (r == nullptr) return write_projection_turn(rendered, out);
  if (!r->projection_turn) {
    std::string text;
    TC_TRY(write_projection_turn(rendered, text));
    r->projection_turn = std::move(text);
  }
  out += *r->projection_turn;
  return Ok{};
}

// Only shrinks; a larger size leaves the entries as they are.
void MessageCache::trim(CachedPartition p, std::size_t size) {
  auto& entries = partitions_[static_cast<std::size_t>(p)];
  if (entries.size() > size) entries.resize(size);
}

void MessageCache::clear() {
  for (auto& entries : partitions_) entries.clear();
}

}  // namespace tc::context
