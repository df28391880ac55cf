/*
 * Writes, digests, reads and checks kernel records, the hash-linked steps of an operation.
 * RecordText writes a record's members in canonical key order: record_bytes includes the record
 * digest, and compute_record_digest hashes the members without it as they are written.
 * read_kernel_record checks UTF-8, decodes, then runs check_record_digests, which recomputes the
 * input and body digests. check_record_chain adds the link to the predecessor, or the step-0 and
 * configuration rules for a genesis record.
 */
#include "runtime/kernel/wire/record/kernel_record.hpp"

#include <cstring>

#include "json/writer.hpp"

#include "runtime/kernel/wire/record/canonical_input.hpp"
#include "runtime/kernel/wire/record/written_digest.hpp"
#include "util/invariant.hpp"

namespace tc::wire {

namespace {

// Step numbers are written as decimal strings, e.g. step 7 becomes "7", both in record text and in
// messages.
std::string dec(std::uint64_t n) { return std::to_string(n); }

// The members of a record in canonical form, written straight to the output: keys in byte
// order, every value a string but the canonical input's {"data","encoding"} object and a
// null previous digest. Without `record_digest` this is the body the record digest covers.
struct RecordText {
  const OperationId& operation_id;
  const InputId& input_id;
  std::uint64_t step_seq;
  const std::optional<Digest>& previous_record_digest;
  std::string_view canonical_input;
  const Digest& input_digest;
  const Digest& step_digest;
  // Null when the body is written for hashing; record_bytes passes the stored digest, which then
  // appears between previous_record_digest and step_digest.
  const Digest* record_digest;

