// The successes that answer memory effects: the receipt of a persisted record and the
// records a memory query recalled, with their readers and canonical member rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "runtime/kernel/wire/scalar/ppm.hpp"
#include "runtime/kernel/wire/scalar/wire_u64.hpp"
#include "types/memory_kind.hpp"

namespace tc::effect {

struct MemoryPersistReceipt {
  wire::MemoryBindingId binding_id;
  wire::MemoryRecordRef record_ref;
  wire::Digest digest;
  friend bool operator==(const MemoryPersistReceipt&, const MemoryPersistReceipt&) = default;
};

struct MemoryRecall {
  wire::MemoryRecordRef record_ref;
  std::string name;
  MemoryKind kind = MemoryKind::User;
  std::string content;
  std::optional<wire::ObservationFloat> score;
  std::uint64_t recall_count = 0;  // a decimal string on the wire; left out when 0
  bool pinned = false;
  friend bool operator==(const MemoryRecall&, const MemoryRecall&) = default;
};

struct MemoryPersistedSuccess {
  MemoryPersistReceipt receipt;
  friend bool operator==(const MemoryPersistedSuccess&, const MemoryPersistedSuccess&) = default;
};
struct MemoryQueriedSuccess {
  std::vector<MemoryRecall> recalls;
  friend bool operator==(const MemoryQueriedSuccess&, const MemoryQueriedSuccess&) = default;
};

json::Read<MemoryPersistReceipt> read_memory_persist_receipt(const json::Json& value);
json::Read<std::vector<MemoryRecall>> read_memory_recalls(const json::Json& value);

// Field writers shared by receipts and recalls.
void write_binding_id_field(json::Json& obj, const wire::MemoryBindingId& id);
void write_record_ref_field(json::Json& obj, const wire::MemoryRecordRef& ref);
// "score" as a JSON number; null when the value is not finite.
void write_score_field(json::Json& obj, double score);

}  // namespace tc::effect

namespace tc::json {

bool recall_count_is_zero(const std::uint64_t& n);
// A present score: a JSON number, or null when it is not finite (never a write failure).
Json score_value(const std::optional<tc::wire::ObservationFloat>& score);
void write_score(CompactWriter& w, const std::optional<tc::wire::ObservationFloat>& score);

template <>
struct RecordSpec<effect::MemoryPersistReceipt> {
  static constexpr std::string_view name = "MemoryPersistReceipt";
  static constexpr auto fields =
      Fields{req("binding_id", &effect::MemoryPersistReceipt::binding_id), req("record_ref", &effect::MemoryPersistReceipt::record_ref),
             req("digest", &effect::MemoryPersistReceipt::digest)};
};
template <>
struct RecordSpec<effect::MemoryRecall> {
  static constexpr std::string_view name = "MemoryRecall";
  static constexpr auto fields = Fields{
      req("record_ref", &effect::MemoryRecall::record_ref),
      req("name", &effect::MemoryRecall::name),
      req("kind", &effect::MemoryRecall::kind),
      req("content", &effect::MemoryRecall::content),
      opt("score", &effect::MemoryRecall::score).write_with(&score_value, &write_score),
      def("recall_count", &effect::MemoryRecall::recall_count)
          .read_with(&wire::read_u64_decimal_member)
          .write_with(&wire::u64_decimal_value, &wire::write_u64_decimal)
          .omit_when(&recall_count_is_zero),
      def("pinned", &effect::MemoryRecall::pinned)};
};
template <>
struct RecordSpec<effect::MemoryPersistedSuccess> {
  static constexpr std::string_view name = "MemoryPersistedSuccess";
  static constexpr auto fields = Fields{req("receipt", &effect::MemoryPersistedSuccess::receipt)};
};
template <>
struct RecordSpec<effect::MemoryQueriedSuccess> {
  static constexpr std::string_view name = "MemoryQueriedSuccess";
  static constexpr auto fields = Fields{req("recalls", &effect::MemoryQueriedSuccess::recalls)};
};

}  // namespace tc::json
