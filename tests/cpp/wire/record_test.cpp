/*
 * Tests kernel records and the parts they are built from: strict base64 and the canonical bytes
 * projection, record bytes and reading them back, digest checks, chain checks against a
 * predecessor, decoding the canonical input head, kernel fault JSON with its mapping from record
 * errors, and payload bounds. The helpers build records with sound digests. canonical_input writes
 * a normalized input, make_record links a record to a head, and reseal recomputes the digests
 * after a test changes a field, so each altered record breaks only the rule under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/config/writer.hpp"
#include "runtime/kernel/wire/journal/kernel_record.hpp"
#include "runtime/kernel/wire/record/canonical_bytes.hpp"
#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "runtime/kernel/wire/record/payload_bounds.hpp"

namespace tc::wire::record_test {

using json::Json;

namespace {

// The payload depends on kind. configure_operation carries the default operation config, which a
// genesis must carry; host_control carries a force_compact command; other kinds get an empty
// config object.
std::string canonical_input(std::string_view op, std::string_view input_id, std::string_view kind) {
  Json payload = write_enum_tag_entry("kind", kind);
  if (kind == "configure_operation") {
    payload.set("config", config::write_operation_config(config::default_operation_config()));
  } else if (kind == "host_control") {
    payload.set("command", write_enum_tag_entry("kind", "force_compact"));
  } else {
    payload.set("config", Json::object());  // never decoded: only records with a predecessor
  }
  Json in = Json::object();
  write_operation_id_field(in, *OperationId::parse(std::string(op)));
  write_id_field(in, "input_id", *InputId::parse(std::string(input_id)));
  write_u64_decimal_field(in, "observed_at_ms", 5);
  in.set("input", std::move(payload));
  return canonical_json_text(in).value();
}

// A record linked to `head` (or a genesis), with sound digests.
KernelRecord make_record(const KernelRecord* head, std::string_view kind = "configure_operation",
                         std::string_view op = "op-1") {
  KernelRecord r;
  r.operation_id = *OperationId::parse(std::string(op));
  // A genesis is step 0 with no previous digest, and each linked record is the head's step plus 1,
  // with the head's record digest as its previous digest.
  r.step_seq = head ? head->step_seq + 1 : 0;
  r.input_id = *InputId::parse("in-" + std::to_string(r.step_seq));
  if (head) r.previous_record_digest = head->record_digest;
  r.canonical_input = canonical_input(op, r.input_id.text(), kind);
  r.input_digest = compute_digest(r.canonical_input);
  r.step_digest = compute_digest("{\"root_kind\":\"agent\"}");
  // The record digest covers every other field, so it is computed last, after the input digest.
  r.record_digest = compute_record_digest(r.operation_id, r.input_id, r.step_seq, r.previous_record_digest,
                                          r.canonical_input, r.input_digest, r.step_digest)
                        .value();
  return r;
}

// Only input_digest and record_digest are recomputed; step_digest is left as it is, so a changed
// step_digest stays unsealed.
void reseal(KernelRecord& r) {
  r.input_digest = compute_digest(r.canonical_input);
  r.record_digest = compute_record_digest(r.operation_id, r.input_id, r.step_seq, r.previous_record_digest,
                                          r.canonical_input, r.input_digest, r.step_digest)
                        .value();
}

std::string replace_once(std::string s, std::string_view from, std::string_view to) {
  auto at = s.find(from);
  // A pattern that is not found is reported as a failure, so a case can never quietly test bytes
  // that were not changed.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

}  // namespace

TEST(CanonicalBytes, StrictBase64) {
  struct Case { std::string text; std::string expect; };
  const std::vector<Case> cases = {
      {"", "ok:"},
      {"QQ==", "ok:A"},
      {"QUI=", "ok:AB"},
      {"QUJD", "ok:ABC"},
      {"QQ", "base64 payload length must be a multiple of 4 (canonical padding)"},
      {"QQ==QQ==", "base64 padding may only end the payload"},
      {"Q===", "malformed base64 padding"},
      {"QQ=A", "malformed base64 padding"},
      {"=QQQ", "malformed base64 padding"},
      {"QQ-A", "illegal base64 character '-'"},
      {"QQ_A", "illegal base64 character '_'"},
      {"QQ\nA", "illegal base64 character '\\n'"},
      {"QQ'A", "illegal base64 character '\\''"},
      {"Q\xC3\xA9=", "illegal base64 character '\xC3\x83'"},
      {"QUJDQQ==QUJD", "base64 padding may only end the payload"},
      {"QUJD=UJDQUJD", "base64 padding may only end the payload"},
      {"QUJDQU D", "illegal base64 character ' '"},
      {"QUJDQUJ\x01", "illegal base64 character '\\u{1}'"},
      // Bits before the padding that no byte takes: only the zero form is the encoding.
      {"QR==", "base64 payload has non-zero bits before its padding (canonical padding)"},
      {"QUJ=", "base64 payload has non-zero bits before its padding (canonical padding)"},
      {"QUI/", "ok:AB?"},
      {"QUJDQf==", "base64 payload has non-zero bits before its padding (canonical padding)"},
      {"QUJDQUE=", "ok:ABCAA"},
  };
  for (const Case& c : cases) {
    auto r = base64_decode_strict(c.text);
    // The "ok:" prefix keeps decoded bytes apart from error texts in one comparison.
    EXPECT_EQ(r ? "ok:" + r.value() : r.error(), c.expect) << c.text;
  }
  std::string bytes;
  for (int n = 0; n < 40; ++n) {
    // Encoded length is ceil(n/3)*4; for example, 4 bytes give (4+2)/3*4 = 8. Each length from 0
    // to 39 also round-trips.
    EXPECT_EQ(base64_encode(bytes).size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(base64_decode_strict(base64_encode(bytes)).value(), bytes);
    bytes.push_back(static_cast<char>(n * 37 + 200));
  }
  // Canonical bytes are written as an object with data and encoding, in sorted key order.
  EXPECT_EQ(canonical_json_text(write_canonical_bytes_value(std::string("\x00\xFF", 2))).value(),
            R"({"data":"AP8=","encoding":"base64"})");
}

TEST(CanonicalBytes, ProjectionReader) {
  auto read = [](std::string_view t) {
    json::TextReader r(t);
    auto b = read_canonical_bytes_json(r);
    return b ? "ok:" + b.value() : b.error().to_string();
  };
  // The reader accepts the object in any key order, the array form [encoding, data], and the
  // encoding either as "base64" or as {"base64":null}. Variant names are case-sensitive, unknown
  // fields are refused, and base64 errors carry the "wire scalar rejected: " prefix.
  EXPECT_EQ(read(R"({"data":"QUI=","encoding":"base64"})"), "ok:AB");
  EXPECT_EQ(read(R"(["base64","QUI="])"), "ok:AB");
  EXPECT_EQ(read(R"({"encoding":{"base64":null},"data":"QQ=="})"), "ok:A");
  EXPECT_EQ(read(R"({"encoding":"Base64","data":"QQ=="})"),
            "unknown variant `Base64`, expected `base64` at line 1 column 20");
  EXPECT_EQ(read(R"({"encoding":"base64url","data":"QQ=="})"),
            "unknown variant `base64url`, expected `base64` at line 1 column 23");
  EXPECT_EQ(read(R"({"encoding":"base64","data":"QQ==","size":1})"),
            "unknown field `size`, expected `encoding` or `data` at line 1 column 42");
  EXPECT_EQ(read(R"({"data":"QQ=="})"), "missing field `encoding` at line 1 column 15");
  EXPECT_EQ(read(R"({})"), "missing field `encoding` at line 1 column 2");
  EXPECT_EQ(read(R"({"data":"QQ==","data":"QQ=="})"), "duplicate field `data` at line 1 column 22");
  EXPECT_EQ(read(R"(["base64"])"),
            "invalid length 1, expected struct CanonicalBytesProjection with 2 elements at line 1 column 10");
  EXPECT_EQ(read(R"({"data":"QQ==QQ==","encoding":"base64"})"),
            "wire scalar rejected: base64 padding may only end the payload at line 1 column 39");
}

TEST(KernelRecords, BytesAreCanonicalAndReadBack) {
  KernelRecord g = make_record(nullptr);
  const std::string bytes = g.record_bytes();
  // Record bytes are canonical: keys are sorted so canonical_input comes first, a genesis writes
  // previous_record_digest as null, and step_seq is a decimal string.
  EXPECT_EQ(bytes.rfind("{\"canonical_input\":{\"data\":", 0), 0u);
  EXPECT_NE(bytes.find("\"previous_record_digest\":null,\"record_digest\":"), std::string::npos);
  EXPECT_NE(bytes.find("\"step_seq\":\"0\"}"), std::string::npos);
  EXPECT_EQ(read_kernel_record(bytes).value(), g);
  // Not required to be canonical: whitespace, key order, array form, absent previous digest.
  Json v = json::parse_value_text(bytes).value();
  // The loose text puts step_seq first, adds whitespace and leaves out previous_record_digest, yet
  // reads to the same record, so an absent previous digest reads the same as null.
  std::string loose = "\n { \"step_seq\" : \"0\" ";
  for (const json::Member& m : v.as_object())
    if (m.key != "step_seq" && m.key != "previous_record_digest") loose += ", \"" + m.key + "\": " + json::to_compact_json(m.value);
  loose += "}\n";
  EXPECT_EQ(read_kernel_record(loose).value(), g);
  std::string array = "[";
  // The array form lists the eight members in this fixed order.
  for (const char* k : {"operation_id", "input_id", "step_seq", "previous_record_digest", "canonical_input",
                        "input_digest", "step_digest", "record_digest"})
    array += std::string(array.size() > 1 ? "," : "") + json::to_compact_json(*v.get(k));
  array += "]";
  EXPECT_EQ(read_kernel_record(array).value(), g);

  KernelRecord next = make_record(&g, "start_operation");
  EXPECT_EQ(read_kernel_record(next.record_bytes()).value(), next);
  EXPECT_TRUE(check_record_chain(next, &g).ok());
  EXPECT_TRUE(check_record_chain(g, nullptr).ok());
}

TEST(KernelRecords, ReadFailuresAndTheirVariants) {
  using K = RecordChainError::Kind;
  KernelRecord g = make_record(nullptr);
  const std::string bytes = g.record_bytes();
  struct Case { std::string bytes; K kind; std::string prefix; };
  // The canonical input altered by one byte, its base64 still well formed.
  KernelRecord altered = g;
  // Flipping the lowest bit of one byte keeps the base64 well formed, so only the digest check can
  // catch the change.
  altered.canonical_input[10] ^= 1;
  KernelRecord bad_step = g;
  // The step digest is changed without resealing, so the record digest no longer covers the body.
  bad_step.step_digest = compute_digest("other step");
  const std::vector<Case> cases = {
      {altered.record_bytes(), K::DigestMismatch,
       "kernel record rejected: record op-1 step 0: canonical input hashes to " + compute_digest(altered.canonical_input).text() +
           ", but the record claims " + g.input_digest.text()},
      {bad_step.record_bytes(), K::DigestMismatch, "kernel record rejected: record op-1 step 0: body hashes to "},
      {replace_once(bytes, "{", "{\"note\":1,"), K::NotCanonical,
       "record does not decode: unknown field `note`, expected one of `operation_id`, `input_id`, `step_seq`, "
       "`previous_record_digest`, `canonical_input`, `input_digest`, `step_digest`, `record_digest` at line 1 column 8"},
      {bytes + "\n", K::DigestMismatch, ""},  // read: no failure (checked below)
      {bytes + " {}", K::NotCanonical, "record does not decode: trailing characters at line 1 column "},
      {"", K::NotCanonical, "record does not decode: EOF while parsing a value at line 1 column 0"},
      {"\xFF", K::NotCanonical, "record bytes are not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"{\"a\":\"\xE2\x82", K::NotCanonical, "record bytes are not UTF-8: incomplete utf-8 byte sequence from index 6"},
      {replace_once(bytes, "\"step_seq\":\"0\"", "\"step_seq\":0"), K::NotCanonical,
       "record does not decode: wire scalar rejected: u64 must be a decimal string, got the JSON number 0"},
      {replace_once(bytes, "\"encoding\":\"base64\"", "\"encoding\":\"base64\",\"x\":1"), K::NotCanonical,
       "record does not decode: unknown field `x`, expected `encoding` or `data`"},
      {"[1]", K::NotCanonical,
       "record does not decode: wire scalar rejected: operation id must be a branded string, got the number integer `1`"},
      {"{}", K::NotCanonical, "record does not decode: missing field `operation_id` at line 1 column 2"},
  };
  for (const Case& c : cases) {
    auto r = read_kernel_record(c.bytes);
    // An empty prefix marks a case that must read: bytes followed by a newline are accepted.
    if (c.prefix.empty()) {
      EXPECT_TRUE(r.ok()) << c.bytes;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.bytes;
    EXPECT_EQ(r.error().kind, c.kind) << r.error().debug_string();
    EXPECT_EQ(r.error().message.rfind(c.prefix, 0), 0u) << r.error().message;
  }
}

// Stored bytes in the written form are read without the general reader, their body hashed
// where it lies. Bytes that differ from what the writer would write back (escapes, a
// decimal with a leading zero) are read as written back: they read when their digests
// cover the written-back record and are refused when the digests cover the bytes as they
// are. A base64 tail with stray bits does not decode at all.
TEST(KernelRecords, OnlyBytesInTheWrittenFormAreHashedInPlace) {
  // Spaces are added until the input length leaves remainder 1 mod 3, so its base64 ends in two
  // characters plus "==" and the last character has unused low bits.
  KernelRecord g = make_record(nullptr);
  while (g.canonical_input.size() % 3 != 1) g.canonical_input += ' ';  // a padded base64 tail
  reseal(g);
  KernelRecord s1 = make_record(&g, "start_operation");
  ASSERT_EQ(g.canonical_input.size() % 3, 1u);
  // The record digest taken over the bytes as they stand, record_digest cut out.
  auto seal_as_is = [](std::string bytes) {
    // 18 is the length of ,"record_digest":" . The lambda hashes the bytes with that member cut
    // out and writes the result into the value, sealing the changed bytes as they stand.
    const std::size_t from = bytes.find(",\"record_digest\":\"");
    const std::size_t to = bytes.find('"', from + 18) + 1;
    const std::string digest = compute_digest(bytes.substr(0, from) + bytes.substr(to)).text();
    return bytes.replace(from + 18, to - 1 - (from + 18), digest);
  };
  const std::string tail = base64_encode(g.canonical_input.substr(g.canonical_input.size() - 1));
  std::string stray = tail;
  // Adding 1 to the character sets one of the bits no byte takes; the ASSERT confirms that strict
  // decoding refuses it.
  stray[1] = static_cast<char>(stray[1] + 1);  // the unused low bits of the last character
  ASSERT_FALSE(base64_decode_strict(stray).ok()) << stray;
  struct Case { const KernelRecord& record; std::string from, to; };
  // The cases are Unicode escapes in ids, stray base64 bits, a leading zero in step_seq and an
  // escaped colon in a digest.
  const std::vector<Case> cases = {
      {g, "\"operation_id\":\"op-1\"", "\"operation_id\":\"op\\u002d1\""},
      {g, "\"input_id\":\"in-0\"", "\"input_id\":\"\\u0069n-0\""},
      {g, tail + "\"", stray + "\""},
      {s1, "\"step_seq\":\"1\"", "\"step_seq\":\"01\""},
      {s1, "\"previous_record_digest\":\"sha256:", "\"previous_record_digest\":\"sha256\\u003a"},
  };
  for (const Case& c : cases) {
    const std::string bytes = c.record.record_bytes();
    ASSERT_EQ(read_kernel_record(bytes).value(), c.record);
    const std::string changed = replace_once(bytes, c.from, c.to);
    ASSERT_NE(changed, bytes) << c.from;
    auto written_back = read_kernel_record(changed);
    // The sealing that covers the bytes as they stand is always refused. The original digests
    // either read back to the same record, or the bytes do not decode at all, as with the stray
    // bits.
    auto as_is = read_kernel_record(seal_as_is(changed));
    ASSERT_FALSE(as_is.ok()) << c.to;
    if (written_back.ok()) {
      EXPECT_EQ(*written_back, c.record) << c.to;
      EXPECT_EQ(as_is.error().message.rfind("kernel record rejected: record op-1 step ", 0), 0u) << as_is.error().message;
    } else {
      EXPECT_EQ(written_back.error().kind, RecordChainError::Kind::NotCanonical) << written_back.error().message;
    }
  }
  // The same bytes with a line break after them are no longer in the written form; they read.
  EXPECT_EQ(read_kernel_record(s1.record_bytes() + "\n").value(), s1);
  EXPECT_EQ(read_kernel_record(s1.record_bytes()).value(), s1);
}

TEST(KernelRecords, ClassifiedByOriginNotByText) {
  // Texts echoed from the input that hold the digest check's phrase stay decoding failures.
  KernelRecord g = make_record(nullptr);
  const std::string bytes = g.record_bytes();
  for (const std::string& crafted :
       {replace_once(bytes, "{", "{\"kernel record rejected\":1,"),
        replace_once(bytes, "\"step_seq\":\"0\"", "\"step_seq\":\"kernel record rejected\""),
        replace_once(bytes, "\"encoding\":\"base64\"", "\"encoding\":\"kernel record rejected\"")}) {
    auto r = read_kernel_record(crafted);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, RecordChainError::Kind::NotCanonical) << r.error().message;
    EXPECT_NE(r.error().message.find("kernel record rejected"), std::string::npos);
    EXPECT_EQ(record_error_to_fault(r.error()).code, FaultCode::MalformedEnvelope);
  }
}

TEST(KernelRecords, ChainChecks) {
  using K = RecordChainError::Kind;
  KernelRecord g = make_record(nullptr);
  KernelRecord s1 = make_record(&g, "start_operation");
  // Each check gives "ok" or the error's debug string, so the kind and the full message are
  // compared together.
  auto fails = [](const KernelRecord& r, const KernelRecord* p) {
    auto st = check_record_chain(r, p);
    return st ? std::string("ok") : st.error().debug_string();
  };
  // A record past step 0 with no predecessor is refused and names the head it expects.
  EXPECT_EQ(fails(s1, nullptr), "ChainBroken(\"record op-1 step 1 expects head " + g.record_digest.text() +
                                    ", but the operation has no head\")");
  KernelRecord other = make_record(nullptr, "configure_operation", "op-2");
  EXPECT_EQ(fails(s1, &other), "ChainBroken(\"record belongs to operation op-1, its predecessor to op-2\")");
  KernelRecord g2 = g;
  g2.record_digest = compute_digest("x");
  EXPECT_EQ(fails(s1, &g2), "ChainBroken(\"record op-1 step 1 expects head " + g.record_digest.text() +
                                ", but the head is " + g2.record_digest.text() + "\")");
  // The digests link correctly, but steps 4 and 6 leave a gap, so the step check alone refuses.
  KernelRecord four = g, six = s1;
  four.step_seq = 4;
  reseal(four);
  six.step_seq = 6;
  six.previous_record_digest = four.record_digest;
  reseal(six);
  EXPECT_EQ(fails(six, &four), "ChainBroken(\"record op-1 is step 6, but its predecessor is step 4\")");
  KernelRecord last = g, after = s1;
  last.step_seq = UINT64_MAX;
  reseal(last);
  after.step_seq = 0;  // UINT64_MAX + 1 wraps to 0; still no successor
  after.previous_record_digest = last.record_digest;
  reseal(after);
  EXPECT_EQ(fails(after, &last), "ChainBroken(\"record op-1 is step 0, but its predecessor is step 18446744073709551615\")");
  // A genesis record checked against an existing head is refused.
  EXPECT_EQ(fails(g, &s1), "ChainBroken(\"record op-1 step 0 claims to be a genesis, but the operation head is " +
                               s1.record_digest.text() + "\")");
  KernelRecord late = g;
  late.step_seq = 1;
  reseal(late);
  EXPECT_EQ(fails(late, nullptr), "ChainBroken(\"a genesis record is step 0, got step 1\")");
  KernelRecord wrong = make_record(nullptr, "host_control");
  // A genesis whose input is host_control rather than configure_operation is refused.
  EXPECT_EQ(fails(wrong, nullptr), "ChainBroken(\"a genesis record must carry the resolved configuration\")");
  KernelRecord garbled = g;
  garbled.canonical_input = "{\"operation_id\":\"op-1\"}";
  reseal(garbled);
  auto st = check_record_chain(garbled, nullptr);
  EXPECT_EQ(st.error().kind, K::NotCanonical);
  // The input is resealed, so the chain check reaches decoding; column 23 is the end of the
  // 23-byte text.
  EXPECT_EQ(st.error().message, "canonical input does not decode: missing field `input_id` at line 1 column 23");
  KernelRecord tampered = s1;
  tampered.input_digest = compute_digest("x");
  // input_digest is changed without resealing, which gives DigestMismatch rather than a chain
  // error.
  EXPECT_EQ(check_record_chain(tampered, &g).error().kind, K::DigestMismatch);
  EXPECT_EQ(make_step_seq_overflow_error().debug_string(), "ChainBroken(\"step sequence overflowed u64\")");
}

TEST(KernelRecords, CanonicalInputHead) {
  // The head gives the payload kind and observed_at_ms, the latter read from its decimal string as
  // 5.
  auto head = decode_canonical_input_head(canonical_input("op", "in", "host_control"));
  ASSERT_TRUE(head.ok()) << head.error().message;
  EXPECT_EQ(head->kind, NormalizedPayloadKind::HostControl);
  EXPECT_EQ(head->observed_at_ms.value, 5u);
  struct Case { std::string text; std::string message; };
  const std::vector<Case> cases = {
      {"\xC3", "canonical input is not UTF-8: incomplete utf-8 byte sequence from index 0"},
      {R"(["op","in","5"])", "canonical input does not decode: invalid length 3, expected struct NormalizedInput with 4 elements at line 1 column 15"},
      {R"({"operation_id":"op","input_id":"in","observed_at_ms":"5","input":{"kind":"nope"}})",
       "canonical input does not decode: unknown variant `nope`, expected one of `configure_operation`, `start_operation`, "
       "`resolve_effect`, `deliver_external_event`, `host_control` at line 1 column 81"},
      {R"({"operation_id":"op","input_id":"in","observed_at_ms":"5","input":{}})",
       "canonical input does not decode: missing field `kind` at line 1 column 68"},
      {R"({"operation_id":"op","input_id":"in","observed_at_ms":"5","input":5})",
       "canonical input does not decode: invalid type: integer `5`, expected internally tagged enum NormalizedPayload at line 1 column 67"},
  };
  for (const Case& c : cases) {
    auto r = decode_canonical_input_head(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    // Comparing with not_canonical(message) pins both the kind and the full message.
    EXPECT_EQ(r.error().debug_string(), RecordChainError::not_canonical(c.message).debug_string());
  }
}

TEST(KernelFaults, Json) {
  // An empty message leaves the "message" member out.
  EXPECT_EQ(write_kernel_fault_json({FaultCode::RecordCorrupted, ""}), R"({"code":"record_corrupted"})");
  // chain_broken maps to transaction_conflict, not_canonical to malformed_envelope, and
  // digest_mismatch to record_corrupted.
  EXPECT_EQ(write_kernel_fault_json(record_error_to_fault(
                RecordChainError::chain_broken("a genesis record must carry the resolved configuration"))),
            R"({"code":"transaction_conflict","message":"a genesis record must carry the resolved configuration"})");
  EXPECT_EQ(write_kernel_fault_json({FaultCode::InvalidConfig, "a\n\"b\" \xC3\xA9\x01"}),
            "{\"code\":\"invalid_config\",\"message\":\"a\\n\\\"b\\\" \xC3\xA9\\u0001\"}");
  EXPECT_EQ(record_error_to_fault(RecordChainError::not_canonical("x")).code, FaultCode::MalformedEnvelope);
  EXPECT_EQ(record_error_to_fault(RecordChainError::digest_mismatch("x")).code, FaultCode::RecordCorrupted);
  EXPECT_EQ(fault_code_name(FaultCode::UnsupportedEffect), "unsupported_effect");
  EXPECT_EQ(fault_code_name(FaultCode::MalformedEnvelope), "malformed_envelope");
}

TEST(PayloadBounds, DepthWidthAndFiniteness) {
  auto nested = [](int levels, Json inner) {
    for (int i = 0; i < levels; ++i) {
      Json a = Json::array();
      a.push(std::move(inner));
      inner = std::move(a);
    }
    return inner;
  };
  auto check = [](const Json& v) {
    auto r = check_payload_bounds(v, 1);
    return r ? std::string("ok") : r.error();
  };
  // The depth limit is 64: 63 arrays around a scalar pass and 64 are refused, while 63 wrappers
  // around an empty array (64 arrays) pass, so the scalar counts as a level.
  EXPECT_EQ(check(nested(64, Json::u64(1))), "payload nests deeper than 64");
  EXPECT_EQ(check(nested(63, Json::u64(1))), "ok");
  EXPECT_EQ(check(nested(63, Json::array())), "ok");
  Json wide = Json::array();
  for (int i = 0; i < 1024; ++i) wide.push(Json::u64(1));
  EXPECT_EQ(check(wide), "ok");
  wide.push(nested(100, Json()));
  // 1024 entries pass. The 1025th entry is itself 100 levels deep, but the width refusal is the
  // one reported.
  EXPECT_EQ(check(wide), "payload container has 1025 entries; the bound is 1024");
  // A too-wide container at depth 3 is met before a too-deep value below it.
  EXPECT_EQ(check(nested(2, wide)), "payload container has 1025 entries; the bound is 1024");
  Json obj = Json::object();
  obj.set("b", nested(70, Json()));
  obj.set("a", Json::f64(INFINITY));
  // The non-finite number under "a" is reported, although "b" also nests too deep.
  EXPECT_EQ(check(obj), "payload contains a non-finite number");
  Json ints = Json::array();
  ints.push(Json::u64(UINT64_MAX));
  ints.push(Json::i64(INT64_MIN));
  // Unlike the canonical writer, the bounds check accepts the extreme u64 and i64 integers.
  EXPECT_EQ(check(ints), "ok");

  auto deep = json::parse_content_text(std::string(64, '[') + "1" + std::string(64, ']')).value();
  // read_bounded_payload applies the same depth bound to parsed content and adds the "wire scalar
  // rejected: " prefix.
  EXPECT_EQ(read_bounded_payload(deep).error().to_string(), "wire scalar rejected: payload nests deeper than 64");
  auto repeated = json::parse_content_text(R"({"b":1,"a":2,"b":3})").value();
  // A repeated key keeps its last value, and the result is written in sorted key order.
  EXPECT_EQ(json::to_compact_json(read_bounded_payload(repeated).value()), R"({"a":2,"b":3})");
}

}  // namespace tc::wire::record_test
