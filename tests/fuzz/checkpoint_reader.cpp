// Arbitrary bytes as stored checkpoint bytes: a sealed checkpoint or a refusal, never a
// crash. A checkpoint that reads holds its claims and writes back to bytes that read to
// itself. Since any change to a document breaks its digests, a document that decodes is
// also sealed afresh from its body and written: what this kernel seals and writes must
// always read back to the same checkpoint, and write again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "runtime/kernel/wire/checkpoint/reader.hpp"

// The target's own namespace: the fuzz replay compiles the targets in one unit.
namespace checkpoint_reader_fuzz {

using namespace tc::transaction;
using namespace tc::checkpoint;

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

int run_one(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto read = read_checkpoint_projection(bytes); read.ok()) {
    check_round_trip(*read);
  } else {
    (void)checkpoint_error_to_fault(read.error());
  }

  auto decoded = decode_checkpoint_projection(bytes);
  if (!decoded.ok()) return 0;
  CheckpointCandidate candidate = std::move(decoded->body);
  auto sealed = seal_checkpoint_candidate(std::move(candidate));
  if (!sealed.ok()) {
    (void)checkpoint_error_to_fault(sealed.error());
    return 0;
  }
  check_round_trip(*sealed);
  return 0;
}

}  // namespace checkpoint_reader_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return checkpoint_reader_fuzz::run_one(data, size);
}
