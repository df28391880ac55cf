// The memory authority: a host with no live operation asks whether a memory write is
// admissible, or how a set of recalls updates the recall bookkeeping, and is answered by
// the same functions the in-operation paths use. Nothing is kept between requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "runtime/kernel/wire/config/codecs.hpp"
#include "runtime/kernel/wire/config/types.hpp"
#include "types/memory.hpp"
#include "util/variant_members.hpp"

namespace tc::config {

struct MemoryCheckWriteRequest {
  std::optional<MemoryPolicy> policy;
  std::string name;
  std::uint32_t content_bytes = 0;
  friend bool operator==(const MemoryCheckWriteRequest&, const MemoryCheckWriteRequest&) = default;
};
struct MemoryDeriveRecallRequest {
  std::optional<MemoryPolicy> policy;
  std::uint64_t recalled_at = 0;
  std::vector<MemoryRecallPrior> recalls;
  friend bool operator==(const MemoryDeriveRecallRequest&, const MemoryDeriveRecallRequest&) = default;
};
// Tag "op": check_write, derive_recall (names only).
struct MemoryAuthorityRequest : std::variant<MemoryCheckWriteRequest, MemoryDeriveRecallRequest> {
  using variant::variant;
  TC_VARIANT_MEMBERS(MemoryAuthorityRequest);
};

// Reads a request from JSON text; only white space may follow the document. Refusals carry
// the reader's line and column.
json::Read<MemoryAuthorityRequest> read_memory_authority_request(std::string_view text);
// The `recalls` member from buffered content.
json::Read<std::vector<MemoryRecallPrior>> read_memory_recall_prior(const json::Json& content);

// Answers one request as compact JSON text: {"admitted":true}, {"admitted":false,"error":…}
// or {"recalls":[…],"promotions":[…]}. The error is the text of the ValueError the Python
// function raises: "invalid memory authority request: {}" for a request that does not
// read, or the policy resolution's message unchanged.
Result<std::string, std::string> answer_memory_authority_request(std::string_view request);

// Write admission under a resolved memory policy (it reads validation_enabled,
// max_name_length and max_content_bytes). Returns nothing when admitted, else the refusal:
// "memory name must not be empty" (empty or only Unicode White_Space), "memory name exceeds
// {} characters" (scalar values of the whole name), "memory content exceeds {} bytes".
std::optional<std::string> admit_memory_write(const ResolvedMemoryPolicy& policy, std::string_view name,
                                              std::uint64_t content_bytes);

}  // namespace tc::config

namespace tc::json {

template <>
struct RecordSpec<config::MemoryCheckWriteRequest> {
  using R = config::MemoryCheckWriteRequest;
  static constexpr std::string_view name = "variant MemoryAuthorityRequest::CheckWrite";
  static constexpr auto fields =
      Fields{opt("policy", &R::policy), req("name", &R::name), req("content_bytes", &R::content_bytes)};
};
template <>
struct RecordSpec<config::MemoryDeriveRecallRequest> {
  using R = config::MemoryDeriveRecallRequest;
  static constexpr std::string_view name = "variant MemoryAuthorityRequest::DeriveRecall";
  static constexpr auto fields =
      Fields{opt("policy", &R::policy), req("recalled_at", &R::recalled_at), req("recalls", &R::recalls)};
};
template <>
struct UnionSpec<config::MemoryAuthorityRequest> {
  static constexpr std::string_view name = "MemoryAuthorityRequest";
  static constexpr std::string_view tag = "op";
  static constexpr std::array<std::string_view, 2> names = {"check_write", "derive_recall"};
  static constexpr TagIndex index = TagIndex::Never;
};

}  // namespace tc::json
