#include "runtime/kernel/wire/transaction/entry_log.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "util/invariant.hpp"

namespace tc::runtime {

namespace {

// Keys and texts are packed into blocks of this size; a larger entry gets a block of its own.
constexpr std::size_t kBlockBytes = 64 * 1024;

std::size_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }

const std::string& entry_key(const state::ResolvedEffectState& entry) { return entry.effect_id.text(); }
const std::string& entry_key(const state::LaunchTokenState& entry) { return entry.launch_token.text(); }
const std::string& entry_key(const state::AcceptedInputState& entry) { return entry.input_id.text(); }

}  // namespace

std::string_view EntryTextLog::key_of(const Slot& slot) const {
  return std::string_view(blocks_[slot.block]).substr(slot.at, slot.key_size);
}

std::string_view EntryTextLog::text_of(const Slot& slot) const {
  return std::string_view(blocks_[slot.block]).substr(slot.at + slot.key_size, slot.text_size);
}

EntryTextLog::Slot EntryTextLog::store(std::string_view key, std::string_view text) {
  const std::size_t need = key.size() + text.size();
  TC_INVARIANT(need <= std::numeric_limits<std::uint32_t>::max() && blocks_.size() < std::numeric_limits<std::uint32_t>::max(),
               "a journal view entry fits its slot");
  if (blocks_.empty() || blocks_.back().size() + need > std::max(blocks_.back().capacity(), kBlockBytes)) {
    blocks_.emplace_back();
    blocks_.back().reserve(std::max(need, kBlockBytes));
  }
  std::string& block = blocks_.back();
  Slot slot{static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(block.size()),
            static_cast<std::uint32_t>(key.size()), static_cast<std::uint32_t>(text.size())};
  block.append(key);
  block.append(text);
  return slot;
}

std::size_t EntryTextLog::position(std::string_view key) const {
  const std::size_t mask = table_.size() - 1;
  for (std::size_t at = hash_key(key) & mask;; at = (at + 1) & mask) {
    const std::uint32_t held = table_[at];
    if (held == 0 || key_of(slots_[held - 1]) == key) return at;
  }
}

void EntryTextLog::grow_table() {
  std::vector<std::uint32_t> old = std::exchange(table_, std::vector<std::uint32_t>(std::max<std::size_t>(16, table_.size() * 2)));
  for (std::uint32_t held : old) {
    if (held != 0) table_[position(key_of(slots_[held - 1]))] = held;
  }
}

void EntryTextLog::insert_or_assign(std::string_view key, std::string_view text) {
  if (table_.empty()) grow_table();
  const std::size_t at = position(key);
  text_bytes_ += text.size();
  if (table_[at] != 0) {
    // The key keeps its place in both indexes; its old bytes stay unused in their block.
    Slot& slot = slots_[table_[at] - 1];
    text_bytes_ -= slot.text_size;
    slot = store(key, text);
    return;
  }
  TC_INVARIANT(slots_.size() < std::numeric_limits<std::uint32_t>::max() - 1, "a journal view list fits its index");
  slots_.push_back(store(key, text));
  table_[at] = static_cast<std::uint32_t>(slots_.size());
  // At most half full, so that a probe stays short.
  if (slots_.size() * 2 > table_.size()) grow_table();
}

std::optional<std::string_view> EntryTextLog::find(std::string_view key) const {
  const std::uint32_t at = held(key);
  if (at == 0) return std::nullopt;
  return text_of(slots_[at - 1]);
}

const std::vector<std::uint32_t>& EntryTextLog::key_order() const {
  const std::size_t ordered = order_.size();
  if (ordered == slots_.size()) return order_;
  for (std::size_t i = ordered; i < slots_.size(); ++i) order_.push_back(static_cast<std::uint32_t>(i));
  const auto by_key = [this](std::uint32_t a, std::uint32_t b) { return key_of(slots_[a]) < key_of(slots_[b]); };
  const auto middle = order_.begin() + static_cast<std::ptrdiff_t>(ordered);
  std::sort(middle, order_.end(), by_key);
  std::inplace_merge(order_.begin(), middle, order_.end(), by_key);
  return order_;
}

template <class T>
void KeyedEntries<T>::insert_or_assign(const T& entry) {
  std::string text;
  const bool written = wire::write_canonical_json(json::to_value(entry), 0, text).ok();
  TC_INVARIANT(written, "a journal view entry holds only strings, which always have a canonical form");
  log_.insert_or_assign(entry_key(entry), text);
}

template <class T>
std::optional<T> KeyedEntries<T>::find(std::string_view key) const {
  const std::optional<std::string_view> text = log_.find(key);
  if (!text) return std::nullopt;
  auto entry = json::read_text<T>(*text);
  TC_INVARIANT(entry.ok(), "a journal view entry reads back from its canonical text");
  return std::move(entry).value();
}

template <class T>
T KeyedEntries<T>::at(std::string_view key) const {
  std::optional<T> entry = find(key);
  TC_INVARIANT(entry.has_value(), "the journal view holds the entry asked for");
  return std::move(*entry);
}

template <class T>
std::vector<T> KeyedEntries<T>::in_key_order() const {
  std::vector<T> out;
  out.reserve(log_.size());
  log_.for_each_in_key_order([&](std::string_view text) {
    auto entry = json::read_text<T>(text);
    TC_INVARIANT(entry.ok(), "a journal view entry reads back from its canonical text");
    out.push_back(std::move(entry).value());
  });
  return out;
}

template <class T>
void KeyedEntries<T>::write_list(std::string& out) const {
  out.push_back('[');
  bool first = true;
  log_.for_each_in_key_order([&](std::string_view text) {
    if (!first) out.push_back(',');
    first = false;
    out.append(text);
  });
  out.push_back(']');
}

template class KeyedEntries<state::ResolvedEffectState>;
template class KeyedEntries<state::LaunchTokenState>;
template class KeyedEntries<state::AcceptedInputState>;

}  // namespace tc::runtime
