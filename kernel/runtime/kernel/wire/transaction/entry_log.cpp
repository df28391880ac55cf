/*
 * Implements the journal view's keyed text lists. EntryTextLog appends every new or replaced text
 * to one arrivals buffer and indexes slots through an open-addressed table of slot index plus one.
 * Each key is read from inside its own text where the bytes appear there. A listing merges the
 * arrivals, in place, into one text in key order, and lookups then read from that text. Digests
 * attached to entries sit in arrays that start at the first slot given one. KeyedEntries writes
 * each typed entry to canonical JSON through a thread-local buffer and parses it back on lookup;
 * insert_accepted_input writes an accepted input's text directly.
 */
#include "runtime/kernel/wire/transaction/entry_log.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

#include "json/writer.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/declared_canonical.hpp"
#include "util/invariant.hpp"

namespace tc::transaction {

namespace {

std::size_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }

// The key each typed entry is stored under; place_key looks for these bytes inside the entry's
// text.
const std::string& entry_key(const state::ResolvedEffectState& entry) { return entry.effect_id.text(); }
const std::string& entry_key(const state::LaunchTokenState& entry) { return entry.launch_token.text(); }
const std::string& entry_key(const state::AcceptedInputState& entry) { return entry.input_id.text(); }

// Room for `needed` elements, growing by an eighth (vector::reserve allocates what it is
// asked for), so that a long list does not carry up to its own size again as spare room.
template <class V>
void reserve_for(V& v, std::size_t needed) {
  // Example: needed 1000 with capacity 900 reserves 1000 + 125 + 64 = 1189.
  if (needed > v.capacity()) v.reserve(needed + needed / 8 + 64);
}

// The same for the sorted text, whose own reserve would double: the text moves into a
// buffer of the size asked for.
void reserve_text(std::string& text, std::size_t needed) {
  if (needed <= text.capacity()) return;
  // Copying into a fresh string of the chosen capacity keeps the growth at an eighth plus 64; the
  // swap leaves the old buffer in grown, which is freed on return.
  std::string grown;
  grown.reserve(needed + needed / 8 + 64);
  grown.append(text);
  text.swap(grown);
}

constexpr std::string_view kDigestPrefix = "sha256:";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The 32 bytes of a computed digest's text, or none for a text of another form.
std::optional<std::array<std::uint8_t, 32>> digest_bytes(std::string_view text) {
  // Only "sha256:" followed by exactly 64 lower-case hex digits packs to bytes; upper-case digits,
  // another prefix or another length give none, and attach_digest then keeps the text.
  if (text.size() != kDigestPrefix.size() + 64 || !text.starts_with(kDigestPrefix)) return std::nullopt;
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = hex_value(text[kDigestPrefix.size() + 2 * i]);
    const int low = hex_value(text[kDigestPrefix.size() + 2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // High nibble first: the digits 'a' and '3' give the byte 0xa3.
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

// Inverse of digest_bytes, so attached_digest answers the same text that was attached.
std::string digest_text(const std::array<std::uint8_t, 32>& bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string text(kDigestPrefix);
  for (std::uint8_t b : bytes) {
    text.push_back(hex[b >> 4]);
    text.push_back(hex[b & 15]);
  }
  return text;
}

}  // namespace

// A key kept apart is found by slot index; otherwise the key is a substring of the slot's current
// text, in whichever buffer that text now lives.
std::string_view EntryTextLog::key_of(std::uint32_t index) const {
  const Slot& slot = slots_[index];
  if (slot.key_at == kKeyApart) return keys_apart_.at(index);
  return text_of(slot).substr(slot.key_at, slot.key_size);
}

std::string_view EntryTextLog::text_of(const Slot& slot) const {
  // The listed flag chooses the buffer and is masked off to give the offset.
  return std::string_view(listed(slot) ? sorted_ : arrivals_).substr(slot.text_at & ~kListed, slot.text_size);
}

void EntryTextLog::place_key(std::uint32_t index, std::string_view key, std::string_view text) {
  Slot& slot = slots_[index];
  slot.key_size = static_cast<std::uint16_t>(key.size());
  // The first occurrence of the key's bytes is used; any occurrence serves, since only the bytes
  // are compared. A key not found (npos) or found at 0xFFFF or later cannot be stored in key_at,
  // so it is kept apart.
  const std::size_t at = text.find(key);
  if (at < kKeyApart) {
    slot.key_at = static_cast<std::uint16_t>(at);
    // Drops a key kept apart for this slot's earlier text; the emptiness test skips the hash
    // lookup on the usual path.
    if (!keys_apart_.empty()) keys_apart_.erase(index);
  } else {
    slot.key_at = kKeyApart;
    keys_apart_.insert_or_assign(index, std::string(key));
  }
}

std::size_t EntryTextLog::position(std::string_view key) const {
  // Linear probing over a power-of-two table: sizes run 16, 32, 64 and so on, so size - 1 works as
  // a mask. The loop ends because the table is kept at most half full, so an empty cell always
  // exists.
  const std::size_t mask = table_.size() - 1;
  for (std::size_t at = hash_key(key) & mask;; at = (at + 1) & mask) {
    const std::uint32_t held = table_[at];
    if (held == 0 || key_of(held - 1) == key) return at;
  }
}

void EntryTextLog::grow_table() {
  // Rehashes every held index into a table twice the size, or 16 cells at the first call; keys are
  // read through key_of, so the slots must be intact.
  std::vector<std::uint32_t> old =
      std::exchange(table_, std::vector<std::uint32_t>(std::max<std::size_t>(16, table_.size() * 2)));
  for (std::uint32_t held : old) {
    if (held != 0) table_[position(key_of(held - 1))] = held;
  }
}

void EntryTextLog::insert_or_assign(std::string_view key, std::string_view text) {
  // The key must fit below kKeyApart and the text must have a 32-bit size, or the slot could not
  // describe them.
  TC_INVARIANT(text.size() <= std::numeric_limits<std::uint32_t>::max() && key.size() < kKeyApart,
               "a journal view entry fits its slot");
  if (table_.empty()) grow_table();
  const std::size_t at = position(key);
  // The new text is counted now and a replaced one subtracted below, so text_bytes_ stays the
  // total of current texts.
  text_bytes_ += text.size();
  if (table_[at] != 0) {
    // The key keeps its place in both indexes; the new text waits with the arrivals.
    const std::uint32_t index = table_[at] - 1;
    Slot& slot = slots_[index];
    text_bytes_ -= slot.text_size;
    // The slot is about to point into arrivals_, so sorted_ holds a stale copy; the flag makes the
    // next listing rebuild sorted_ whole.
    if (listed(slot)) replaced_listed_ = true;
    // The key may stand in the old text only: taken before the text changes.
    const std::string kept_key(key);
    // A plain offset clears the listed flag, so text_of reads arrivals_; the old text stays
    // unreferenced in its buffer until the next merge.
    slot.text_at = arrivals_.size();
    slot.text_size = static_cast<std::uint32_t>(text.size());
    arrivals_.append(text);
    place_key(index, kept_key, text);
    return;
  }
  TC_INVARIANT(slots_.size() < std::numeric_limits<std::uint32_t>::max() - 1, "a journal view list fits its index");
  reserve_for(slots_, slots_.size() + 1);
  // Slots are only appended, so those from order_.size() on are exactly the entries not yet
  // listed; merge_arrivals relies on this.
  slots_.push_back(Slot{arrivals_.size(), static_cast<std::uint32_t>(text.size()), 0, 0});
  arrivals_.append(text);
  const auto index = static_cast<std::uint32_t>(slots_.size() - 1);
  place_key(index, key, text);
  table_[at] = index + 1;
  // At most half full, so that a probe stays short.
  if (slots_.size() * 2 > table_.size()) grow_table();
}

std::optional<std::string_view> EntryTextLog::find(std::string_view key) const {
  const std::uint32_t at = held(key);
  if (at == 0) return std::nullopt;
  return text_of(slots_[at - 1]);
}

bool EntryTextLog::attach_digest(std::string_view key, std::string_view digest) {
  const std::uint32_t held_at = held(key);
  if (held_at == 0) return false;
  const std::uint32_t index = held_at - 1;
  // The digest arrays start at the first slot given a digest, so entries older than that take no
  // room in them.
  if (attached_kind_.empty()) {
    digest_base_ = index;
  } else if (index < digest_base_) {
    // Attached in an order other than the entries' arrival (not on the usual path).
    const std::size_t more = digest_base_ - index;
    // Prepends None marks for the slots now covered, and rekeys digest_texts_ by the same shift,
    // since its keys are offsets from digest_base_.
    attached_kind_.insert(attached_kind_.begin(), more, Attached::None);
    attached_bytes_.insert(attached_bytes_.begin(), more, std::array<std::uint8_t, 32>{});
    std::unordered_map<std::uint32_t, std::string> texts;
    for (auto& [at, text] : digest_texts_) texts.emplace(at + static_cast<std::uint32_t>(more), std::move(text));
    digest_texts_ = std::move(texts);
    digest_base_ = index;
  }
  const std::size_t at = index - digest_base_;
  // Grows the arrays to reach the slot; the slots in between are marked None.
  if (at >= attached_kind_.size()) {
    reserve_for(attached_kind_, at + 1);
    reserve_for(attached_bytes_, at + 1);
    attached_kind_.resize(at + 1, Attached::None);
    attached_bytes_.resize(at + 1);
  }
  // attached_ counts slots with any digest, so replacing a digest leaves it unchanged; a text kept
  // earlier is erased before the new form is stored.
  if (attached_kind_[at] == Attached::None) ++attached_;
  if (attached_kind_[at] == Attached::Text) digest_texts_.erase(static_cast<std::uint32_t>(at));
  if (const auto bytes = digest_bytes(digest)) {
    attached_kind_[at] = Attached::Bytes;
    attached_bytes_[at] = *bytes;
  } else {
    attached_kind_[at] = Attached::Text;
    digest_texts_.insert_or_assign(static_cast<std::uint32_t>(at), std::string(digest));
  }
  return true;
}

std::optional<std::string> EntryTextLog::attached_digest(std::string_view key) const {
  const std::uint32_t held_at = held(key);
  // Slots before digest_base_ or past the arrays never had a digest.
  if (held_at == 0 || held_at - 1 < digest_base_) return std::nullopt;
  const std::size_t at = held_at - 1 - digest_base_;
  if (at >= attached_kind_.size()) return std::nullopt;
  switch (attached_kind_[at]) {
    case Attached::None: return std::nullopt;
    case Attached::Bytes: return digest_text(attached_bytes_[at]);
    case Attached::Text: return digest_texts_.at(static_cast<std::uint32_t>(at));
  }
  return std::nullopt;
}

void EntryTextLog::rewrite_sorted(const std::vector<std::uint32_t>& order) const {
  std::string sorted;
  // One extra byte for each entry's trailing comma.
  sorted.reserve(text_bytes_ + order.size());
  for (std::uint32_t i : order) {
    const std::string_view text = text_of(slots_[i]);
    slots_[i].text_at = sorted.size();
    sorted.append(text);
    sorted.push_back(',');
  }
  // The flag is added only after every text is copied: until sorted_ is replaced, flagged offsets
  // would point into the old text.
  for (std::uint32_t i : order) slots_[i].text_at |= kListed;
  sorted_ = std::move(sorted);
}

void EntryTextLog::merge_arrivals() const {
  const std::size_t listed_count = order_.size();
  // Nothing to do when every slot is listed and no listed text was replaced.
  if (listed_count == slots_.size() && !replaced_listed_) return;
  const auto by_key = [this](std::uint32_t a, std::uint32_t b) { return key_of(a) < key_of(b); };
  std::vector<std::uint32_t> arrived;
  arrived.reserve(slots_.size() - listed_count);
  for (std::size_t i = listed_count; i < slots_.size(); ++i) arrived.push_back(static_cast<std::uint32_t>(i));
  // Sorts the arrivals among themselves; keys are distinct, so by_key orders them strictly.
  std::sort(arrived.begin(), arrived.end(), by_key);

  if (replaced_listed_) {
    // A listed entry's text changed in place: rewrite the whole text (never on the usual path).
    std::vector<std::uint32_t> order(listed_count + arrived.size());
    // order_ is already sorted, so one merge gives the full order; rewrite_sorted then copies each
    // text from wherever it currently lives.
    std::merge(order_.begin(), order_.end(), arrived.begin(), arrived.end(), order.begin(), by_key);
    rewrite_sorted(order);
    order_ = std::move(order);
  } else {
    // From the back: each run of listed entries after an arrival's place moves right by the
    // texts of the arrivals before it, once, and the arrival's text goes in the gap. The
    // places are found first: moving the texts would change the keys read while searching.
    std::vector<std::size_t> places(arrived.size());
    std::size_t bound = listed_count;
    // Arrivals are taken from the last, so each place is searched only below the one after it.
    // Example: listed keys b, d, f and arrivals c, e give e the place 2 and c the place 1.
    for (std::size_t k = arrived.size(); k-- > 0;) {
      bound = static_cast<std::size_t>(
          std::lower_bound(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(bound), arrived[k], by_key) -
          order_.begin());
      places[k] = bound;
    }
    std::size_t grow = 0;
    // Each arrival adds its text and a comma.
    for (std::uint32_t i : arrived) grow += slots_[i].text_size + 1;
    std::size_t source_end = sorted_.size();
    std::size_t target_end = source_end + grow;
    reserve_text(sorted_, target_end);
    sorted_.resize(target_end);
    char* text = sorted_.data();
    std::size_t run_end = listed_count;  // order_ positions [place, run_end) move next
    for (std::size_t k = arrived.size(); k-- > 0;) {
      Slot& arrival = slots_[arrived[k]];
      const std::size_t place = places[k];
      // The run is the listed entries from place up to the run moved last time; it starts at
      // order_[place]'s text, or is empty when place reaches run_end.
      const std::size_t run_start = place < run_end ? (slots_[order_[place]].text_at & ~kListed) : source_end;
      const std::size_t run_bytes = source_end - run_start;
      // The room still needed is the bytes of this arrival and of every arrival before it.
      // Example: for b, d, f with c, e, f moves right by both arrivals' bytes and d moves by c's
      // bytes plus its comma.
      const std::size_t shift = target_end - source_end;
      if (run_bytes > 0) std::memmove(text + run_start + shift, text + run_start, run_bytes);
      // The moved run's slots follow their texts; adding the shift leaves the listed flag set.
      for (std::size_t p = place; p < run_end; ++p) slots_[order_[p]].text_at += shift;
      target_end -= run_bytes + arrival.text_size + 1;
      std::memcpy(text + target_end, arrivals_.data() + arrival.text_at, arrival.text_size);
      text[target_end + arrival.text_size] = ',';
      arrival.text_at = target_end | kListed;
      source_end = run_start;
      run_end = place;
    }
    TC_INVARIANT(target_end == source_end, "the arrivals fill exactly the room made for them");
    const auto middle = static_cast<std::ptrdiff_t>(listed_count);
    reserve_for(order_, order_.size() + arrived.size());
    order_.insert(order_.end(), arrived.begin(), arrived.end());
    // The arrivals are appended after the listed part, then merged into full key order, matching
    // where their texts were just placed.
    std::inplace_merge(order_.begin(), order_.begin() + middle, order_.end(), by_key);
  }
  // Every arrival now lives in sorted_, so the texts left in arrivals_, including replaced ones,
  // are no longer referenced.
  arrivals_.clear();
  replaced_listed_ = false;
}

void EntryTextLog::append_in_key_order(std::string& out) const {
  merge_arrivals();
  // Each text in sorted_ ends with a comma, so the last one is left out; an empty log appends
  // nothing.
  if (!sorted_.empty()) out.append(sorted_, 0, sorted_.size() - 1);  // without the last comma
}

template <class T>
void KeyedEntries<T>::insert_or_assign(const T& entry) {
  // Written from the members (the bytes write_canonical_json gives for the entry's value,
  // without building that value) into a buffer the thread keeps: the log copies the text.
  thread_local std::string text;
  text.clear();
  bool written = false;
  {
    json::BlockOutput out(text);
    written = wire::declared::write_value(entry, 1, out).ok();
  }
  TC_INVARIANT(written, "a journal view entry holds only strings, which always have a canonical form");
  log_.insert_or_assign(entry_key(entry), text);
}

template <class T>
std::optional<T> KeyedEntries<T>::find(std::string_view key) const {
  const std::optional<std::string_view> text = log_.find(key);
  if (!text) return std::nullopt;
  // The stored text is parsed back into T on every lookup, so each call returns a fresh entry.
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
  // for_each_in_key_order merges pending arrivals first, so this const call may move texts and
  // invalidate views from find.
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

void insert_accepted_input(KeyedEntries<state::AcceptedInputState>& list, const wire::InputId& input_id,
                           std::uint64_t step_seq, const wire::Digest& record_digest) {
  // Keys in byte order, the ids quoted as the canonical writer quotes strings, the step as
  // its quoted decimal.
  thread_local std::string text;
  text.clear();
  {
    json::BlockOutput out(text);
    out.append(R"({"input_id":)");
    out.quoted(input_id.text());
    out.append(R"(,"record_digest":)");
    out.quoted(record_digest.text());
    out.append(R"(,"step_seq":")");
    out.u64(step_seq);
    out.append(R"("})");
  }
  // Keyed by the input id, the same key entry_key gives for an AcceptedInputState.
  list.log_.insert_or_assign(input_id.text(), text);
}

// Explicit instantiations for the three lists the header declares extern.
template class KeyedEntries<state::ResolvedEffectState>;
template class KeyedEntries<state::LaunchTokenState>;
template class KeyedEntries<state::AcceptedInputState>;

}  // namespace tc::transaction
