// The records the context manager keeps per partition: context messages, the measured
// message lists with their token ledgers, knowledge slots and payload handles.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "context/formats/measurement.hpp"
#include "json/value.hpp"
#include "types/core_message.hpp"
#include "util/cow_vector.hpp"
#include "util/indexed_iterator.hpp"
#include "util/variant_members.hpp"

namespace tc::context {

// One message of a partition: role, a text or a list of content parts, and tool calls.
using ContextMessage = CoreMessage;

// One ledger entry: the count of the message whose fingerprint it carries.
struct TokenMeasurement {
  std::string fingerprint;
  std::uint32_t tokens = 0;
  MeasurementSource source;
  MeasurementConfidence confidence = MeasurementConfidence::HighConfidence;
  friend bool operator==(const TokenMeasurement&, const TokenMeasurement&) = default;
};

// A message list with one measurement per position (as far as filled) and a token total
// that wraps at 32 bits. Copies share the messages and measurements (see cow_vector.hpp).
struct MeasuredPartition {
  CowVector<ContextMessage> messages;
  CowVector<TokenMeasurement> measurements;
  std::uint32_t total_tokens = 0;
  friend bool operator==(const MeasuredPartition&, const MeasuredPartition&) = default;
};
// Every member of MeasuredPartition in declaration order, with where the context record
// keeps it (util/member_table.hpp; manager.cpp checks it).
#define TC_MEASURED_PARTITION_MEMBERS(X)                                                      \
  X(messages, kept("context_vm.messages")) /* by partition, with history_len */               \
  X(measurements, kept("context_vm.history_measurements")) /* or system_measurements */       \
  X(total_tokens, kept("context_vm.partition_tokens"))

struct PendingKnowledge {
  ContextMessage message;
  std::uint32_t tokens = 0;
  friend bool operator==(const PendingKnowledge&, const PendingKnowledge&) = default;
};
// Where a slot's pending record (a stored message) keeps each member.
#define TC_PENDING_KNOWLEDGE_MEMBERS(X)                                            \
  X(message, kept("context_vm.knowledge.pending")) /* with role and tool_calls */ \
  X(tokens, kept("context_vm.knowledge.pending.tokens"))

// One knowledge entry. The text of the key before its first ":" is its kind.
// The members of a slot that its checkpoint record keeps as they are: the record
// (state::KnowledgeSlotState) holds this struct too and flattens it (stored_message.hpp).
struct KnowledgeSlotPlainState {
  std::optional<std::string> key;
  std::uint32_t tokens = 0;
  bool pinned = false;
  bool evict_at_boundary = false;
  std::uint64_t use_count = 0;
  std::optional<std::uint64_t> last_used_step;
  friend bool operator==(const KnowledgeSlotPlainState&, const KnowledgeSlotPlainState&) = default;
};
struct KnowledgeSlot {
  ContextMessage message;
  KnowledgeSlotPlainState plain;
  std::optional<PendingKnowledge> pending;  // swapped in at the next knowledge boundary
  friend bool operator==(const KnowledgeSlot&, const KnowledgeSlot&) = default;
};
// Every member of KnowledgeSlot in declaration order, with where the knowledge slot record
// keeps it (util/member_table.hpp; manager.cpp checks it).
#define TC_KNOWLEDGE_SLOT_MEMBERS(X)                                                          \
  X(message, kept("context_vm.knowledge.body")) /* with role and tool_calls */                \
  X(plain, kept("context_vm.knowledge")) /* each member under its own key */                  \
  X(pending, kept("context_vm.knowledge.pending"))

enum class PayloadHandleKind : std::uint8_t { ToolResult = 0, MemoryPage = 1, KnowledgeEntry = 2, SubAgentJoin = 3 };
std::string_view payload_handle_kind_name(PayloadHandleKind k);

struct ResidentPayload {
  friend bool operator==(const ResidentPayload&, const ResidentPayload&) = default;
};
struct ExternalPayload {
  std::string payload_ref;
  std::string digest;
  std::uint64_t original_size = 0;
  friend bool operator==(const ExternalPayload&, const ExternalPayload&) = default;
};
struct PagedOutPayload {
  std::string payload_ref;
  std::string digest;
  std::optional<std::uint64_t> original_size;  // from the archive receipt; none in older states
  friend bool operator==(const PagedOutPayload&, const PagedOutPayload&) = default;
};
struct CollapsedPayload {
  friend bool operator==(const CollapsedPayload&, const CollapsedPayload&) = default;
};

// Where a payload lives: in the context, outside it, paged out, or collapsed to a preview.
struct PayloadResidency : std::variant<ResidentPayload, ExternalPayload, PagedOutPayload, CollapsedPayload> {
  using variant::variant;
  TC_VARIANT_MEMBERS(PayloadResidency);
};

// The residency words, in the order of the variant's alternatives.
inline constexpr std::array<std::string_view, 4> kPayloadResidencyNames = {"resident", "external", "paged_out",
                                                                           "collapsed"};
inline std::string_view payload_residency_name(const PayloadResidency& r) { return kPayloadResidencyNames[r.index()]; }

inline bool is_resident(const PayloadResidency& r) { return std::holds_alternative<ResidentPayload>(r); }
inline bool is_paged_out(const PayloadResidency& r) { return std::holds_alternative<PagedOutPayload>(r); }
inline bool is_collapsed(const PayloadResidency& r) { return std::holds_alternative<CollapsedPayload>(r); }

// The members of a handle that its checkpoint record keeps as they are: the record
// (state::HandleState) holds this struct too and flattens it (context_vm.hpp).
struct PayloadHandlePlainState {
  std::uint32_t tokens = 0;
  std::optional<std::string> source;  // for a tool result, its call id
  friend bool operator==(const PayloadHandlePlainState&, const PayloadHandlePlainState&) = default;
};
struct PayloadHandle {
  std::uint32_t id = 0;
  PayloadHandleKind kind = PayloadHandleKind::ToolResult;
  PayloadResidency residency;
  PayloadHandlePlainState plain;
  friend bool operator==(const PayloadHandle&, const PayloadHandle&) = default;
};
// Every member of PayloadHandle in declaration order, with where the handle record keeps it
// (util/member_table.hpp; manager.cpp checks it).
#define TC_PAYLOAD_HANDLE_MEMBERS(X)                                                          \
  X(id, kept("context_vm.handles.handle_id"))                                                 \
  X(kind, kept("context_vm.handles.kind"))                                                    \
  X(residency, kept("context_vm.handles.residency")) /* with payload_ref, digest, original_size */ \
  X(plain, kept("context_vm.handles")) /* each member under its own key */

// The manager's payload handles in their order, with an index from a source to the position
// of the first handle carrying it: lookups by source stay O(1) however long the list grows.
//
// The handles live in chunks of kChunkHandles (all full but the last) that copies of the
// table share; a change to a shared chunk copies that chunk alone first. So a copy of the
// table (the restore point of every prepare) costs one pointer per chunk, not one handle per
// handle. Each chunk carries a stamp that is new whenever its contents change, so equal
// stamps mean equal handles (the digest of the handle list keeps its hash states by stamp).
//
// Every change goes through the members below. The source index is derived: a copy starts
// without it and builds it at its first lookup; equality compares the handles only.
class PayloadHandleTable {
 public:
  static constexpr std::size_t kChunkHandles = 64;

