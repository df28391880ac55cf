// The journal view's lists that grow with every input (accepted inputs, resolved effects,
// launch tokens): each entry is kept only as its canonical JSON text, the bytes a checkpoint
// writes for it, packed into large shared blocks. Looking a key up is hashed; the order by
// key bytes a checkpoint lists them in is kept as an index that only the entries added
// since the last listing are sorted and merged into. So an entry costs no allocation of its
// own and a checkpoint copies texts instead of building, sorting and writing every entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/kernel/wire/state/transition.hpp"

namespace tc::runtime {

// Texts under distinct keys, in arrival order, with a hashed index and an index by key.
class EntryTextLog {
 public:
  // Adds the text under `key`, or replaces the text of the entry already there.
  void insert_or_assign(std::string_view key, std::string_view text);
  bool contains(std::string_view key) const { return held(key) != 0; }
  // The text under `key`, if any; valid until the next change.
  std::optional<std::string_view> find(std::string_view key) const;
  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  // The bytes of all texts held (not counting the keys).
  std::size_t text_bytes() const { return text_bytes_; }
  // Calls `f(text)` for every entry in ascending order of its key's bytes.
  template <class F>
  void for_each_in_key_order(F&& f) const {
    for (std::uint32_t i : key_order()) f(text_of(slots_[i]));
  }

 private:
  struct Slot {
    std::uint32_t block = 0;
    std::uint32_t at = 0;  // the key's first byte; the text follows it
    std::uint32_t key_size = 0;
    std::uint32_t text_size = 0;
  };
  std::string_view key_of(const Slot& slot) const;
  std::string_view text_of(const Slot& slot) const;
  Slot store(std::string_view key, std::string_view text);
  // The table position holding `key`, or the empty one where it would go; the table must
  // have room.
  std::size_t position(std::string_view key) const;
  // The slot index + 1 under `key`, or 0.
  std::uint32_t held(std::string_view key) const { return table_.empty() ? 0 : table_[position(key)]; }
  void grow_table();
  const std::vector<std::uint32_t>& key_order() const;

  std::vector<std::string> blocks_;  // keys and texts, back to back
  std::vector<Slot> slots_;          // in arrival order
  std::vector<std::uint32_t> table_;  // slot index + 1, 0 where empty; none before the first entry
  // Slot indices in ascending key order, covering the first order_.size() slots; the rest
  // are merged in when a listing asks for the order.
  mutable std::vector<std::uint32_t> order_;
  std::size_t text_bytes_ = 0;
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

 private:
  EntryTextLog log_;
};

extern template class KeyedEntries<state::ResolvedEffectState>;
extern template class KeyedEntries<state::LaunchTokenState>;
extern template class KeyedEntries<state::AcceptedInputState>;

}  // namespace tc::runtime