  // The append order is the canonical key order, so reordering these calls changes both the bytes
  // and every record digest.
  void write(json::BlockOutput& out) const {
    out.append(R"({"canonical_input":{"data":)");
    out.quoted(base64_encode(canonical_input));
    out.append(R"(,"encoding":"base64"},"input_digest":)");
    out.quoted(input_digest.text());
    out.append(R"(,"input_id":)");
    out.quoted(input_id.text());
    out.append(R"(,"operation_id":)");
    out.quoted(operation_id.text());
    out.append(R"(,"previous_record_digest":)");
    // A genesis record has no previous digest and writes JSON null, the only non-string scalar
    // among the members.
    if (previous_record_digest) out.quoted(previous_record_digest->text());
    else out.append("null");
    if (record_digest) {
      out.append(R"(,"record_digest":)");
      out.quoted(record_digest->text());
    }
    out.append(R"(,"step_digest":)");
    out.quoted(step_digest.text());
    out.append(R"(,"step_seq":)");
    out.quoted(dec(step_seq));
    out.push_back('}');
  }
};

}  // namespace

std::string KernelRecord::record_bytes() const {
  std::string out;
  // Base64 grows the input by about a third, and 512 covers keys and digests, e.g. 3000 input
  // bytes reserve 4512.
  out.reserve(canonical_input.size() * 4 / 3 + 512);
  {
    json::BlockOutput block(out);
    RecordText{operation_id, input_id,    step_seq,    previous_record_digest,
               canonical_input, input_digest, step_digest, &record_digest}
        .write(block);
  }
  return out;
}

Result<Digest, RecordChainError> compute_record_digest(const OperationId& operation_id, const InputId& input_id,
                                                       std::uint64_t step_seq,
                                                       const std::optional<Digest>& previous_record_digest,
                                                       std::string_view canonical_input, const Digest& input_digest,
                                                       const Digest& step_digest) {
  // Passing nullptr leaves record_digest out, so the digest does not cover itself.
  const RecordText body{operation_id,    input_id,     step_seq,    previous_record_digest,
                        canonical_input, input_digest, step_digest, nullptr};
  // The capture-less lambda converts to a BlockWriter pointer and gets the body back through the
  // context pointer; this path produces a digest and no error.
  return digest_of_written([](json::BlockOutput& out, const void* text) { static_cast<const RecordText*>(text)->write(out); },
                           &body);
}

Status<RecordChainError> check_record_digests(const KernelRecord& r) {
  // The input digest is checked first, so an altered canonical input is reported as such even if
  // the body digest also disagrees.
  const Digest input = compute_digest(r.canonical_input);
  if (input.text() != r.input_digest.text())
    return Err{RecordChainError::digest_mismatch(
        fill_message("record {} step {}: canonical input hashes to {}, but the record claims {}",
                     {r.operation_id.text(), dec(r.step_seq), input.text(), r.input_digest.text()}))};
  // The body digest is recomputed from the stored members and compared by text with the stored
  // record_digest.
  TC_TRY_ASSIGN(Digest body, compute_record_digest(r.operation_id, r.input_id, r.step_seq, r.previous_record_digest,
                                                   r.canonical_input, r.input_digest, r.step_digest));
  if (body.text() != r.record_digest.text())
    return Err{RecordChainError::digest_mismatch(
        fill_message("record {} step {}: body hashes to {}, but the record claims {}",
                     {r.operation_id.text(), dec(r.step_seq), body.text(), r.record_digest.text()}))};
  return Ok{};
}

// pred is the operation's current head, or null when it has none; both digests are checked before
// any link rule.
Status<RecordChainError> check_record_chain(const KernelRecord& r, const KernelRecord* pred) {
  TC_TRY(check_record_digests(r));
  if (r.previous_record_digest) {
    const std::string& prev = r.previous_record_digest->text();
    if (!pred)
      return Err{RecordChainError::chain_broken(fill_message("record {} step {} expects head {}, but the operation has no head",
                                                             {r.operation_id.text(), dec(r.step_seq), prev}))};
    if (pred->operation_id != r.operation_id)
      return Err{RecordChainError::chain_broken(fill_message("record belongs to operation {}, its predecessor to {}",
                                                             {r.operation_id.text(), pred->operation_id.text()}))};
    if (prev != pred->record_digest.text())
      return Err{RecordChainError::chain_broken(fill_message("record {} step {} expects head {}, but the head is {}",
                                                             {r.operation_id.text(), dec(r.step_seq), prev,
                                                              pred->record_digest.text()}))};
    // At step UINT64_MAX the next number would wrap to 0, so such a head accepts no successor;
    // otherwise the step must be exactly one more, e.g. head step 4 accepts only step 5.
    if (pred->step_seq == UINT64_MAX || r.step_seq != pred->step_seq + 1)
      return Err{RecordChainError::chain_broken(fill_message("record {} is step {}, but its predecessor is step {}",
                                                             {r.operation_id.text(), dec(r.step_seq), dec(pred->step_seq)}))};
    return Ok{};
  }
  // A record without a previous digest is a genesis and is refused when the operation already has
  // a head.
  if (pred)
    return Err{RecordChainError::chain_broken(fill_message("record {} step {} claims to be a genesis, but the operation head is {}",
                                                           {r.operation_id.text(), dec(r.step_seq), pred->record_digest.text()}))};
  if (r.step_seq != 0)
    return Err{RecordChainError::chain_broken(fill_message("a genesis record is step 0, got step {}", {dec(r.step_seq)}))};
  // Only a genesis record's payload is decoded by this check.
  return check_genesis_payload(r.canonical_input);
}

Result<KernelRecord, RecordChainError> read_kernel_record(std::string_view bytes) {
  // UTF-8 is checked before any JSON reading, so invalid bytes are reported as not canonical, with
  // the byte offset.
  if (auto bad = describe_utf8_error(bytes)) return Err{RecordChainError::not_canonical("record bytes are not UTF-8: " + *bad)};
  json::TextReader reader(bytes);
  json::TextSource src(reader);
  KernelRecord record;
  if (auto r = json::Codec<KernelRecord>::read(src, record); !r)
    return Err{RecordChainError::not_canonical("record does not decode: " + reader.fix(std::move(r).error()).to_string())};
  // The digest check's failure is the record's corruption, whatever its message holds.
  if (auto r = check_record_digests(record); !r)
    return Err{RecordChainError::digest_mismatch("kernel record rejected: " + r.error().message)};
  // Trailing content is checked only after the digests, so a record that fails both is reported as
  // a digest mismatch.
  if (auto r = reader.end_document(); !r)
    return Err{RecordChainError::not_canonical("record does not decode: " + r.error().to_string())};
  return record;
}

RecordChainError make_step_seq_overflow_error() { return RecordChainError::chain_broken("step sequence overflowed u64"); }

json::Read<Digest> read_digest_json(json::TextReader& reader) { return read_branded_json<Digest>(reader); }

json::Read<std::optional<Digest>> read_optional_digest_json(json::TextReader& reader) {
  json::TextSource src(reader);
  std::optional<Digest> out;
  if (auto r = json::Codec<std::optional<Digest>>::read(src, out); !r) return Err{reader.fix(std::move(r).error())};
  return out;
}

// Returns nullopt for valid UTF-8, or a message naming the first bad sequence and its starting
// index.
std::optional<std::string> describe_utf8_error(std::string_view s) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  std::size_t i = 0;
  while (i < s.size()) {
    if (i + 32 <= s.size()) {  // thirty-two ASCII bytes at a time, then eight
      std::uint64_t w[4];
      // memcpy reads the words without alignment requirements; a word with no high bit set holds
      // only ASCII bytes.
      std::memcpy(w, s.data() + i, 32);
      if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) == 0) {
        i += 32;
        continue;
      }
    }
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    // Reached when the next bytes hold a non-ASCII byte or fewer than 8 bytes remain.
    const unsigned char b = byte(i);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    // Per the UTF-8 standard, E0 and F0 narrow the second byte to refuse overlong forms, ED
    // refuses surrogates and F4 stays at or below U+10FFFF; C0, C1, F5 to FF and stray
    // continuation bytes are 1-byte errors.
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) need = 2, lo = 0xA0;
    else if (b >= 0xE1 && b <= 0xEC) need = 2;
    else if (b == 0xED) need = 2, hi = 0x9F;
    else if (b >= 0xEE && b <= 0xEF) need = 2;
    else if (b == 0xF0) need = 3, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    else if (b == 0xF4) need = 3, hi = 0x8F;
    else return "invalid utf-8 sequence of 1 bytes from index " + dec(i);
    // Count the bytes that form a valid prefix of the sequence.
    std::size_t good = 1;
    for (std::size_t k = 1; k <= need; ++k) {
      // Input that ends before the sequence is complete is reported as incomplete rather than
      // invalid, e.g. a lone E2 at the end.
      if (i + k >= s.size()) return "incomplete utf-8 byte sequence from index " + dec(i);
      const unsigned char c = byte(i + k);
      const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      // good counts the valid prefix, e.g. E2 82 41 at index 0 reports an invalid sequence of 2
      // bytes from index 0.
      if (c < l || c > h) return "invalid utf-8 sequence of " + dec(good) + " bytes from index " + dec(i);
      ++good;
    }
    i += need + 1;
  }
  return std::nullopt;
}

