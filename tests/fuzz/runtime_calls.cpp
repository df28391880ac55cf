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
//
// After every call: a refused call changed nothing (the logical state, so its digest, the
// projection view, the journal head and tail are what they were); taking a candidate or rebasing never
// changes anything; an abort puts everything back to before its prepare; an acknowledgement
// changes only the tail. Every checkpoint handed out reads back with its claims.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/kernel/wire/checkpoint/ack.hpp"
#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "runtime/kernel/wire/checkpoint/reader.hpp"
#include "runtime/kernel/wire/checkpoint/rebase.hpp"
#include "runtime/kernel/wire/driver/projection/kernel_state.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/state/projection_view.hpp"
#include "runtime/kernel/wire/transaction/commit.hpp"
#include "runtime/kernel/wire/transaction/prepare.hpp"

namespace {

using namespace tc::runtime;

// Every effect kind supported; one tool, a governed one, memory, small payload inlining and
// a tail bounded at a few records so that advice, the hard bound and acknowledgements come
// early.
constexpr std::string_view kGenesis =
    R"({"operation_id":"op","input_id":"cfg","observed_at_ms":"1000","input":{"kind":"configure_operation",)"
    R"("config":{"host_effect_support":{"supported":["call_provider","execute_tools","request_approval",)"
    R"("spawn_tasks","preempt_tasks","persist_memory","query_memory","archive_page_out","load_payload",)"
    R"("evaluate_milestone"]},)"
    R"("tool_catalog":[{"name":"search","description":"find","parameters":{}},)"
    R"({"name":"danger","description":"d","parameters":{}}],)"
    R"("governance_policy":{"rules":[{"tool_pattern":"danger","action":"ask_user"}]},)"
    R"("memory_access":{"binding_id":"mem","capabilities":{"read":true,"write":true}},)"
    R"("payload_policy":{"inline_threshold_bytes":256,"preview_bytes":16},)"
    R"("feature_policy":{"memory_enabled":true,"stable_core_tool_ids":["search","danger"]},)"
    R"("recovery_policy":{"tail_bounds":{"soft_records":"3","hard_records":"6","soft_bytes":"65536",)"
    R"("hard_bytes":"1048576"}}}}})";

const CanonicalRuntime& configured_runtime() {
  static const CanonicalRuntime runtime = [] {
    CanonicalRuntime r;
    PrepareOutcome o = prepare_input(r, kGenesis);
    const PreparedOutcome* p = o.prepared();
    if (!p) __builtin_trap();
    if (!commit_transaction(r, p->prepare_token.text(), p->record.record_digest.text()).ok()) __builtin_trap();
    return r;
  }();
  return runtime;
}

// What a refused call must leave as it was. The logical state is compared as a value: equal
// values are what equal state digests stand for, without encoding the state at every call.
struct Snapshot {
  std::optional<tc::state::LogicalKernelState> logical_state;  // none before a configuration
  std::string projection_view;
  std::optional<JournalHead> head;
  JournalTail tail;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot snapshot(const CanonicalRuntime& runtime) {
  tc::driver::KernelStateProjection p = tc::driver::project_kernel_state(runtime.driver);
  std::optional<tc::state::LogicalKernelState> logical;
  if (auto transition = snapshot_transition_state(runtime.view, p.root_kind, p.focus))
    logical = tc::state::LogicalKernelState{std::move(*transition), std::move(p.syscall), std::move(p.scheduler),
                                            std::move(p.context_vm)};
  return Snapshot{std::move(logical), tc::state::write_kernel_projection_json(runtime.view), runtime.view.head,
                  runtime.view.tail};
}

void require(bool holds) {
  if (!holds) __builtin_trap();
}

// A checkpoint handed out reads back to the same state digest and through step, and the
// acknowledgement token names it.
void check_written(const WrittenCheckpoint& written) {
  auto read = read_checkpoint_projection(written.checkpoint_bytes);
  require(read.ok());
  require(read->state_digest == written.state_digest);
  require(read->body.through_step_seq == written.through_step_seq);
  require(read->body.covered_transaction_head_digest == written.covered_head);
}

struct Session {
  CanonicalRuntime runtime = configured_runtime();
  Snapshot state = snapshot(runtime);
  std::optional<Snapshot> before_prepare;  // while a candidate prepared here is outstanding
  std::string token, head;                 // of the last input prepared
  std::optional<WrittenCheckpoint> checkpoint;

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
    head = p->record.record_digest.text();
    if (and_commit) commit(token, head);
  }

  void commit(std::string_view t, std::string_view h) {
    auto c = commit_transaction(runtime, t, h);
    // The candidate is gone either way: a refused commit poisons the runtime.
    if (!runtime.candidate) before_prepare.reset();
    settle(!c.ok());
    if (c.ok()) require(runtime.view.head && runtime.view.head->record_digest == c->record_digest);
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
    check_written(*written);
    require(state.logical_state.has_value());
    auto bytes = tc::state::encode_logical_state(*state.logical_state);
    require(bytes.ok() && written->state_digest == tc::wire::compute_digest(*bytes));
    checkpoint = std::move(*written);
  }

  void ack(std::uint64_t through, std::string_view covered) {
    auto a = ack_checkpoint(runtime, through, covered);
    if (!a.ok()) return settle(true);
    Snapshot now = snapshot(runtime);
    require(now.logical_state == state.logical_state && now.projection_view == state.projection_view &&
            now.head == state.head && now.tail.size() <= state.tail.size());
    state = std::move(now);
  }

  void rebase(std::string_view bytes) {
    auto rebased = checkpoint_rebase(runtime, bytes);
    settle(true);
    if (!rebased) return;
    check_written(*rebased);
    require(rebased->covered_head == runtime.view.head->record_digest);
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
        if (!arg.empty()) return rebase(arg);
        if (checkpoint) rebase(checkpoint->checkpoint_bytes);
        return;
      default: return;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
