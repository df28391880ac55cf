// Per-message figures kept beside the manager's partitions so that repeated assemblies of an
// unchanged context do not serialise and hash every message again: the message fingerprint,
// the token estimate, the content digest of the execution value and the canonical text of
// the message as a turn of the rendered projection.
//
// The system and history partitions hold their messages in a CowVector, whose elements carry
// a stamp that is new whenever a message is made or handed out for change. An entry of those
// partitions keeps the stamp of the message it describes and is used only while the message
// at its position still carries it: a hit costs one comparison of two integers, however long
// the message. Knowledge slots are plain values that callers change directly, so an entry of
// that partition keeps a copy of its message and is used only while the slot's message still
// equals the copy; equality of JSON values treats 0.0 and -0.0 (and any two NaNs) as equal
// although their texts differ, so such a message holding a zero or NaN float is never cached.
// The content digest is also tied to the handle references its tool results resolved to,
// looked up again only when the handle table's refs stamp moved on (see partitions.hpp).
//
// The cache is a memo of pure functions: clearing it, or copying a manager with it, changes
// no result. A copy starts empty (the restore point copies the manager before every input,
// and the copy is only ever swapped back after a refusal). It is not synchronised; the
// context engine runs on one thread.
//
// A message the rendering shows changed (narration collapsed, a result previewed) has its
// estimate and its projection turn kept too, beside the message it was rendered from, for
// as long as the rendering gives an equal message again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context/formats/context_error.hpp"
#include "context/formats/digest.hpp"
#include "context/partitions.hpp"
#include "context/token_counter.hpp"
#include "util/cow_vector.hpp"
#include "util/result.hpp"

namespace tc::context {

// True when the message holds a float that equality cannot tell from its differently
// written twin (0.0 and -0.0, NaNs): equal messages may then have different texts.
bool message_has_ambiguous_float(const ContextMessage& message);

enum class CachedPartition : std::uint8_t { System = 0, Knowledge = 1, History = 2 };

class MessageCache {
 public:
  MessageCache() = default;
  MessageCache(const MessageCache&) {}
  MessageCache& operator=(const MessageCache&) {
    clear();
    return *this;
  }
  MessageCache(MessageCache&&) noexcept = default;
  MessageCache& operator=(MessageCache&&) noexcept = default;
  ~MessageCache() = default;

  using Messages = CowVector<ContextMessage>;

  // message_fingerprint of the message at position `i`.
  std::string fingerprint(CachedPartition p, const Messages& messages, std::size_t i);

  // measured_tokens of the partition at `i`: the current measurement's count, else the
  // estimate, else 0 past the end.
  std::uint32_t measured_tokens(CachedPartition p, const MeasuredPartition& partition, std::size_t i,
                                const TokenCounting& counter);

  // The content digest of the execution value of the message at `i`, built with `handles`.
  Result<ContentDigest, ContextError> execution_digest(CachedPartition p, const Messages& messages, std::size_t i,
                                                       const PayloadHandleTable& handles);
  // The same for a message held as a plain value (a knowledge slot's), told apart by equality.
  Result<ContentDigest, ContextError> execution_digest(CachedPartition p, std::size_t i, const ContextMessage& message,
                                                       const PayloadHandleTable& handles);

  // Appends the canonical text of the projection of the message at `i` as a turn of the
  // rendered projection (write_projection_turn of renderer.hpp).
  Status<std::string> append_projection_turn(CachedPartition p, const Messages& messages, std::size_t i,
                                             std::string& out);

  // The estimate of `rendered`, the message at `i` as the rendering changed it.
  std::uint32_t rendered_estimate(CachedPartition p, const Messages& messages, std::size_t i,
                                  const ContextMessage& rendered, const TokenCounting& counter);
  // Appends the projection turn of `rendered`, the message at `i` as the rendering changed it;
  // `rendered_stamp` is the stamp of the element holding it (the kept twin itself when equal).
  Status<std::string> append_rendered_projection_turn(CachedPartition p, const Messages& messages, std::size_t i,
                                                      const ContextMessage& rendered, std::uint64_t rendered_stamp,
                                                      std::string& out);

  // Whether the narration of the message at `i` is long enough to collapse (narration_collapses
  // of renderer.hpp), and the message collapsed (collapse_narration), held as the one element
  // of a vector: made once per message, so every prompt shares it and its stamp names it.
  bool narration_collapses(CachedPartition p, const Messages& messages, std::size_t i);
  const Messages& collapsed_narration(CachedPartition p, const Messages& messages, std::size_t i);
  // The estimate of that collapsed message.
  std::uint32_t collapsed_estimate(CachedPartition p, const Messages& messages, std::size_t i,
                                   const TokenCounting& counter);

  // Drops the entries of positions at or past `size` (the partition's current length).
  void trim(CachedPartition p, std::size_t size);
  void clear();

 private:
  // The payload reference a tool-result part resolved to; absent for the inline form.
  struct ResolvedRef {
    std::string payload_ref;
    std::string digest;
    friend bool operator==(const ResolvedRef&, const ResolvedRef&) = default;
  };
  struct Entry {
    std::uint64_t stamp = 0;                // of the message described; 0 for a plain value
    std::optional<ContextMessage> message;  // the plain value described, when not stamped
    std::string fingerprint;                // empty until computed
    const TokenCounting* estimate_counter = nullptr;
    std::uint32_t estimate = 0;
    std::optional<ContentDigest> digest;
    std::vector<std::optional<ResolvedRef>> digest_refs;  // one per tool-result part
    bool digest_refs_found = false;      // every tool-result part had a handle
    std::uint64_t digest_refs_stamp = 0;  // the handle table's refs stamp they were read at
    std::optional<std::string> projection_turn;
    std::optional<bool> narration_collapses;
    // The message as the rendering last changed it (one element), with its figures.
    struct Rendered {
      Messages message;
      bool collapsed = false;  // the narration collapse of the message described
      const TokenCounting* estimate_counter = nullptr;
      std::uint32_t estimate = 0;
      std::optional<std::string> projection_turn;
    };
    std::optional<Rendered> rendered;
  };
  // The rendered twin of the entry at `i` for `rendered`, fresh when it differs; nullptr
  // when the rendered message cannot be told apart by equality.
  Entry::Rendered* rendered_entry(CachedPartition p, const Messages& messages, std::size_t i,
                                  const ContextMessage& rendered);

  // The entry of position `i` when it describes the message carrying `stamp`, else a fresh
  // one for it.
  Entry& stamped_entry(CachedPartition p, std::size_t i, std::uint64_t stamp);
  // The entry of position `i` when it describes a message equal to `message`, else a fresh
  // one for it; nullptr when the message cannot be told apart by equality.
  Entry* valued_entry(CachedPartition p, std::size_t i, const ContextMessage& message);
  Result<ContentDigest, ContextError> execution_digest_of(Entry* e, const ContextMessage& message,
                                                          const PayloadHandleTable& handles);
  static std::vector<std::optional<ResolvedRef>> resolved_refs(const ContextMessage& message,
                                                               const PayloadHandleTable& handles);

  std::vector<std::optional<Entry>> partitions_[3];
};

}  // namespace tc::context
