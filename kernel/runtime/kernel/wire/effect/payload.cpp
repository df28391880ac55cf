/*
 * Defines the buffered-content readers for the archive_page_out and load_payload payloads, and for
 * the archive receipt and inline payload that answer them. The three codec macros cover only the
 * records declared in payload.hpp; the receipt and inline payload codecs come from outcome.cpp.
 */
#include "runtime/kernel/wire/effect/payload.hpp"

#include "json/record_impl.hpp"

namespace tc::effect {

json::Read<ArchivePageOutEffect> read_archive_page_out_effect(const json::Json& content) {
  return json::read_content<ArchivePageOutEffect>(content);
}
json::Read<PageOutPayload> read_page_out_payload(const json::Json& content) {
  return json::read_content<PageOutPayload>(content);
}
json::Read<LoadPayloadEffect> read_load_payload_effect(const json::Json& content) {
  return json::read_content<LoadPayloadEffect>(content);
}
json::Read<ArchiveReceipt> read_archive_receipt(const json::Json& content) {
  return json::read_content<ArchiveReceipt>(content);
}
json::Read<InlinePayload> read_inline_payload(const json::Json& content) {
  return json::read_content<InlinePayload>(content);
}

}  // namespace tc::effect

TC_JSON_RECORD_CODEC(tc::effect::PageOutPayload)
TC_JSON_RECORD_CODEC(tc::effect::ArchivePageOutEffect)
TC_JSON_RECORD_CODEC(tc::effect::LoadPayloadEffect)
