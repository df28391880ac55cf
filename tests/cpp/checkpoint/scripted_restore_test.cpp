// Restore over scripted operations, through the runtime as a host drives it: before every
// input the live runtime's candidate is taken, and handles restored from that candidate,
// from every earlier candidate plus the later records, from every earlier candidate rebased
// onto the live journal, and from the records alone must all take the same candidate (the
// same logical state, byte for byte). A handle restored from the candidate then takes the
// live input too, and must produce the same record. The handle restored from the candidate
// alone holds a driver equal to the live one.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "runtime/kernel/wire/checkpoint/rebase.hpp"
#include "runtime/kernel/wire/checkpoint/restore.hpp"
#include "types/effect_kind.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "driver/outcome_texts.hpp"
#include "restore/exact_restore.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"
#include "transaction/host.hpp"

namespace tc::checkpoint::scripted_restore_test {
namespace {

using namespace transaction::testing;
using namespace tc::driver::testing;

std::vector<std::string_view> views(const std::vector<std::string>& bytes, std::size_t from = 0) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end()};
}

// A restored handle's candidate bytes, or the restore's refusal.
std::string restored_candidate(std::optional<std::string_view> checkpoint, const std::vector<std::string_view>& records,
                               CanonicalRestoreCost expected_cost) {
  transaction::CanonicalRuntime runtime;
  auto cost = restore_operation(runtime, checkpoint, records);
  if (!cost) return "refused " + fault_text(cost.error());
  EXPECT_EQ(*cost, expected_cost);
  auto candidate = checkpoint_candidate(runtime);
  return candidate ? candidate->checkpoint_bytes : "no candidate " + fault_text(candidate.error());
}

struct ScriptedJournal {
  Host live;
  std::vector<std::string> records;      // the record bytes of every committed step
  std::vector<std::string> checkpoints;  // the candidate at each head, by step
  std::uint64_t at = 1000;
  std::size_t inputs = 0;
  std::set<std::string> refused_restores;  // "from step j: fault" of a restore that could not replay
  std::vector<std::string> diverged;       // inputs after which a restored handle planned otherwise
  std::map<std::size_t, std::size_t> differs_from;  // checkpoint step -> first step whose state differs

  effect::KernelEffect take(std::string_view kind) {
    for (const auto& [id, e] : live.runtime.view.pending_effects)
      if (effect_kind_name(effect::effect_kind_of(e.effect)) == kind) return e;
    std::string pending;
    for (const auto& [id, e] : live.runtime.view.pending_effects) pending += std::string(effect_kind_name(effect::effect_kind_of(e.effect))) + " ";
    ADD_FAILURE() << "no pending " << kind << " after input " << inputs << "; pending: " << pending;
    return effect::KernelEffect{};
  }

  std::uint64_t record_bytes_from(std::size_t from) const {
    std::uint64_t total = 0;
    for (std::size_t i = from; i < records.size(); ++i) total += records[i].size();
    return total;
  }

  // Every restore at the current head agrees with the live candidate.
  void check_restores(const std::string& label) {
    auto taken = checkpoint_candidate(live.runtime);
    ASSERT_TRUE(taken.ok()) << label << ": " << fault_text(taken.error());
    const std::string& now = taken->checkpoint_bytes;
    checkpoints.push_back(now);
    const std::size_t head = records.size();
    EXPECT_EQ(restored_candidate(now, {}, {}), now) << label;
    EXPECT_EQ(exact_restore::restore_difference_text(live.runtime), "") << label;
    EXPECT_EQ(restored_candidate(std::nullopt, views(records), {head, 0, 0, record_bytes_from(0)}), now) << label;
    for (std::size_t j = 0; j + 1 < checkpoints.size(); ++j) {
      const std::vector<std::string_view> later = views(records, j + 1);
      const std::string from_j = restored_candidate(checkpoints[j], later, {0, 0, later.size(), record_bytes_from(j + 1)});
      if (from_j.starts_with("refused ")) {
        refused_restores.insert("from step " + std::to_string(j) + ": " + from_j.substr(0, from_j.find(" produced")).substr(0, 90));
        continue;
      }
      // A replay that reproduced every record may still end in another logical state.
      if (from_j != now && !differs_from.contains(j)) differs_from[j] = head - 1;
      auto rebased = checkpoint_rebase(live.runtime, checkpoints[j]);
      ASSERT_TRUE(rebased.ok()) << label << ": " << fault_text(rebased.error());
      std::uint64_t tail_bytes = 0;
      for (std::size_t i = j + 1; i < head; ++i) tail_bytes += wire::read_kernel_record(records[i]).value().canonical_input.size();
      EXPECT_EQ(restored_candidate(rebased->checkpoint_bytes, {}, {0, head - 1 - j, 0, tail_bytes}), from_j)
          << label << ", rebased from step " << j;
    }
  }

