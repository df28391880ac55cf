// The payloads of the archive_page_out and load_payload effects: a body handed to the
// host's payload store, and a body asked back by its handle and locator. The successes
// that answer them (PageOutArchivedSuccess, PayloadLoadedSuccess) are in outcome.hpp.
#pragma once

#include <string>
#include <string_view>

#include "json/record.hpp"
#include "runtime/kernel/wire/effect/outcome.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "runtime/kernel/wire/scalar/wire_u64.hpp"

namespace tc::effect {

struct PageOutPayload {
  std::string content;
  wire::Digest digest;
  wire::WireU64 original_size;
  std::string preview;  // empty: left out
  friend bool operator==(const PageOutPayload&, const PageOutPayload&) = default;
};

struct ArchivePageOutEffect {
  wire::HandleId handle_id;
  PageOutPayload payload;
  friend bool operator==(const ArchivePageOutEffect&, const ArchivePageOutEffect&) = default;
};

struct LoadPayloadEffect {
  wire::HandleId handle_id;
  wire::PayloadRef payload_ref;
  friend bool operator==(const LoadPayloadEffect&, const LoadPayloadEffect&) = default;
};

// Readers over buffered content.
json::Read<ArchivePageOutEffect> read_archive_page_out_effect(const json::Json& content);
json::Read<PageOutPayload> read_page_out_payload(const json::Json& content);
json::Read<LoadPayloadEffect> read_load_payload_effect(const json::Json& content);
json::Read<ArchiveReceipt> read_archive_receipt(const json::Json& content);
json::Read<InlinePayload> read_inline_payload(const json::Json& content);

}  // namespace tc::effect

namespace tc::json {

template <>
struct RecordSpec<effect::PageOutPayload> {
  static constexpr std::string_view name = "PageOutPayload";
  static constexpr auto fields =
      Fields{req("content", &effect::PageOutPayload::content), req("digest", &effect::PageOutPayload::digest),
             req("original_size", &effect::PageOutPayload::original_size), def("preview", &effect::PageOutPayload::preview)};
};
template <>
struct RecordSpec<effect::ArchivePageOutEffect> {
  static constexpr std::string_view name = "ArchivePageOutEffect";
  static constexpr auto fields =
      Fields{req("handle_id", &effect::ArchivePageOutEffect::handle_id), req("payload", &effect::ArchivePageOutEffect::payload)};
};
template <>
struct RecordSpec<effect::LoadPayloadEffect> {
  static constexpr std::string_view name = "LoadPayloadEffect";
  static constexpr auto fields =
      Fields{req("handle_id", &effect::LoadPayloadEffect::handle_id), req("payload_ref", &effect::LoadPayloadEffect::payload_ref)};
};

}  // namespace tc::json
