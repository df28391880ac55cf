/*
 * Writes, reads and checks kernel journal records. Each record ties one canonical input to a step
 * of an operation and links to the previous record by digest. RecordText writes the members in
 * canonical order, with or without record_digest. write_record_bytes writes the body once, hashes
 * it, then splices the digest member in. read_kernel_record checks UTF-8, then tries
 * CanonicalRecordScan's exact-form parse and falls back to the general JSON reader.
 * check_record_chain runs check_record_digests, then checks the predecessor link or, for a genesis
 * record, the configuration payload.
 */
#include "runtime/kernel/wire/journal/kernel_record.hpp"

#include <cstring>

#include "json/writer.hpp"

#include "runtime/kernel/wire/journal/canonical_input.hpp"
#include "runtime/kernel/wire/record/written_digest.hpp"
#include "util/invariant.hpp"

namespace tc::wire {

TC_COPY_RECORD_MEMBERS_DEFINE(KernelRecord);

namespace {

// The members of a record in canonical form, written straight to the output: keys in byte
// order, every value a string but the canonical input's {"data","encoding"} object and a
// null previous digest. Without `record_digest` this is the body the record digest covers.
struct RecordText {
  // These members are references, so a RecordText must not outlive the values it was built from.
  const OperationId& operation_id;
  const InputId& input_id;
  std::uint64_t step_seq;
  const std::optional<Digest>& previous_record_digest;
  std::string_view canonical_input;
  const Digest& input_digest;
  const Digest& step_digest;
  // Null when writing the body for the digest. When it points at a digest, write adds the
  // record_digest member between head and tail.
  const Digest* record_digest;

  // Splitting the writing into head and tail lets write_record_bytes find where record_digest
  // belongs without using a second writer.
  void write(json::BlockOutput& out) const {
    write_head(out);
    if (record_digest) {
      out.append(R"(,"record_digest":)");
      out.quoted(record_digest->text());
    }
    write_tail(out);
  }

