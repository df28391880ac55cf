// The host's calls on one runtime in an order taken from the input, over a small configured
// agent operation (its genesis committed before the input starts). The input is lines:
//
//   p <envelope>          prepare
//   P <envelope>          prepare, and commit what was prepared as the host would
//   c | c <token> <head>  commit the last prepared candidate, or as given
//   a | a <token>         abort the last prepared candidate, or the given token
//   k                     take a checkpoint candidate
//   K | K <step> <head>   acknowledge the last checkpoint, or as given
//   r | r <bytes>         rebase the last checkpoint, or the given bytes
//   R                     restore a new handle from the last checkpoint and the records after it
//
// After every call: a refused call changed nothing (the logical state, so its digest, the
// projection view, the journal head and tail are what they were); taking a candidate or rebasing never
// changes anything; an abort puts everything back to before its prepare; an acknowledgement
// changes only the tail. Every checkpoint handed out reads back with its claims. A restore
// from the last checkpoint (or from genesis) and the records committed after it succeeds and
// ends in the state of the last commit; its replay checks each record against the live one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/kernel/wire/checkpoint/ack.hpp"
#include "runtime/kernel/wire/checkpoint/rebase.hpp"
#include "runtime/kernel/wire/checkpoint/restore.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime_fixture.hpp"

// The target's own namespace: the fuzz replay compiles the targets in one unit.
namespace runtime_calls_fuzz {

using namespace tc::transaction;
using namespace tc::checkpoint;
using tc::fuzz::require;
using tc::fuzz::snapshot;
using tc::fuzz::Snapshot;

// A checkpoint the session may restore from.
struct RestoreBase {
  WrittenCheckpoint written;
  // Acknowledged as it is: the live tail then holds exactly the records after it.
  bool acknowledged = false;
};

struct Session {
  CanonicalRuntime runtime = tc::fuzz::configured_operation().runtime;
  Snapshot state = snapshot(runtime);
  Snapshot committed = state;              // as the last commit (or acknowledgement) left it
  std::optional<Snapshot> before_prepare;  // while a candidate prepared here is outstanding
  std::string token, head;                 // of the last input prepared
  std::optional<WrittenCheckpoint> checkpoint;
  std::optional<RestoreBase> base;
  bool acknowledged_any = false;  // the live tail no longer starts at genesis
  // Every record committed, by step: what the host appended to its journal.
  std::vector<std::pair<std::uint64_t, std::string>> records{
      {runtime.view.head->step_seq, tc::fuzz::configured_operation().genesis_record}};

  // After a call: a refused one changed nothing.
  void settle(bool refused) {
    Snapshot now = snapshot(runtime);
    if (refused) require(now == state);
    state = std::move(now);
  }

  void prepare(std::string_view text, bool and_commit) {
    Snapshot before = state;
    PrepareOutcome o = prepare_input(runtime, text);
    const PreparedOutcome* p = o.prepared();
    if (const RejectedOutcome* r = o.rejected()) require(!r->fault.message.empty());
    settle(p == nullptr);
    if (!p) return;
    before_prepare = std::move(before);
    token = p->prepare_token.text();
    head = p->record->record_digest.text();
    if (and_commit) commit(token, head);
  }

  void commit(std::string_view t, std::string_view h) {
    std::optional<KernelRecord> record;
    if (runtime.candidate) record = *runtime.candidate->record;
    auto c = commit_transaction(runtime, t, h);
    // The candidate is gone either way: a refused commit poisons the runtime.
    if (!runtime.candidate) before_prepare.reset();
    settle(!c.ok());
    if (!c.ok()) return;
    require(runtime.view.head && runtime.view.head->record_digest == c->record_digest);
    require(record && record->record_digest == c->record_digest);
    records.emplace_back(record->step_seq, record->record_bytes());
    committed = state;
  }

  void abort(std::string_view t) {
    auto a = abort_transaction(runtime, t);
    if (!a.ok()) return settle(true);
    require(before_prepare.has_value());
    state = snapshot(runtime);
    require(state == *before_prepare);
    before_prepare.reset();
  }

