/*
 * Reads and names cancel reasons. It digests a cancel command by writing it as an object of its
 * reason and pending call ids, printing that as canonical JSON and hashing the text. A
 * canonical-print failure is returned as a fault in place of a digest.
 */
#include "runtime/kernel/wire/effect/cancel.hpp"

#include "runtime/kernel/wire/effect/ids.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace tc::effect {

Status<json::Error> read_cancel_reason(json::Source& s, CancelReason& out) {
  return json::Codec<CancelReason>::read(s, out);
}

json::Read<CancelReason> read_cancel_reason(const json::Json& content) { return json::read_content<CancelReason>(content); }

// Indexes the name table by the enum's value, so the enumerators and kCancelReasonNames must stay
// in the same order.
std::string_view cancel_reason_name(CancelReason reason) { return kCancelReasonNames[static_cast<std::size_t>(reason)]; }

void write_cancel_reason_field(json::Json& obj, CancelReason reason) {
  obj.set("reason", json::Json(cancel_reason_name(reason)));
}

Result<wire::Digest, wire::KernelFault> digest_cancel_command(const CancelCommand& command) {
  json::Json obj = json::Json::object();
  write_cancel_reason_field(obj, command.reason);
  // An empty list omits the key, so a cancel with no pending calls digests as the bare reason
  // object.
  if (!command.pending_call_ids.empty()) write_call_id_list_field(obj, "pending_call_ids", command.pending_call_ids);
  auto text = wire::canonical_json_text(obj);
  if (!text) return Err{wire::record_error_to_fault(text.error())};
  return wire::compute_digest(*text);
}

}  // namespace tc::effect