// Reads the tag of an internally tagged NormalizedPayload: the "kind" member of an object, or the
// first element of an array.
Status<json::Error> read_normalized_payload_kind(json::Source& s, NormalizedPayloadKind& out) {
  TC_TRY_ASSIGN(json::Type t, s.peek());
  if (t != json::Type::Object && t != json::Type::Array)
    return Err{json::unexpected_here(s, "internally tagged enum NormalizedPayload")};
  // The whole value is consumed before the tag is looked at.
  TC_TRY_ASSIGN(json::Json payload, s.take_content());
  const json::Json* tag = nullptr;
  if (payload.is_object()) {
    for (const json::Member& m : payload.as_object()) {
      if (m.key != "kind") continue;
      // A second "kind" member is an error rather than being ignored.
      if (tag) return Err{s.fix(json::duplicate_field("kind"))};
      tag = &m.value;
    }
  } else if (!payload.as_array().empty()) {
    tag = &payload.as_array().front();
  }
  // An object without "kind" and an empty array both end here.
  if (!tag) return Err{s.fix(json::missing_field("kind"))};
  if (tag->is_array()) return Err{s.fix(json::invalid_type("sequence", "variant identifier"))};
  if (tag->is_object()) return Err{s.fix(json::invalid_type("map", "variant identifier"))};
  auto idx = json::identify_variant(*tag, kNormalizedPayloadKinds, false, s.null_word);
  if (!idx) return Err{s.fix(std::move(idx).error())};
  // The index is cast straight to the enum, so kNormalizedPayloadKinds must list its names in
  // NormalizedPayloadKind order.
  out = static_cast<NormalizedPayloadKind>(*idx);
  return Ok{};
}

Result<CanonicalInputHead, RecordChainError> decode_canonical_input_head(std::string_view bytes) {
  return decode_canonical_input_as<CanonicalInputHead>(bytes);
}

Status<RecordChainError> check_genesis_payload(std::string_view canonical_input) {
  // The whole input is decoded, so a genesis record whose configuration does not read back
  // is refused here rather than at replay.
  TC_TRY_ASSIGN(NormalizedInput input, decode_canonical_input(canonical_input));
  // Any other input alternative in a genesis record breaks the chain, even one that decodes
  // cleanly.
  if (!std::holds_alternative<config::ResolvedConfiguration>(input.input))
    return Err{RecordChainError::chain_broken("a genesis record must carry the resolved configuration")};
  return Ok{};
}

}  // namespace tc::wire