  // The members before record_digest, and those after it.
  void write_head(json::BlockOutput& out) const {
    out.append(R"({"canonical_input":{"data":)");
    // Base64 needs no escapes: the quoted text is the encoding between quotes, written
    // straight into the output a whole number of groups at a time.
    out.push_back('"');
    // Each chunk is a multiple of three input bytes. Only the last chunk can need padding, and
    // each chunk's encoding (four characters per three bytes) fits within one block. For example,
    // a 10-byte last chunk takes (10+2)/3*4 = 16 characters.
    constexpr std::size_t kChunk = json::BlockOutput::kBlockBytes / 4 * 3;
    for (std::size_t i = 0; i < canonical_input.size(); i += kChunk) {
      const std::string_view chunk = canonical_input.substr(i, kChunk);
      out.commit(base64_encode_to(chunk, out.room((chunk.size() + 2) / 3 * 4)));
    }
    out.push_back('"');
    out.append(R"(,"encoding":"base64"},"input_digest":)");
    out.quoted(input_digest.text());
    out.append(R"(,"input_id":)");
    out.quoted(input_id.text());
    out.append(R"(,"operation_id":)");
    out.quoted(operation_id.text());
    out.append(R"(,"previous_record_digest":)");
    // A genesis record has no predecessor and writes null here instead of a quoted digest.
    if (previous_record_digest) out.quoted(previous_record_digest->text());
    else out.append("null");
  }
  void write_tail(json::BlockOutput& out) const {
    out.append(R"(,"step_digest":)");
    out.quoted(step_digest.text());
    out.append(R"(,"step_seq":)");
    // step_seq is written as a quoted decimal string, not as a JSON number.
    out.quoted(std::to_string(step_seq));
    out.push_back('}');
  }
};

}  // namespace

std::string KernelRecord::record_bytes() const {
  std::string out;
  // Room for the base64 input, at four bytes per three, plus the fixed members.
  out.reserve(canonical_input.size() * 4 / 3 + 512);
  {
    json::BlockOutput block(out);
    RecordText{operation_id, input_id,    step_seq,    previous_record_digest,
               canonical_input, input_digest, step_digest, &record_digest}
        .write(block);
  }
  return out;
}

// Hashes the body (the record without record_digest) as it is written, through digest_of_written;
// body_bytes, when given, is passed on to it.
Result<Digest, RecordChainError> compute_record_digest(const OperationId& operation_id, const InputId& input_id,
                                                       std::uint64_t step_seq,
                                                       const std::optional<Digest>& previous_record_digest,
                                                       std::string_view canonical_input, const Digest& input_digest,
                                                       const Digest& step_digest, std::uint64_t* body_bytes) {
  const RecordText body{operation_id,    input_id,     step_seq,    previous_record_digest,
                        canonical_input, input_digest, step_digest, nullptr};
  // A captureless lambda, so it can act as a plain function that gets the body through an untyped
  // pointer.
  return digest_of_written([](json::BlockOutput& out, const void* text) { static_cast<const RecordText*>(text)->write(out); },
                           &body, body_bytes);
}

Result<Digest, RecordChainError> write_record_bytes(const OperationId& operation_id, const InputId& input_id,
                                                    std::uint64_t step_seq,
                                                    const std::optional<Digest>& previous_record_digest,
                                                    std::string_view canonical_input, const Digest& input_digest,
                                                    const Digest& step_digest, std::string& bytes,
                                                    std::uint64_t* body_bytes) {
  // Any earlier content of bytes is dropped.
  bytes.clear();
  bytes.reserve(canonical_input.size() * 4 / 3 + 512);
  std::size_t at = 0;  // where the record_digest member goes
  {
    const RecordText body{operation_id,    input_id,     step_seq,    previous_record_digest,
                          canonical_input, input_digest, step_digest, nullptr};
    json::BlockOutput out(bytes);
    body.write_head(out);
    // Flushing before reading bytes.size() makes at the exact offset after previous_record_digest,
    // which is where record_digest falls in key order.
    out.flush();
    at = bytes.size();
    body.write_tail(out);
  }
  // body_bytes is the length of the body, taken before the digest member is inserted.
  if (body_bytes) *body_bytes = bytes.size();
  // The body is hashed over its own bytes, and the member is then spliced in at at, rather than
  // writing the record a second time.
  Digest digest = compute_digest(bytes);
  constexpr std::string_view kMember = R"(,"record_digest":")";
  const std::string& text = digest.text();
  TC_INVARIANT(text.size() == kDigestTextBytes, "a computed digest is 71 bytes");
  // Holds the member prefix, the digest text and the closing quotation mark. The invariant above
  // makes the digest text fit this fixed size.
  char member[kMember.size() + kDigestTextBytes + 1];
  std::memcpy(member, kMember.data(), kMember.size());
  std::memcpy(member + kMember.size(), text.data(), text.size());
  member[sizeof member - 1] = '"';
  bytes.insert(at, member, sizeof member);
  return digest;
}

Status<RecordChainError> check_record_digests(const KernelRecord& r) {
  // The input digest is checked before the body digest, so a bad canonical input is reported as
  // such, even though the body digest covers it too.
  const Digest input = compute_digest(r.canonical_input);
  if (input.text() != r.input_digest.text())
    return Err{RecordChainError::digest_mismatch(
        fill_message("record {} step {}: canonical input hashes to {}, but the record claims {}",
                     {r.operation_id.text(), std::to_string(r.step_seq), input.text(), r.input_digest.text()}))};
  TC_TRY_ASSIGN(Digest body, compute_record_digest(r.operation_id, r.input_id, r.step_seq, r.previous_record_digest,
                                                   r.canonical_input, r.input_digest, r.step_digest));
  if (body.text() != r.record_digest.text())
    return Err{RecordChainError::digest_mismatch(
        fill_message("record {} step {}: body hashes to {}, but the record claims {}",
                     {r.operation_id.text(), std::to_string(r.step_seq), body.text(), r.record_digest.text()}))};
  return Ok{};
}

