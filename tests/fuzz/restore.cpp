// Restoring a handle from bytes the host keeps, taken from the input: its first line is the
// checkpoint (an empty line: none), every further line one record. A restore either refuses,
// leaving the handle exactly as it was, or installs a consistent operation: no candidate, no
// fault, the journal head at the last record (or the checkpoint's covered head), and a
// checkpoint candidate of the restored state that reads back and restores, on a handle that
// already holds another operation, to the same state. Since any change to a checkpoint
// breaks its digests, one that decodes but does not read is also sealed afresh and restored,
// so that altered states reach the rebuild of the kernel and the replay after it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/kernel/wire/checkpoint/restore.hpp"
#include "runtime/kernel/wire/journal/kernel_record.hpp"
#include "runtime_fixture.hpp"

// The target's own namespace: the fuzz replay compiles the targets in one unit.
namespace restore_fuzz {

using namespace tc::transaction;
using namespace tc::checkpoint;
using tc::fuzz::require;
using tc::fuzz::snapshot;
using tc::fuzz::Snapshot;

struct Stored {
  std::optional<std::string_view> checkpoint;
  std::vector<std::string_view> records;
};

Stored split(std::string_view input) {
  Stored stored;
  std::size_t end = input.find('\n');
  if (end != 0) stored.checkpoint = input.substr(0, end);
  while (end != std::string_view::npos) {
    input.remove_prefix(end + 1);
    if (input.empty()) break;  // a final newline ends the last record
    end = input.find('\n');
    stored.records.push_back(input.substr(0, end));
  }
  return stored;
}

// The restored handle holds one consistent operation.
void check_restored(const CanonicalRuntime& restored, const Stored& stored, const CanonicalRestoreCost& cost) {
  require(!restored.candidate && !restored.poison && !restored.restore_slot && restored.prepare_count == 0);
  if (stored.checkpoint) {
    require(cost.records_before_checkpoint == 0 && cost.records_after_checkpoint == stored.records.size());
  } else {
    require(cost.records_before_checkpoint == stored.records.size() && cost.tail_inputs_replayed == 0 &&
            cost.records_after_checkpoint == 0);
  }
  if (!stored.records.empty()) {
    auto last = tc::wire::read_kernel_record(stored.records.back());
    require(last.ok() && restored.view.head && restored.view.head->record_digest == last->record_digest &&
            restored.view.head->step_seq == last->step_seq);
  } else if (stored.checkpoint) {
    auto read = read_checkpoint_projection(*stored.checkpoint);
    require(read.ok() && restored.view.head &&
            restored.view.head->record_digest == read->body.covered_transaction_head_digest);
  } else {
    require(!restored.view.head);
  }

  // Its own checkpoint restores to the same state, replacing the operation a handle held.
  auto candidate = checkpoint_candidate(restored);
  if (!candidate) {
    require(!restored.view.head);
    return;
  }
  tc::fuzz::check_written(*candidate);
  CanonicalRuntime again = tc::fuzz::configured_operation().runtime;
  auto cost_again = restore_operation(again, std::string_view(candidate->checkpoint_bytes), {});
  require(cost_again.ok());
  const Snapshot first = snapshot(restored), second = snapshot(again);
  require(first.logical_state == second.logical_state && first.projection_view == second.projection_view &&
          first.head == second.head);
}

// Restores a fresh handle from what is stored and checks the outcome.
void restore_and_check(const Stored& stored) {
  static const Snapshot fresh = snapshot(CanonicalRuntime{});
  CanonicalRuntime runtime;
  auto cost = restore_operation(runtime, stored.checkpoint, stored.records);
  if (!cost) {
    require(!cost.error().message.empty());
    require(!runtime.candidate && !runtime.poison && runtime.prepare_count == 0 && snapshot(runtime) == fresh);
    return;
  }
  check_restored(runtime, stored, *cost);
}

int run_one(const std::uint8_t* data, std::size_t size) {
  Stored stored = split(std::string_view(reinterpret_cast<const char*>(data), size));
  restore_and_check(stored);
  if (!stored.checkpoint || read_checkpoint_projection(*stored.checkpoint).ok()) return 0;
  auto decoded = decode_checkpoint_projection(*stored.checkpoint);
  if (!decoded) return 0;
  auto sealed = seal_checkpoint_candidate(std::move(decoded->body));
  if (!sealed) return 0;
  auto written = write_checkpoint(std::move(*sealed));
  if (!written) return 0;
  stored.checkpoint = written->checkpoint_bytes;
  restore_and_check(stored);
  return 0;
}

}  // namespace restore_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return restore_fuzz::run_one(data, size);
}