  // The live runtime and a handle restored from its candidate take the same input.
  void feed(const std::string& label, std::string_view payload) {
    const bool started = !records.empty();
    if (started) check_restores(label);
    at += 10;
    const std::string text = envelope(payload, "in" + std::to_string(inputs++), at);
    std::optional<Host> twin;
    if (started) {
      twin.emplace();
      const std::vector<std::string_view> none;
      EXPECT_TRUE(restore_operation(twin->runtime, checkpoints.back(), none).ok());
    }
    transaction::PrepareOutcome o = live.prepare(text);
    const auto* p = o.prepared();
    ASSERT_TRUE(p) << label << ": " << outcome_text(o);
    records.push_back(p->record->record_bytes());
    ASSERT_EQ(live.commit(p->prepare_token.text(), p->record->record_digest.text()), "committed " + std::to_string(p->record->step_seq));
    if (twin) {
      transaction::PrepareOutcome again = twin->prepare(text);
      if (!again.prepared() || *again.prepared()->record != *p->record)
        diverged.push_back(std::to_string(p->record->step_seq) + " " + label);
    }
  }
  void answer(std::string_view kind, std::string_view outcome) { feed(std::string(kind), resolve(take(kind), outcome)); }
};

TEST(ScriptedRestore, AnAgentOperationRestoresAtEveryStep) {
  ScriptedJournal op;
  op.feed("configure", configure_json(kAllSupport, kAgentConfig));
  op.feed("start", R"({"kind":"start_operation","entry":{"kind":"agent","task":{"goal":"find the answer"},)"
                   R"("run_spec":{"goal":"g","verification_contract_id":"c"}},"initial_context":{}})");
  op.answer("call_provider", provider_turn("looking", "[" + call("c1", "search", R"({"q":"x"})") + "]"));
  op.answer("execute_tools", failed("protocol_error", ""));
  const std::string body(5000, 'b');
  op.answer("call_provider", provider_turn("again", "[" + call("c2", "search", R"({"q":"y"})") + "]"));
  op.answer("execute_tools",
            succeeded(R"({"kind":"tools","results":[{"kind":"external","call_id":"c2","payload_ref":"store://c2","digest":")" +
                      wire::compute_digest(body).text() +
                      R"(","original_size":"5000","preview":"bbb","disposition":"recoverable"}]})"));
  op.answer("call_provider", provider_turn("read it", "[" + call("c4", "read_result", R"({"call_id":"c2"})") + "]"));
  op.answer("load_payload", succeeded(R"({"kind":"payload_loaded","handle_id":"c2","payload":{"content":")" + body +
                                      R"(","digest":")" + wire::compute_digest(body).text() + R"(","original_size":"5000"}})"));
  // Host controls beside the pending provider call: knowledge seeded, one slot marked for
  // removal at the boundary and another upserted, the task state updated.
  const auto control = [](std::string_view command) {
    return R"({"kind":"host_control","command":)" + std::string(command) + "}";
  };
  op.feed("seed_knowledge", control(R"({"kind":"seed_knowledge","entries":[{"content":"alpha","key":"k1","tokens":7}]})"));
  op.feed("apply_knowledge_mutation", control(R"({"kind":"apply_knowledge_mutation","mutation":)"
                                              R"({"upsert":[{"content":"beta","key":"k2"}],"remove":["k1"]}})"));
  op.feed("update_task", control(R"({"kind":"update_task","update":{"progress":"half"}})"));
  op.answer("call_provider", provider_turn("careful", "[" + call("c6", "danger") + "]"));
  op.answer("request_approval", succeeded(R"({"kind":"approval","approved_call_ids":["c6"]})"));
  op.answer("execute_tools", succeeded(R"({"kind":"tools","results":[{"kind":"inline","call_id":"c6","result":{"output":"done","disposition":"recoverable"}}]})"));
  // One call denied at approval, its answer held while the other call of the batch runs.
  op.answer("call_provider", provider_turn("both", "[" + call("c9", "danger") + "," + call("c10", "search", R"({"q":"z"})") + "]"));
  op.answer("request_approval", succeeded(R"({"kind":"approval","approved_call_ids":[]})"));
  op.answer("execute_tools", succeeded(R"({"kind":"tools","results":[{"kind":"inline","call_id":"c10","result":{"output":"z","disposition":"recoverable"}}]})"));
  op.feed("force_compact", kForceCompact);
  {
    const effect::KernelEffect published = op.take("archive_page_out");
    const auto& archive = std::get<effect::ArchivePageOutEffect>(published.effect);
    op.answer("archive_page_out", succeeded(R"({"kind":"page_out_archived","receipt":{"handle_id":")" + archive.handle_id.text() +
                                            R"(","payload_ref":"store://archive","digest":")" + archive.payload.digest.text() +
                                            R"(","original_size":")" + std::to_string(archive.payload.original_size.value) + R"("}})"));
  }
  op.answer("call_provider", provider_turn("recall", "[" + call("c8", "memory", R"({"query":"facts"})") + "]"));
  op.answer("query_memory", succeeded(R"({"kind":"memory_queried","recalls":[{"record_ref":"r1","name":"n","kind":"user","content":"the sky is blue"}]})"));
  op.answer("call_provider", provider_turn("The answer is blue."));
  op.answer("evaluate_milestone", succeeded(R"({"kind":"milestone_evaluated","result":{"phase_id":"p1","passed":true}})"));
  op.check_restores("terminal");
  EXPECT_EQ(op.live.runtime.view.lifecycle, effect::OperationLifecycle::Completed);
  // The page-out in flight (published by the forced compaction) is carried too: a handle
  // restored while it is out resolves its archive answer, and a replay across that answer
  // agrees.
  EXPECT_TRUE(op.diverged.empty());
  EXPECT_TRUE(op.refused_restores.empty());
  EXPECT_TRUE(op.differs_from.empty());
}