Status<RecordChainError> check_record_chain(const KernelRecord& r, const KernelRecord* pred) {
  TC_TRY(check_record_digests(r));
  // A record with a previous digest must follow a record of the same operation, whose record
  // digest it repeats, at exactly the next step.
  if (r.previous_record_digest) {
    const std::string& prev = r.previous_record_digest->text();
    if (!pred)
      return Err{RecordChainError::chain_broken(
          fill_message("record {} step {} expects head {}, but the operation has no head",
                       {r.operation_id.text(), std::to_string(r.step_seq), prev}))};
    if (pred->operation_id != r.operation_id)
      return Err{RecordChainError::chain_broken(fill_message("record belongs to operation {}, its predecessor to {}",
                                                             {r.operation_id.text(), pred->operation_id.text()}))};
    if (prev != pred->record_digest.text())
      return Err{RecordChainError::chain_broken(
          fill_message("record {} step {} expects head {}, but the head is {}",
                       {r.operation_id.text(), std::to_string(r.step_seq), prev, pred->record_digest.text()}))};
    // Testing UINT64_MAX first keeps pred->step_seq + 1 from wrapping to 0. Otherwise, a
    // predecessor at step 4 accepts only step 5.
    if (pred->step_seq == UINT64_MAX || r.step_seq != pred->step_seq + 1)
      return Err{RecordChainError::chain_broken(
          fill_message("record {} is step {}, but its predecessor is step {}",
                       {r.operation_id.text(), std::to_string(r.step_seq), std::to_string(pred->step_seq)}))};
    return Ok{};
  }
  // Without a previous digest the record is a genesis: there must be no head, it must be step 0,
  // and its input must carry the resolved configuration.
  if (pred)
    return Err{RecordChainError::chain_broken(
        fill_message("record {} step {} claims to be a genesis, but the operation head is {}",
                     {r.operation_id.text(), std::to_string(r.step_seq), pred->record_digest.text()}))};
  if (r.step_seq != 0)
    return Err{RecordChainError::chain_broken(
        fill_message("a genesis record is step 0, got step {}", {std::to_string(r.step_seq)}))};
  return check_genesis_payload(r.canonical_input);
}

namespace {

// Record bytes in exactly the form record_bytes writes them (the journal's own records)
// are read without the general reader, and their body digest is taken over the bytes
// themselves with the record_digest member cut out: when every member is written the way
// the canonical writer would write its value back, those bytes are the body's canonical
// text. Anything else (other whitespace, key order or form, escapes, non-canonical
// base64 or decimals, a digest that does not match) returns nothing and the general
// reader decides, with its refusals. The bytes are known to be UTF-8.
class CanonicalRecordScan {
 public:
  explicit CanonicalRecordScan(std::string_view bytes) : b_(bytes) {}