  using const_iterator = IndexedConstIterator<PayloadHandleTable, PayloadHandle>;
  using value_type = PayloadHandle;
  using iterator = const_iterator;

  PayloadHandleTable();
  explicit PayloadHandleTable(std::vector<PayloadHandle> handles);
  PayloadHandleTable(const PayloadHandleTable& other);
  PayloadHandleTable& operator=(const PayloadHandleTable& other);
  PayloadHandleTable(PayloadHandleTable&& other) noexcept;
  PayloadHandleTable& operator=(PayloadHandleTable&& other) noexcept;

  // A copy of the handles in their order.
  std::vector<PayloadHandle> items() const { return {begin(), end()}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  std::size_t size() const {
    return chunks_.empty() ? 0 : (chunks_.size() - 1) * kChunkHandles + chunks_.back()->handles.size();
  }
  bool empty() const { return chunks_.empty(); }
  const PayloadHandle& operator[](std::size_t i) const { return chunks_[i / kChunkHandles]->handles[i % kChunkHandles]; }
  const PayloadHandle& back() const { return chunks_.back()->handles.back(); }

  // The position of the first handle whose source equals `source` byte for byte.
  std::optional<std::size_t> position_of_source(std::string_view source) const;
  // That handle, or nullptr.
  const PayloadHandle* find_by_source(std::string_view source) const;
  // The position of the first handle with this id. Ids handed out in ascending order are
  // answered without a scan when above every id the table has held.
  std::optional<std::size_t> position_of_id(std::uint32_t id) const;

  void reserve(std::size_t n) { chunks_.reserve((n + kChunkHandles - 1) / kChunkHandles); }
  void push_back(PayloadHandle handle);
  // Puts `handle` in place of the one at `i`.
  void replace(std::size_t i, PayloadHandle handle);
  // Sets the residency of the handle at `i` and returns the one it had.
  PayloadResidency set_residency(std::size_t i, PayloadResidency residency);
  void set_tokens(std::size_t i, std::uint32_t tokens);
  // Removes every handle `drop` holds true for, keeping the others' order. Only the chunks
  // from the first removed handle on are rewritten.
  template <class Predicate>
  void erase_if(Predicate drop) {
    const std::size_t n = size();
    std::size_t first = 0;
    while (first < n && !drop((*this)[first])) ++first;
    if (first == n) return;
    std::vector<PayloadHandle> kept;
    kept.reserve(n - first);
    for (std::size_t i = first + 1; i < n; ++i) {
      if (!drop((*this)[i])) kept.push_back((*this)[i]);
    }
    rewrite_from(first, std::move(kept));
  }

  // A stamp that stays the same while every handle this table holds keeps its source and its
  // residency: appending leaves it, any other change of a source or a residency, a removal,
  // and each copy or assignment into the table give a new one. So a handle found by source
  // is still the first with that source, as it was, while the stamp is unchanged.
  std::uint64_t refs_stamp() const { return refs_stamp_; }

  // The chunks, for readers that keep something per chunk.
  std::size_t chunk_count() const { return chunks_.size(); }
  const std::vector<PayloadHandle>& chunk(std::size_t k) const { return chunks_[k]->handles; }
  std::uint64_t chunk_stamp(std::size_t k) const { return chunks_[k]->stamp; }

  friend bool operator==(const PayloadHandleTable& a, const PayloadHandleTable& b);

 private:
  struct Chunk {
    std::vector<PayloadHandle> handles;
    std::uint64_t stamp = 0;
  };
  struct SourceHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using SourceIndex = std::unordered_map<std::string, std::size_t, SourceHash, std::equal_to<>>;

  // The handle at `i` in a chunk of this table's own, with a new stamp.
  PayloadHandle& writable(std::size_t i);
  // Replaces the handles from position `first` on with `rest`.
  void rewrite_from(std::size_t first, std::vector<PayloadHandle> rest);
  void append_unindexed(PayloadHandle handle);
  const SourceIndex& index() const;
  void index_position(std::size_t i) const;

  std::vector<std::shared_ptr<Chunk>> chunks_;
  std::optional<std::uint32_t> max_id_;  // at least every id the table holds
  std::uint64_t refs_stamp_;
  mutable SourceIndex first_by_source_;
  mutable bool index_built_ = false;
};

// The first handle whose source equals `source` byte for byte, or nullptr.
const PayloadHandle* find_handle_by_source(const PayloadHandleTable& handles, std::string_view source);

// The JSON form of a residency: "resident", "collapsed", {"external": {...}} or
// {"paged_out": {...}}.
json::Json handle_residency_value(const PayloadResidency& r);
// Sets "residency" of `obj` to that form.
void write_handle_residency(json::Json& obj, const PayloadResidency& r);

}  // namespace tc::context