  void take_checkpoint() {
    auto written = checkpoint_candidate(runtime);
    settle(true);
    if (!written) return;
    tc::fuzz::check_written(*written);
    require(state.logical_state.has_value());
    auto bytes = tc::state::encode_logical_state(*state.logical_state);
    require(bytes.ok() && written->state_digest == tc::wire::compute_digest(*bytes));
    base = RestoreBase{*written, false};
    checkpoint = std::move(*written);
  }

  void ack(std::uint64_t through, std::string_view covered) {
    auto a = ack_checkpoint(runtime, through, covered);
    if (!a.ok()) return settle(true);
    Snapshot now = snapshot(runtime);
    require(now.logical_state == state.logical_state && now.projection_view == state.projection_view &&
            now.head == state.head && now.tail.size() <= state.tail.size());
    state = std::move(now);
    committed.tail = state.tail;
    acknowledged_any = true;
    if (base)
      base->acknowledged = base->written.through_step_seq == through && base->written.covered_head.text() == covered;
  }

  void rebase(std::string_view bytes, bool of_last) {
    auto rebased = checkpoint_rebase(runtime, bytes);
    settle(true);
    if (!rebased) return;
    tc::fuzz::check_written(*rebased);
    require(rebased->covered_head == runtime.view.head->record_digest);
    // The rebased checkpoint carries the last one's state and the records since as its tail.
    if (of_last && base) base = RestoreBase{std::move(*rebased), false};
  }

  // A new handle restored from the last checkpoint and the records after it (from genesis
  // and every record without one) ends in the state of the last commit; the live handle is
  // not touched.
  void restore() {
    const bool from_checkpoint = base.has_value();
    const std::uint64_t after = from_checkpoint ? base->written.through_step_seq : 0;
    std::vector<std::string_view> later;
    for (const auto& [step, bytes] : records)
      if (!from_checkpoint || step > after) later.push_back(bytes);
    CanonicalRuntime restored;
    auto cost = restore_operation(
        restored, from_checkpoint ? std::optional<std::string_view>(base->written.checkpoint_bytes) : std::nullopt,
        later);
    require(cost.ok());
    require(cost->records_after_checkpoint + cost->records_before_checkpoint == later.size());
    Snapshot now = snapshot(restored);
    require(now.logical_state == committed.logical_state && now.projection_view == committed.projection_view &&
            now.head == committed.head);
    // The live tail holds the records after the last acknowledgement.
    if (from_checkpoint ? base->acknowledged : !acknowledged_any) require(now.tail == committed.tail);
  }

  void run(char command, std::string_view arg) {
    const std::size_t space = arg.find(' ');
    const std::string_view first = arg.substr(0, space);
    const std::string_view second = space == std::string_view::npos ? std::string_view{} : arg.substr(space + 1);
    switch (command) {
      case 'p': return prepare(arg, false);
      case 'P': return prepare(arg, true);
      case 'c': return arg.empty() ? commit(token, head) : commit(first, second);
      case 'a': return abort(arg.empty() ? std::string_view(token) : arg);
      case 'k': return take_checkpoint();
      case 'K': {
        if (arg.empty()) {
          if (checkpoint) ack(checkpoint->through_step_seq, checkpoint->covered_head.text());
          return;
        }
        std::uint64_t step = 0;
        for (char ch : first) {
          if (ch < '0' || ch > '9' || step > UINT64_MAX / 10 - 1) return;
          step = step * 10 + static_cast<std::uint64_t>(ch - '0');
        }
        return ack(step, second);
      }
      case 'r':
        if (!arg.empty()) return rebase(arg, false);
        if (checkpoint) rebase(checkpoint->checkpoint_bytes, true);
        return;
      case 'R': return restore();
      default: return;
    }
  }
};

int run_one(const std::uint8_t* data, std::size_t size) {
  std::string_view script(reinterpret_cast<const char*>(data), size);
  Session session;
  // Bounded so that one input cannot run for long.
  for (int calls = 0; !script.empty() && calls < 64; ++calls) {
    const std::size_t end = script.find('\n');
    const std::string_view line = script.substr(0, end);
    script = end == std::string_view::npos ? std::string_view{} : script.substr(end + 1);
    if (line.empty()) continue;
    session.run(line[0], line.size() > 2 ? line.substr(2) : std::string_view{});
  }
  return 0;
}

}  // namespace runtime_calls_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return runtime_calls_fuzz::run_one(data, size);
}