  std::optional<KernelRecord> read() {
    std::string_view data, input_digest, input_id, operation_id, previous, record_digest, step_digest, step_seq;
    if (!literal(R"({"canonical_input":{"data":")") || !base64_text(data) ||
        !literal(R"(,"encoding":"base64"},"input_digest":")") || !plain(input_digest) ||
        !literal(R"(,"input_id":")") || !plain(input_id) || !literal(R"(,"operation_id":")") || !plain(operation_id) ||
        !literal(R"(,"previous_record_digest":)"))
      return std::nullopt;
    // null marks a genesis; otherwise a quoted previous digest must follow.
    const bool genesis = literal("null");
    if (!genesis && !(literal("\"") && plain(previous))) return std::nullopt;
    // cut_from and cut_to bracket the record_digest member, which is the only part the body digest
    // leaves out.
    const std::size_t cut_from = i_;
    if (!literal(R"(,"record_digest":")") || !plain(record_digest)) return std::nullopt;
    const std::size_t cut_to = i_;
    if (!literal(R"(,"step_digest":")") || !plain(step_digest) || !literal(R"(,"step_seq":")") || !plain(step_seq) ||
        !literal("}") || i_ != b_.size())
      return std::nullopt;

    KernelRecord r;
    auto op = OperationId::parse(std::string(operation_id));
    auto in = InputId::parse(std::string(input_id));
    auto seq = parse_u64_decimal(step_seq);
    // Comparing the decimal text with its round trip refuses leading zeros: 007 parses to 7 but
    // prints as 7.
    if (!op || !in || !seq || std::to_string(*seq) != step_seq) return std::nullopt;
    if (!digest(input_digest, r.input_digest) || !digest(step_digest, r.step_digest) ||
        !digest(record_digest, r.record_digest))
      return std::nullopt;
    if (!genesis) {
      r.previous_record_digest.emplace();
      if (!digest(previous, *r.previous_record_digest)) return std::nullopt;
    }
    auto input = base64_decode_strict(data);
    if (!input) return std::nullopt;
    r.operation_id = std::move(op).value();
    r.input_id = std::move(in).value();
    r.step_seq = *seq;
    r.canonical_input = std::move(input).value();
    // With both digests confirmed here, read_kernel_record returns a scanned record without
    // running check_record_digests.
    if (compute_digest(r.canonical_input).text() != r.input_digest.text()) return std::nullopt;
    if (compute_digest(b_.substr(0, cut_from), b_.substr(cut_to)).text() != r.record_digest.text()) return std::nullopt;
    return r;
  }

 private:
  bool literal(std::string_view text) {
    // i_ never passes b_.size(), so the subtraction cannot wrap.
    if (b_.size() - i_ < text.size() || std::memcmp(b_.data() + i_, text.data(), text.size()) != 0) return false;
    i_ += text.size();
    return true;
  }
  // The rest of a string whose every byte stands for itself (no escape, no control
  // byte), and its closing quotation mark.
  bool plain(std::string_view& out) {
    const std::size_t start = i_;
    for (; i_ < b_.size(); ++i_) {
      const unsigned char c = static_cast<unsigned char>(b_[i_]);
      if (c == '"') {
        out = b_.substr(start, i_ - start);
        ++i_;
        return true;
      }
      // Non-ASCII bytes are accepted here, because read_kernel_record has already checked the
      // whole input as UTF-8.
      if (c == '\\' || c < 0x20) return false;
    }
    return false;
  }
  // Base64 text up to the next quotation mark; anything but the alphabet and padding in
  // it (an escape included) fails its decoding later.
  bool base64_text(std::string_view& out) {
    // An escaped quotation mark would end the data early; the literal that follows, or the strict
    // decode, then fails.
    const void* q = std::memchr(b_.data() + i_, '"', b_.size() - i_);
    if (!q) return false;
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(q) - b_.data());
    out = b_.substr(i_, end - i_);
    i_ = end + 1;
    return true;
  }
  // Changes out only when the text parses as a digest.
  static bool digest(std::string_view text, Digest& out) {
    auto d = Digest::parse(std::string(text));
    if (!d) return false;
    out = std::move(d).value();
    return true;
  }

  std::string_view b_;
  std::size_t i_ = 0;
};

}  // namespace

