// Journal records: the record that binds one accepted input (its canonical bytes) to a
// step number and to the digest of the record before it, the record's digests, the
// reading of stored record bytes, and the checks applied to every record of a chain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "runtime/kernel/wire/record/canonical_bytes.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/record/record_chain_error.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "runtime/kernel/wire/scalar/wire_u64.hpp"
#include "util/result.hpp"
#include "util/special_members.hpp"

namespace tc::wire {

struct KernelRecord {
  OperationId operation_id;
  InputId input_id;
  std::uint64_t step_seq = 0;
  std::optional<Digest> previous_record_digest;  // none only at genesis
  std::string canonical_input;                   // canonical JSON bytes of the NormalizedInput
  Digest input_digest;
  Digest step_digest;
  Digest record_digest;

  // The canonical JSON of all eight fields (previous_record_digest null when absent).
  std::string record_bytes() const;
  TC_COPY_RECORD_MEMBERS(KernelRecord);
};

// The digest of the record body: the record without record_digest, written canonically.
// `body_bytes`, when given, receives the length of that body.
Result<Digest, RecordChainError> compute_record_digest(const OperationId& operation_id, const InputId& input_id,
                                                       std::uint64_t step_seq,
                                                       const std::optional<Digest>& previous_record_digest,
                                                       std::string_view canonical_input, const Digest& input_digest,
                                                       const Digest& step_digest, std::uint64_t* body_bytes = nullptr);

// The same digest, and in `bytes` the record's text as record_bytes() writes it, written
// once: the body is written into `bytes`, hashed from there, and the record_digest member
// put in its place.
Result<Digest, RecordChainError> write_record_bytes(const OperationId& operation_id, const InputId& input_id,
                                                    std::uint64_t step_seq,
                                                    const std::optional<Digest>& previous_record_digest,
                                                    std::string_view canonical_input, const Digest& input_digest,
                                                    const Digest& step_digest, std::string& bytes,
                                                    std::uint64_t* body_bytes = nullptr);

// input_digest against the canonical input, then record_digest against the body
// (DigestMismatch; the comparison is byte for byte).
Status<RecordChainError> check_record_digests(const KernelRecord& record);

// The record's digests, then its link to the record immediately before it in the journal
// (nullptr for the first record considered); a record without a previous digest must be
// a genesis: step 0, configure_operation payload.
Status<RecordChainError> check_record_chain(const KernelRecord& record, const KernelRecord* predecessor);

// Reads stored record bytes (object or array form, any whitespace and key order) and
// checks their digests. Decoding failures are NotCanonical ("record does not decode: ...");
// a failed digest check is DigestMismatch ("kernel record rejected: ..."), decided by where
// the failure came from, never by what its text says.
Result<KernelRecord, RecordChainError> read_kernel_record(std::string_view bytes);

// ChainBroken("step sequence overflowed u64").
RecordChainError make_step_seq_overflow_error();

// Digest readers over JSON text at the reader's position (ref-kind rules, kind "digest");
// the optional one reads null as none.
json::Read<Digest> read_digest_json(json::TextReader& reader);
json::Read<std::optional<Digest>> read_optional_digest_json(json::TextReader& reader);

// "invalid utf-8 sequence of {n} bytes from index {i}" or "incomplete utf-8 byte sequence
// from index {i}" for the first fault, or nothing for well-formed UTF-8.
std::optional<std::string> describe_utf8_error(std::string_view bytes);

// ---------------------------------------------------------------------------------------
// Canonical input decoding.
//
// The full decoder is decode_canonical_input (canonical_input.hpp), which reads the whole
// NormalizedInput with the input formats' readers; the genesis check of the chain uses it.
// decode_canonical_input_head reads the input's head and its payload kind only.

template <class Input>
Result<Input, RecordChainError> decode_canonical_input_as(std::string_view bytes) {
  if (auto bad = describe_utf8_error(bytes)) return Err{RecordChainError::not_canonical("canonical input is not UTF-8: " + *bad)};
  auto r = json::read_text<Input>(bytes);
  if (!r) return Err{RecordChainError::not_canonical("canonical input does not decode: " + r.error().to_string())};
  return std::move(r).value();
}

enum class NormalizedPayloadKind : std::uint8_t {
  ConfigureOperation,
  StartOperation,
  ResolveEffect,
  DeliverExternalEvent,
  HostControl,
};
inline constexpr std::array<std::string_view, 5> kNormalizedPayloadKinds = {
    "configure_operation", "start_operation", "resolve_effect", "deliver_external_event", "host_control"};

// The four members of a NormalizedInput with the payload reduced to its kind (the
// payload's own members are not read).
struct CanonicalInputHead {
  OperationId operation_id;
  InputId input_id;
  WireU64 observed_at_ms;
  NormalizedPayloadKind kind = NormalizedPayloadKind::ConfigureOperation;
};
Status<json::Error> read_normalized_payload_kind(json::Source& s, NormalizedPayloadKind& out);
Result<CanonicalInputHead, RecordChainError> decode_canonical_input_head(std::string_view bytes);

// The genesis payload check of check_record_chain: decodes the whole canonical input
// (its failure returned as it is) and refuses any payload but configure_operation.
Status<RecordChainError> check_genesis_payload(std::string_view canonical_input);

}  // namespace tc::wire

template <>
struct tc::json::RecordSpec<tc::wire::KernelRecord> {
  using R = tc::wire::KernelRecord;
  static constexpr std::string_view name = "RecordProjection";
  static constexpr auto fields = Fields{
      req("operation_id", &R::operation_id),
      req("input_id", &R::input_id),
      req("step_seq", &R::step_seq)
          .read_with(tc::wire::read_u64_decimal_member)
          .write_with(tc::wire::u64_decimal_value, tc::wire::write_u64_decimal),
      opt("previous_record_digest", &R::previous_record_digest).always(),
      req("canonical_input", &R::canonical_input)
          .read_with(tc::wire::read_canonical_bytes_member)
          .write_with(tc::wire::canonical_bytes_member_value, tc::wire::write_canonical_bytes_member),
      req("input_digest", &R::input_digest),
      req("step_digest", &R::step_digest),
      req("record_digest", &R::record_digest)};
};

template <>
struct tc::json::EnumSpec<tc::wire::NormalizedPayloadKind> {
  static constexpr std::array<std::string_view, 5> names = tc::wire::kNormalizedPayloadKinds;
};
template <>
struct tc::json::RecordSpec<tc::wire::CanonicalInputHead> {
  using R = tc::wire::CanonicalInputHead;
  static constexpr std::string_view name = "NormalizedInput";
  static constexpr auto fields = Fields{req("operation_id", &R::operation_id), req("input_id", &R::input_id),
                                        req("observed_at_ms", &R::observed_at_ms),
                                        req("input", &R::kind).read_with(tc::wire::read_normalized_payload_kind)};
};
