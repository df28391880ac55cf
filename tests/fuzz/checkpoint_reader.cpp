// Arbitrary bytes as stored checkpoint bytes: a sealed checkpoint or a refusal, never a
// crash. A checkpoint that reads holds its claims and writes back to bytes that read to
// itself. Since any change to a document breaks its digests, the body members are also
// read on their own, sealed afresh and written: what this kernel seals and writes must
// always read back to the same checkpoint, and write again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "json/record_impl.hpp"
#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "runtime/kernel/wire/checkpoint/reader.hpp"
#include "runtime/kernel/wire/config/codecs.hpp"

namespace {

// The eight members a checkpoint's digests cover, whatever else the document holds.
struct CheckpointBody {
  tc::wire::OperationId operation_id;
  tc::wire::Digest genesis_digest;
  std::uint64_t base_step_seq = 0;
  tc::wire::Digest base_record_digest;
  std::uint64_t through_step_seq = 0;
  tc::wire::Digest covered_transaction_head_digest;
  tc::state::LogicalKernelState logical_state;
  std::vector<tc::state::CanonicalInput> tail_inputs;
};

}  // namespace

template <>
struct tc::json::RecordSpec<CheckpointBody> {
  using R = CheckpointBody;
  static constexpr std::string_view name = "CheckpointBody";
  static constexpr auto fields = Fields{req("operation_id", &R::operation_id),
                                        req("genesis_digest", &R::genesis_digest),
                                        tc::config::fields::u64("base_step_seq", &R::base_step_seq),
                                        req("base_record_digest", &R::base_record_digest),
                                        tc::config::fields::u64("through_step_seq", &R::through_step_seq),
                                        req("covered_transaction_head_digest", &R::covered_transaction_head_digest),
                                        req("logical_state", &R::logical_state),
                                        req("tail_inputs", &R::tail_inputs)};
  static constexpr Unknown unknown = Unknown::Skip;
};
TC_JSON_RECORD_CODEC(CheckpointBody)

namespace {

using namespace tc::runtime;

// Writes a sealed checkpoint and reads it back: the same checkpoint, and the same bytes
// once written again. A refusal to write (an ack token beyond its bound) is allowed.
void check_round_trip(const CheckpointProjection& sealed) {
  auto written = write_checkpoint(sealed);
  if (!written) return;
  auto back = read_checkpoint_projection(written->checkpoint_bytes);
  if (!back.ok() || !(*back == sealed)) __builtin_trap();
  if (!verify_checkpoint_claims(*back).ok()) __builtin_trap();
  auto again = write_checkpoint(*back);
  if (!again.ok() || again->checkpoint_bytes != written->checkpoint_bytes) __builtin_trap();
  if (again->state_digest != sealed.state_digest || again->through_step_seq != sealed.body.through_step_seq)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto read = read_checkpoint_projection(bytes); read.ok()) {
    check_round_trip(*read);
  } else {
    (void)checkpoint_error_to_fault(read.error());
  }

  auto value = tc::json::parse_value_text(bytes);
  if (!value.ok()) return 0;
  auto body = tc::json::read_value<CheckpointBody>(*value);
  if (!body.ok()) return 0;
  CheckpointCandidate candidate{std::move(body->operation_id),
                                std::move(body->genesis_digest),
                                body->base_step_seq,
                                std::move(body->base_record_digest),
                                body->through_step_seq,
                                std::move(body->covered_transaction_head_digest),
                                std::move(body->logical_state),
                                std::move(body->tail_inputs)};
  auto sealed = seal_checkpoint_candidate(std::move(candidate));
  if (!sealed.ok()) {
    (void)checkpoint_error_to_fault(sealed.error());
    return 0;
  }
  check_round_trip(*sealed);
  return 0;
}
