// The records the context manager keeps per partition: context messages, the measured
// message lists with their token ledgers, knowledge slots and payload handles.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "context/formats/measurement.hpp"
#include "json/value.hpp"
#include "types/core_message.hpp"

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
// that wraps at 32 bits.
struct MeasuredPartition {
  std::vector<ContextMessage> messages;
  std::vector<TokenMeasurement> measurements;
  std::uint32_t total_tokens = 0;
  friend bool operator==(const MeasuredPartition&, const MeasuredPartition&) = default;
};

struct PendingKnowledge {
  ContextMessage message;
  std::uint32_t tokens = 0;
  friend bool operator==(const PendingKnowledge&, const PendingKnowledge&) = default;
};

// One knowledge entry. The text of the key before its first ":" is its kind.
struct KnowledgeSlot {
  ContextMessage message;
  std::optional<std::string> key;
  std::uint32_t tokens = 0;
  bool pinned = false;
  bool evict_at_boundary = false;
  std::optional<PendingKnowledge> pending;  // swapped in at the next knowledge boundary
  std::uint64_t use_count = 0;
  std::optional<std::uint64_t> last_used_step;
  friend bool operator==(const KnowledgeSlot&, const KnowledgeSlot&) = default;
};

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
  friend bool operator==(const PagedOutPayload&, const PagedOutPayload&) = default;
};
struct CollapsedPayload {
  friend bool operator==(const CollapsedPayload&, const CollapsedPayload&) = default;
};

// Where a payload lives: in the context, outside it, paged out, or collapsed to a preview.
struct PayloadResidency : std::variant<ResidentPayload, ExternalPayload, PagedOutPayload, CollapsedPayload> {
  using variant::variant;
};

// The residency words, in the order of the variant's alternatives.
inline constexpr std::array<std::string_view, 4> kPayloadResidencyNames = {"resident", "external", "paged_out",
                                                                           "collapsed"};
inline std::string_view payload_residency_name(const PayloadResidency& r) { return kPayloadResidencyNames[r.index()]; }

inline bool is_resident(const PayloadResidency& r) { return std::holds_alternative<ResidentPayload>(r); }
inline bool is_paged_out(const PayloadResidency& r) { return std::holds_alternative<PagedOutPayload>(r); }
inline bool is_collapsed(const PayloadResidency& r) { return std::holds_alternative<CollapsedPayload>(r); }

struct PayloadHandle {
  std::uint32_t id = 0;
  PayloadHandleKind kind = PayloadHandleKind::ToolResult;
  PayloadResidency residency;
  std::uint32_t tokens = 0;
  std::optional<std::string> source;  // for a tool result, its call id
  friend bool operator==(const PayloadHandle&, const PayloadHandle&) = default;
};

// The manager's payload handles in their order, with an index from a source to the position
// of the first handle carrying it: lookups by source stay O(1) however long the list grows.
// Every change goes through the members below, which keep the index in step; the index is
// derived, so copies carry it and equality compares the handles only.
class PayloadHandleTable {
 public:
  using value_type = PayloadHandle;
  using const_iterator = std::vector<PayloadHandle>::const_iterator;
  using iterator = const_iterator;

  PayloadHandleTable() = default;
  explicit PayloadHandleTable(std::vector<PayloadHandle> handles);

  const std::vector<PayloadHandle>& items() const { return items_; }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const PayloadHandle& operator[](std::size_t i) const { return items_[i]; }
  const PayloadHandle& back() const { return items_.back(); }

  // The position of the first handle whose source equals `source` byte for byte.
  std::optional<std::size_t> position_of_source(std::string_view source) const;
  // That handle, or nullptr.
  const PayloadHandle* find_by_source(std::string_view source) const;

  void reserve(std::size_t n) { items_.reserve(n); }
  void push_back(PayloadHandle handle);
  // Puts `handle` in place of the one at `i`.
  void replace(std::size_t i, PayloadHandle handle);
  // Sets the residency of the handle at `i` and returns the one it had.
  PayloadResidency set_residency(std::size_t i, PayloadResidency residency);
  void set_tokens(std::size_t i, std::uint32_t tokens) { items_[i].tokens = tokens; }
  // Removes every handle `drop` holds true for, keeping the others' order.
  template <class Predicate>
  void erase_if(Predicate drop) {
    if (std::erase_if(items_, drop) != 0) rebuild_index();
  }

  friend bool operator==(const PayloadHandleTable& a, const PayloadHandleTable& b) { return a.items_ == b.items_; }

 private:
  struct SourceHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  void index_position(std::size_t i);
  void rebuild_index();

  std::vector<PayloadHandle> items_;
  std::unordered_map<std::string, std::size_t, SourceHash, std::equal_to<>> first_by_source_;
};

// The first handle whose source equals `source` byte for byte, or nullptr.
const PayloadHandle* find_handle_by_source(const PayloadHandleTable& handles, std::string_view source);

// The JSON form of a residency: "resident", "collapsed", {"external": {...}} or
// {"paged_out": {...}}.
json::Json handle_residency_value(const PayloadResidency& r);
// Sets "residency" of `obj` to that form.
void write_handle_residency(json::Json& obj, const PayloadResidency& r);

}  // namespace tc::context
