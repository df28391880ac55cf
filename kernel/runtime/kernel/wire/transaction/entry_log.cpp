#include "runtime/kernel/wire/transaction/entry_log.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "util/invariant.hpp"

namespace tc::runtime {

namespace {

// Keys are packed into blocks of this size.
constexpr std::size_t kBlockBytes = 64 * 1024;

std::size_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }

const std::string& entry_key(const state::ResolvedEffectState& entry) { return entry.effect_id.text(); }
const std::string& entry_key(const state::LaunchTokenState& entry) { return entry.launch_token.text(); }
const std::string& entry_key(const state::AcceptedInputState& entry) { return entry.input_id.text(); }

}  // namespace

std::string_view EntryTextLog::key_of(const Slot& slot) const {
  return std::string_view(key_blocks_[slot.key_block]).substr(slot.key_at, slot.key_size);
}

std::string_view EntryTextLog::text_of(const Slot& slot) const {
  return std::string_view(slot.listed ? sorted_ : arrivals_).substr(slot.text_at, slot.text_size);
}

std::pair<std::uint32_t, std::uint32_t> EntryTextLog::store_key(std::string_view key) {
  TC_INVARIANT(key.size() <= kBlockBytes && key_blocks_.size() < std::numeric_limits<std::uint32_t>::max(),
               "a journal view key fits a block");
  if (key_blocks_.empty() || key_blocks_.back().size() + key.size() > std::max(key_blocks_.back().capacity(), kBlockBytes)) {
    key_blocks_.emplace_back();
    key_blocks_.back().reserve(kBlockBytes);
  }
  std::string& block = key_blocks_.back();
  const auto at = static_cast<std::uint32_t>(block.size());
  block.append(key);
  return {static_cast<std::uint32_t>(key_blocks_.size() - 1), at};
}

std::size_t EntryTextLog::position(std::string_view key) const {
  const std::size_t mask = table_.size() - 1;
  for (std::size_t at = hash_key(key) & mask;; at = (at + 1) & mask) {
    const std::uint32_t held = table_[at];
    if (held == 0 || key_of(slots_[held - 1]) == key) return at;
  }
}

void EntryTextLog::grow_table() {
  std::vector<std::uint32_t> old =
      std::exchange(table_, std::vector<std::uint32_t>(std::max<std::size_t>(16, table_.size() * 2)));
  for (std::uint32_t held : old) {
    if (held != 0) table_[position(key_of(slots_[held - 1]))] = held;
  }
}

void EntryTextLog::insert_or_assign(std::string_view key, std::string_view text) {
  TC_INVARIANT(text.size() <= std::numeric_limits<std::uint32_t>::max(), "a journal view entry fits its slot");
  if (table_.empty()) grow_table();
  const std::size_t at = position(key);
  text_bytes_ += text.size();
  if (table_[at] != 0) {
    // The key keeps its place in both indexes; the new text waits with the arrivals.
    Slot& slot = slots_[table_[at] - 1];
    text_bytes_ -= slot.text_size;
    if (slot.listed) replaced_listed_ = true;
    slot.listed = false;
    slot.text_at = arrivals_.size();
    slot.text_size = static_cast<std::uint32_t>(text.size());
    arrivals_.append(text);
    return;
  }
  TC_INVARIANT(slots_.size() < std::numeric_limits<std::uint32_t>::max() - 1, "a journal view list fits its index");
  const auto [block, key_at] = store_key(key);
  slots_.push_back(Slot{block, key_at, static_cast<std::uint32_t>(key.size()), static_cast<std::uint32_t>(text.size()),
                        arrivals_.size(), false});
  arrivals_.append(text);
  table_[at] = static_cast<std::uint32_t>(slots_.size());
  // At most half full, so that a probe stays short.
  if (slots_.size() * 2 > table_.size()) grow_table();
}