// The launches of the pending spawn_tasks effect as attempt objects with `outcome`.
std::string attempts_json(ScriptedJournal& op, std::string_view outcome) {
  const effect::KernelEffect spawn = op.take("spawn_tasks");
  std::string out;
  for (const effect::TaskLaunch& t : std::get<effect::SpawnTasksEffect>(spawn.effect).tasks)
    out += std::string(out.empty() ? "" : ",") + R"({"task_id":")" + t.task_id.text() + R"(","attempt_id":")" +
           t.attempt_id.text() + R"(","outcome":)" + std::string(outcome) + "}";
  return out;
}

std::string child_completed(std::string_view task, std::string_view parent_requests = "[]") {
  return R"({"kind":"deliver_external_event","event":{"kind":"child_completed","task_id":")" + std::string(task) +
         R"(","attempt_id":")" + std::string(task) + R"(:attempt:1","result":{"status":"completed","output":"out"},)"
         R"("parent_requests":)" + std::string(parent_requests) + "}}";
}

TEST(ScriptedRestore, AWorkflowOperationRestoresAtEveryStep) {
  ScriptedJournal op;
  op.feed("configure", configure_json(kAllSupport, R"("memory_access":{"binding_id":"mem","capabilities":{"read":true,"write":true}})"));
  op.feed("start", R"({"kind":"start_operation","entry":{"kind":"workflow","spec":{"name":"w","nodes":[)"
                   R"({"node_id":"a","task":{"goal":"first"}},{"node_id":"b","task":{"goal":"after a"},"depends_on":["a"]},)"
                   R"({"node_id":"c","task":{"goal":"beside a"}},{"node_id":"d","task":{"goal":"after c"},"depends_on":["c"]}]}},)"
                   R"("initial_context":{}})");
  op.answer("spawn_tasks", succeeded(R"({"kind":"tasks_spawned","attempts":[)" + attempts_json(op, R"({"status":"started"})") + "]}"));
  op.feed("signal", R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal","delivery_id":"d1","attempt":1,)"
                    R"("signal":{"signal_id":"s1","urgency":"normal"}}})");
  // a completes and asks its parent to write a memory: the write and b's launch go out.
  op.feed("a completed", child_completed("wf-node0", R"([{"kind":"request_memory_write","proposal":{"name":"n","kind":"user","content":"remember"}}])"));
  op.answer("persist_memory", succeeded(R"({"kind":"memory_persisted","receipt":{"binding_id":"mem","record_ref":"m1","digest":")" +
                                        wire::compute_digest("remember").text() + R"("}})"));
  op.answer("spawn_tasks", succeeded(R"({"kind":"tasks_spawned","attempts":[)" +
                                     attempts_json(op, R"({"status":"failed","failure":{"kind":"resource_exhausted","message":"no slot"}})") +
                                     "]}"));
  op.feed("c completed", child_completed("wf-node2", R"([{"kind":"request_memory_write","proposal":{"name":"n","kind":"user","content":"remember"}}])"));
  op.answer("persist_memory", failed("storage_unavailable", "read-only store"));
  op.answer("spawn_tasks", failed("transport_exhausted", "host down"));
  op.check_restores("terminal");
  EXPECT_TRUE(op.live.runtime.view.terminal.has_value());
  EXPECT_EQ(op.diverged, std::vector<std::string>{});
  EXPECT_EQ(op.refused_restores, std::set<std::string>{});
  EXPECT_TRUE(op.differs_from.empty());
}

}  // namespace
}  // namespace tc::checkpoint::scripted_restore_test
