/*
 * Keeps payload handles in shared, copy-on-write chunks of kChunkHandles and writes a residency as
 * JSON. Every change passes through writable or append_unindexed. Both clone a chunk that another
 * table still shares and give it a fresh stamp from one process-wide counter. The source index is
 * built lazily by index() and then kept current by push_back, replace and rewrite_from, or marked
 * unbuilt so the next lookup rebuilds it.
 */
#include "context/partitions.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>

namespace tc::context {

TC_VARIANT_MEMBERS_DEFINE(PayloadResidency)

std::string_view payload_handle_kind_name(PayloadHandleKind k) {
  // Indexed by the enumerator's value, so this order must match PayloadHandleKind, ToolResult 0
  // through SubAgentJoin 3.
  static constexpr std::array<std::string_view, 4> names = {"tool_result", "memory_page", "knowledge_entry",
                                                            "sub_agent_join"};
  return names[static_cast<std::size_t>(k)];
}

namespace {

// Stamps are unique across every table of the process, so a stamp names one chunk content.
std::uint64_t next_chunk_stamp() {
  static std::atomic<std::uint64_t> last{0};
  // Relaxed order is enough because only uniqueness matters. Adding one makes the first stamp 1,
  // so the default stamp 0 of a fresh Chunk is never handed out.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

PayloadHandleTable::PayloadHandleTable() : refs_stamp_(next_chunk_stamp()) {}

PayloadHandleTable::PayloadHandleTable(std::vector<PayloadHandle> handles) : refs_stamp_(next_chunk_stamp()) {
  rewrite_from(0, std::move(handles));
}

// The Chunk objects are shared, not cloned, until one table writes. The copy gets its own
// refs_stamp_, and index_built_ starts false, so its first lookup builds the index.
PayloadHandleTable::PayloadHandleTable(const PayloadHandleTable& other)
    : chunks_(other.chunks_), max_id_(other.max_id_), refs_stamp_(next_chunk_stamp()) {}

PayloadHandleTable& PayloadHandleTable::operator=(const PayloadHandleTable& other) {
  if (this != &other) {
    chunks_ = other.chunks_;
    max_id_ = other.max_id_;
    refs_stamp_ = next_chunk_stamp();
    first_by_source_.clear();
    index_built_ = false;
  }
  return *this;
}

// The new owner keeps the stamp and index because it holds the same handles. The source is emptied
// and restamped so a lookup cached against its old stamp cannot match.
PayloadHandleTable::PayloadHandleTable(PayloadHandleTable&& other) noexcept
    : chunks_(std::move(other.chunks_)),
      max_id_(other.max_id_),
      refs_stamp_(other.refs_stamp_),
      first_by_source_(std::move(other.first_by_source_)),
      index_built_(other.index_built_) {
  other.refs_stamp_ = next_chunk_stamp();
  other.chunks_.clear();
  other.first_by_source_.clear();
  other.index_built_ = false;
}

PayloadHandleTable& PayloadHandleTable::operator=(PayloadHandleTable&& other) noexcept {
  if (this != &other) {
    chunks_ = std::move(other.chunks_);
    max_id_ = other.max_id_;
    refs_stamp_ = other.refs_stamp_;
    first_by_source_ = std::move(other.first_by_source_);
    index_built_ = other.index_built_;
    other.refs_stamp_ = next_chunk_stamp();
    other.chunks_.clear();
    other.first_by_source_.clear();
    other.index_built_ = false;
  }
  return *this;
}

bool operator==(const PayloadHandleTable& a, const PayloadHandleTable& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.chunks_.size(); ++k) {
    // Chunks line up by position because all but the last are full, so equal sizes mean equal
    // chunking. A chunk pointer both tables share counts as equal without comparing handles.
    if (a.chunks_[k] != b.chunks_[k] && a.chunks_[k]->handles != b.chunks_[k]->handles) return false;
  }
  return true;
}

const PayloadHandleTable::SourceIndex& PayloadHandleTable::index() const {
  if (!index_built_) {
    first_by_source_.clear();
    const std::size_t n = size();
    for (std::size_t i = 0; i < n; ++i) index_position(i);
    index_built_ = true;
  }
  return first_by_source_;
}

std::optional<std::size_t> PayloadHandleTable::position_of_source(std::string_view source) const {
  const SourceIndex& by_source = index();
  auto it = by_source.find(source);
  if (it == by_source.end()) return std::nullopt;
  return it->second;
}

const PayloadHandle* PayloadHandleTable::find_by_source(std::string_view source) const {
  std::optional<std::size_t> i = position_of_source(source);
  return i ? &(*this)[*i] : nullptr;
}

std::optional<std::size_t> PayloadHandleTable::position_of_id(std::uint32_t id) const {
  // max_id_ only grows, so an id above it cannot be present and the scan is skipped. For example,
  // with ids up to 40 recorded, a lookup of 41 returns at once.
  if (!max_id_ || id > *max_id_) return std::nullopt;
  const std::size_t n = size();
  for (std::size_t i = 0; i < n; ++i) {
    if ((*this)[i].id == id) return i;
  }
  return std::nullopt;
}

void PayloadHandleTable::append_unindexed(PayloadHandle handle) {
  max_id_ = max_id_ ? std::max(*max_id_, handle.id) : handle.id;
  // A new chunk starts when the table is empty or the last chunk holds 64 handles, which keeps
  // every chunk but the last full. A last chunk still shared with a copy is cloned first, so the
  // copy never sees the new handle.
  if (chunks_.empty() || chunks_.back()->handles.size() == kChunkHandles) {
    auto chunk = std::make_shared<Chunk>();
    chunk->handles.reserve(kChunkHandles);
    chunks_.push_back(std::move(chunk));
  } else if (chunks_.back().use_count() != 1) {
    chunks_.back() = std::make_shared<Chunk>(*chunks_.back());
  }
  Chunk& last = *chunks_.back();
  last.handles.push_back(std::move(handle));
  // refs_stamp_ is left as it is, since appending changes no existing handle's source or
  // residency.
  last.stamp = next_chunk_stamp();
}

void PayloadHandleTable::push_back(PayloadHandle handle) {
  append_unindexed(std::move(handle));
  // try_emplace keeps an earlier position, so a source already indexed still points at its first
  // handle.
  if (index_built_) index_position(size() - 1);
}

PayloadHandle& PayloadHandleTable::writable(std::size_t i) {
  std::shared_ptr<Chunk>& chunk = chunks_[i / kChunkHandles];
  // A chunk shared with another table is cloned before the write, so that table's handles stay as
  // they were.
  if (chunk.use_count() != 1) chunk = std::make_shared<Chunk>(*chunk);
  chunk->stamp = next_chunk_stamp();
  return chunk->handles[i % kChunkHandles];
}

void PayloadHandleTable::replace(std::size_t i, PayloadHandle handle) {
  const bool same_source = (*this)[i].plain.source == handle.plain.source;
  max_id_ = max_id_ ? std::max(*max_id_, handle.id) : handle.id;
  writable(i) = std::move(handle);
  refs_stamp_ = next_chunk_stamp();
  // A changed source can move the first position of both the old and the new source.
  if (!same_source) index_built_ = false;
}

PayloadResidency PayloadHandleTable::set_residency(std::size_t i, PayloadResidency residency) {
  refs_stamp_ = next_chunk_stamp();
  return std::exchange(writable(i).residency, std::move(residency));
}

// Tokens are neither source nor residency, so refs_stamp_ stays, though writable still renews the
// chunk stamp.
void PayloadHandleTable::set_tokens(std::size_t i, std::uint32_t tokens) { writable(i).plain.tokens = tokens; }

void PayloadHandleTable::rewrite_from(std::size_t first, std::vector<PayloadHandle> rest) {
  // Example: first = 130 keeps chunks 0 and 1 whole (positions 0 to 127) and copies positions 128
  // and 129 into head, because chunk 2 is dropped and rebuilt.
  const std::size_t keep_chunks = first / kChunkHandles;
  std::vector<PayloadHandle> head;
  if (keep_chunks < chunks_.size()) {
    const std::vector<PayloadHandle>& partial = chunks_[keep_chunks]->handles;
    head.assign(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(first % kChunkHandles));
  }
  // Index entries at `first` or later name positions that are about to change.
  if (index_built_) {
    // Entries below first stay valid, because a first occurrence before first is not affected by
    // what follows it.
    for (std::size_t i = first, n = size(); i < n; ++i) {
      const std::optional<std::string>& source = (*this)[i].plain.source;
      if (!source) continue;
      if (auto it = first_by_source_.find(*source); it != first_by_source_.end() && it->second >= first)
        first_by_source_.erase(it);
    }
  }
  refs_stamp_ = next_chunk_stamp();
  // This releases only this table's pointers, so a copy sharing the dropped chunks keeps its
  // handles.
  chunks_.resize(keep_chunks);
  // max_id_ stays a bound: append_unindexed only raises it.
  for (PayloadHandle& h : head) append_unindexed(std::move(h));
  for (PayloadHandle& h : rest) append_unindexed(std::move(h));
  if (index_built_) {
    for (std::size_t i = first, n = size(); i < n; ++i) index_position(i);
  }
}

// Records position `i` for its source unless an earlier handle already carries it.
void PayloadHandleTable::index_position(std::size_t i) const {
  if (const std::optional<std::string>& source = (*this)[i].plain.source) first_by_source_.try_emplace(*source, i);
}

const PayloadHandle* find_handle_by_source(const PayloadHandleTable& handles, std::string_view source) {
  return handles.find_by_source(source);
}

json::Json handle_residency_value(const PayloadResidency& r) {
  // The external form writes its size, while the paged-out form writes payload_ref and digest
  // only.
  if (const auto* ext = std::get_if<ExternalPayload>(&r)) {
    json::Json inner = json::Json::object();
    inner.set("payload_ref", ext->payload_ref);
    inner.set("digest", ext->digest);
    inner.set("original_size", json::Json::u64(ext->original_size));
    json::Json v = json::Json::object();
    v.set("external", std::move(inner));
    return v;
  }
  if (const auto* paged = std::get_if<PagedOutPayload>(&r)) {
    json::Json inner = json::Json::object();
    inner.set("payload_ref", paged->payload_ref);
    inner.set("digest", paged->digest);
    json::Json v = json::Json::object();
    v.set("paged_out", std::move(inner));
    return v;
  }
  // With external and paged-out handled above, only resident and collapsed remain, so one check
  // picks the word.
  return json::Json(is_resident(r) ? "resident" : "collapsed");
}

void write_handle_residency(json::Json& obj, const PayloadResidency& r) { obj.set("residency", handle_residency_value(r)); }

}  // namespace tc::context