std::optional<std::string_view> EntryTextLog::find(std::string_view key) const {
  const std::uint32_t at = held(key);
  if (at == 0) return std::nullopt;
  return text_of(slots_[at - 1]);
}

void EntryTextLog::rewrite_sorted(const std::vector<std::uint32_t>& order) const {
  std::string sorted;
  sorted.reserve(text_bytes_ + order.size());
  for (std::uint32_t i : order) {
    const std::string_view text = text_of(slots_[i]);
    slots_[i].text_at = sorted.size();
    sorted.append(text);
    sorted.push_back(',');
  }
  for (std::uint32_t i : order) slots_[i].listed = true;
  sorted_ = std::move(sorted);
}

void EntryTextLog::merge_arrivals() const {
  const std::size_t listed = order_.size();
  if (listed == slots_.size() && !replaced_listed_) return;
  const auto by_key = [this](std::uint32_t a, std::uint32_t b) { return key_of(slots_[a]) < key_of(slots_[b]); };
  std::vector<std::uint32_t> arrived;
  arrived.reserve(slots_.size() - listed);
  for (std::size_t i = listed; i < slots_.size(); ++i) arrived.push_back(static_cast<std::uint32_t>(i));
  std::sort(arrived.begin(), arrived.end(), by_key);

  if (replaced_listed_) {
    // A listed entry's text changed in place: rewrite the whole text (never on the usual path).
    std::vector<std::uint32_t> order(listed + arrived.size());
    std::merge(order_.begin(), order_.end(), arrived.begin(), arrived.end(), order.begin(), by_key);
    rewrite_sorted(order);
    order_ = std::move(order);
  } else {
    // From the back: each run of listed entries after an arrival's place moves right by the
    // texts of the arrivals before it, once, and the arrival's text goes in the gap.
    std::size_t grow = 0;
    for (std::uint32_t i : arrived) grow += slots_[i].text_size + 1;
    std::size_t source_end = sorted_.size();
    std::size_t target_end = source_end + grow;
    sorted_.resize(target_end);
    char* text = sorted_.data();
    std::size_t run_end = listed;  // order_ positions [place, run_end) move next
    for (std::size_t k = arrived.size(); k-- > 0;) {
      Slot& arrival = slots_[arrived[k]];
      const std::size_t place = static_cast<std::size_t>(
          std::lower_bound(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(run_end), arrived[k], by_key) -
          order_.begin());
      const std::size_t run_start = place < run_end ? slots_[order_[place]].text_at : source_end;
      const std::size_t run_bytes = source_end - run_start;
      const std::size_t shift = target_end - source_end;
      if (run_bytes > 0) std::memmove(text + run_start + shift, text + run_start, run_bytes);
      for (std::size_t p = place; p < run_end; ++p) slots_[order_[p]].text_at += shift;
      target_end -= run_bytes + arrival.text_size + 1;
      std::memcpy(text + target_end, arrivals_.data() + arrival.text_at, arrival.text_size);
      text[target_end + arrival.text_size] = ',';
      arrival.text_at = target_end;
      arrival.listed = true;
      source_end = run_start;
      run_end = place;
    }
    TC_INVARIANT(target_end == source_end, "the arrivals fill exactly the room made for them");
    const auto middle = static_cast<std::ptrdiff_t>(listed);
    order_.insert(order_.end(), arrived.begin(), arrived.end());
    std::inplace_merge(order_.begin(), order_.begin() + middle, order_.end(), by_key);
  }
  arrivals_.clear();
  replaced_listed_ = false;
}

void EntryTextLog::append_in_key_order(std::string& out) const {
  merge_arrivals();
  if (!sorted_.empty()) out.append(sorted_, 0, sorted_.size() - 1);  // without the last comma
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
  log_.append_in_key_order(out);
  out.push_back(']');
}

template class KeyedEntries<state::ResolvedEffectState>;
template class KeyedEntries<state::LaunchTokenState>;
template class KeyedEntries<state::AcceptedInputState>;

}  // namespace tc::runtime
