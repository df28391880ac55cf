// The journal view's lists that grow with every input (accepted inputs, resolved effects,
// launch tokens): each entry is kept only as its canonical JSON text, the bytes a checkpoint
// writes for it. Looking a key up is hashed. The texts are kept as one text in ascending
// order of their keys' bytes, each followed by a comma, which a checkpoint copies whole; the
// entries that arrived since the last listing wait beside it and are merged into it, in
// place, when a listing asks. So an entry costs no allocation of its own, and a checkpoint
// copies one text instead of building, sorting and writing every entry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/kernel/wire/state/transition.hpp"

namespace tc::transaction {

// Texts under distinct keys, with a hashed index and an order by key bytes. An entry may
// also carry a digest beside its text, kept as its 32 bytes.
class EntryTextLog {
 public:
  // Adds the text under `key`, or replaces the text of the entry already there.
  void insert_or_assign(std::string_view key, std::string_view text);
  bool contains(std::string_view key) const { return held(key) != 0; }
  // The text under `key`, if any; valid until the next change or listing.
  std::optional<std::string_view> find(std::string_view key) const;
  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  // The bytes of all texts held (not counting the keys).
  std::size_t text_bytes() const { return text_bytes_; }
  // Calls `f(text)` for every entry in ascending order of its key's bytes.
  template <class F>
  void for_each_in_key_order(F&& f) const {
    merge_arrivals();
    for (std::uint32_t i : order_) f(text_of(slots_[i]));
  }
  // Appends the texts in ascending order of their keys' bytes, separated by commas.
  void append_in_key_order(std::string& out) const;

  // Keeps `digest` (a digest's text) beside the entry under `key`, replacing the one kept;
  // false, keeping nothing, when no entry has that key.
  bool attach_digest(std::string_view key, std::string_view digest);
  // The digest's text kept beside the entry under `key`, if any.
  std::optional<std::string> attached_digest(std::string_view key) const;
  // The number of entries with a digest beside them.
  std::size_t attached_digests() const { return attached_; }

 private:
  // 16 bytes an entry. The key is not stored apart when its bytes stand in the entry's own
  // text (as an entry's key does in its canonical text): the slot then gives where.
  struct Slot {
    std::uint64_t text_at = 0;  // in sorted_ once listed, else in arrivals_
    std::uint32_t text_size = 0;
    std::uint16_t key_at = 0;  // in the text, or kKeyApart: in keys_apart_
    std::uint16_t key_size = 0;
  };
  static constexpr std::uint16_t kKeyApart = 0xFFFF;
  static constexpr std::uint64_t kListed = std::uint64_t{1} << 63;  // flag in text_at
  std::string_view key_of(std::uint32_t index) const;
  std::string_view text_of(const Slot& slot) const;
  static bool listed(const Slot& slot) { return (slot.text_at & kListed) != 0; }
  // Points the slot's key at its bytes in `text`, or keeps the key apart.
  void place_key(std::uint32_t index, std::string_view key, std::string_view text);
  // The table position holding `key`, or the empty one where it would go; the table must
  // have room.
  std::size_t position(std::string_view key) const;
  // The slot index + 1 under `key`, or 0.
  std::uint32_t held(std::string_view key) const { return table_.empty() ? 0 : table_[position(key)]; }
  void grow_table();
  // Moves every arrival's text into sorted_, at its place by key.
  void merge_arrivals() const;
  // Rewrites sorted_ from the slots in `order`, wherever their texts are.
  void rewrite_sorted(const std::vector<std::uint32_t>& order) const;

  mutable std::vector<Slot> slots_;   // in arrival order; a listing moves their texts
  std::vector<std::uint32_t> table_;  // slot index + 1, 0 where empty; none before the first entry
  // The keys found in no text of theirs, by slot index (never for the view's typed lists).
  std::unordered_map<std::uint32_t, std::string> keys_apart_;
  // The listed entries: their slot indices in ascending key order, and their texts in that
  // order, each followed by a comma. sorted_ grows by an eighth, not by doubling.
  mutable std::vector<std::uint32_t> order_;
  mutable std::string sorted_;
  // The texts of the entries not listed yet (slots from order_.size() on), and of listed
  // entries replaced since (which make the next listing rewrite sorted_ whole).
  mutable std::string arrivals_;
  mutable bool replaced_listed_ = false;
  std::size_t text_bytes_ = 0;
  // The attached digests, for the slots from digest_base_ on: the 32 bytes of a computed
  // digest's text ("sha256:" and 64 lower-case hex digits), or, for a text of another form,
  // a mark and the text in digest_texts_.
  enum class Attached : std::uint8_t { None, Bytes, Text };
  std::uint32_t digest_base_ = 0;
  std::vector<Attached> attached_kind_;
  std::vector<std::array<std::uint8_t, 32>> attached_bytes_;
  std::unordered_map<std::uint32_t, std::string> digest_texts_;
  std::size_t attached_ = 0;
};

// A typed list over an EntryTextLog: T is written to its canonical text on the way in and
// read back from it on the rare lookups that need its members.
template <class T>
class KeyedEntries {
 public:
  // Adds `entry` under its key, replacing an entry with the same key.
  void insert_or_assign(const T& entry);
  bool contains(std::string_view key) const { return log_.contains(key); }
  std::optional<T> find(std::string_view key) const;
  // The entry under `key`, which must be present.
  T at(std::string_view key) const;
  std::size_t size() const { return log_.size(); }
  bool empty() const { return log_.empty(); }
  // The bytes write_list appends, less the brackets and commas.
  std::size_t text_bytes() const { return log_.text_bytes(); }
  // Every entry, ascending by key bytes.
  std::vector<T> in_key_order() const;
  // Appends the list's canonical text "[entry,...]", ascending by key bytes: the bytes the
  // canonical writer gives for the list in_key_order() returns.
  void write_list(std::string& out) const;
  // A digest kept beside an entry (see EntryTextLog::attach_digest).
  bool attach_digest(std::string_view key, std::string_view digest) { return log_.attach_digest(key, digest); }
  std::optional<std::string> attached_digest(std::string_view key) const { return log_.attached_digest(key); }
  std::size_t attached_digests() const { return log_.attached_digests(); }

 private:
  friend void insert_accepted_input(KeyedEntries<state::AcceptedInputState>& list, const wire::InputId& input_id,
                                    std::uint64_t step_seq, const wire::Digest& record_digest);
  EntryTextLog log_;
};

// The same as list.insert_or_assign(AcceptedInputState{input_id, step_seq, record_digest}),
// the entry's text written from these members without building the entry (every commit
// adds one).
void insert_accepted_input(KeyedEntries<state::AcceptedInputState>& list, const wire::InputId& input_id,
                           std::uint64_t step_seq, const wire::Digest& record_digest);

extern template class KeyedEntries<state::ResolvedEffectState>;
extern template class KeyedEntries<state::LaunchTokenState>;
extern template class KeyedEntries<state::AcceptedInputState>;

}  // namespace tc::transaction