Result<KernelRecord, RecordChainError> read_kernel_record(std::string_view bytes) {
  // The UTF-8 check happens once here, and the scan relies on it.
  if (auto bad = describe_utf8_error(bytes)) return Err{RecordChainError::not_canonical("record bytes are not UTF-8: " + *bad)};
  // The fast path for records in the journal's own form. When it returns nothing, the same bytes
  // go to the general reader.
  if (auto record = CanonicalRecordScan(bytes).read()) return std::move(*record);
  json::TextReader reader(bytes);
  json::TextSource src(reader);
  KernelRecord record;
  if (auto r = json::Codec<KernelRecord>::read(src, record); !r)
    return Err{RecordChainError::not_canonical("record does not decode: " + reader.fix(std::move(r).error()).to_string())};
  // The digest check's failure is the record's corruption, whatever its message holds.
  if (auto r = check_record_digests(record); !r)
    return Err{RecordChainError::digest_mismatch("kernel record rejected: " + r.error().message)};
  // Trailing content is checked only after the digests, so a record with both a bad digest and
  // trailing bytes is reported as a digest mismatch.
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

// Returns nothing for valid UTF-8. Otherwise it returns a message giving the index where the first
// bad sequence starts, and how many of its bytes were valid.
std::optional<std::string> describe_utf8_error(std::string_view s) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  std::size_t i = 0;
  while (i < s.size()) {
    // The 0x80 mask tests the high bit of every byte at once. A block holding any non-ASCII byte
    // falls through to the 8-byte test and then to the byte-by-byte checks.
    if (i + 32 <= s.size()) {  // thirty-two ASCII bytes at a time, then eight
      std::uint64_t w[4];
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
    const unsigned char b = byte(i);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t need = 0;
    // Only the second byte has narrower bounds. E0 and F0 raise lo to refuse overlong forms, ED
    // lowers hi to refuse surrogates, and F4 lowers hi to stay at or below U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    // C0, C1, F5 to FF and a stray continuation byte 80 to BF cannot start a sequence, and are
    // reported as a bad sequence of one byte.
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) need = 2, lo = 0xA0;
    else if (b >= 0xE1 && b <= 0xEC) need = 2;
    else if (b == 0xED) need = 2, hi = 0x9F;
    else if (b >= 0xEE && b <= 0xEF) need = 2;
    else if (b == 0xF0) need = 3, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    else if (b == 0xF4) need = 3, hi = 0x8F;
    else
      return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    // Count the bytes that form a valid prefix of the sequence.
    std::size_t good = 1;
    for (std::size_t k = 1; k <= need; ++k) {
      // A sequence cut off by the end of the input is reported as incomplete; for example, E2 82
      // as the last two bytes.
      if (i + k >= s.size()) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const unsigned char c = byte(i + k);
      const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      // good counts the bytes accepted so far. For F0 90 41, the 41 fails after two accepted
      // bytes, so the message reports a sequence of 2 bytes.
      if (c < l || c > h)
        return "invalid utf-8 sequence of " + std::to_string(good) + " bytes from index " + std::to_string(i);
      ++good;
    }
    i += need + 1;
  }
  return std::nullopt;
}

// Finds the kind tag without decoding the rest of the payload. In object form it is the single
// kind member, and in array form it is the first element. An empty array, or an object without
// kind, reports a missing field.
Status<json::Error> read_normalized_payload_kind(json::Source& s, NormalizedPayloadKind& out) {
  TC_TRY_ASSIGN(json::Type t, s.peek());
  if (t != json::Type::Object && t != json::Type::Array)
    return Err{json::unexpected_here(s, "internally tagged enum NormalizedPayload")};
  TC_TRY_ASSIGN(json::Json payload, s.take_content());
  const json::Json* tag = nullptr;
  if (payload.is_object()) {
    for (const json::Member& m : payload.as_object()) {
      if (m.key != "kind") continue;
      if (tag) return Err{s.fix(json::duplicate_field("kind"))};
      tag = &m.value;
    }
  } else if (!payload.as_array().empty()) {
    tag = &payload.as_array().front();
  }
  if (!tag) return Err{s.fix(json::missing_field("kind"))};
  // Arrays and objects are refused as tags, with their own type names, before identify_variant
  // sees them.
  if (tag->is_array()) return Err{s.fix(json::invalid_type("sequence", "variant identifier"))};
  if (tag->is_object()) return Err{s.fix(json::invalid_type("map", "variant identifier"))};
  auto idx = json::identify_variant(*tag, kNormalizedPayloadKinds, false, s.null_word);
  if (!idx) return Err{s.fix(std::move(idx).error())};
  // The enum is cast from the position in kNormalizedPayloadKinds, so both must list the kinds in
  // the same order.
  out = static_cast<NormalizedPayloadKind>(*idx);
  return Ok{};
}

Result<CanonicalInputHead, RecordChainError> decode_canonical_input_head(std::string_view bytes) {
  return decode_canonical_input_as<CanonicalInputHead>(bytes);
}

Status<RecordChainError> check_genesis_payload(std::string_view canonical_input) {
  // The whole input is decoded, so a genesis record whose configuration does not read back
  // is refused here rather than at replay.
  TC_TRY_ASSIGN(input::NormalizedInput input, decode_canonical_input(canonical_input));
  if (!std::holds_alternative<config::ResolvedConfiguration>(input.input))
    return Err{RecordChainError::chain_broken("a genesis record must carry the resolved configuration")};
  return Ok{};
}

}  // namespace tc::wire
