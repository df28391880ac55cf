// Journals recorded through the operation runtime: every input is prepared and committed on
// a live runtime and its record kept, so tests can hand the records (or their bytes) to the
// offline checks, alter them, and take checkpoint candidates along the way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "runtime/kernel/wire/effect/kernel_effect.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/transaction/record_link.hpp"
#include "transaction/host.hpp"

namespace tc::verifiable::testing {

using transaction::testing::envelope;

inline std::string succeeded(std::string_view result) {
  return R"({"status":"succeeded","result":)" + std::string(result) + "}";
}
inline std::string failed(std::string_view kind = "unknown", std::string_view message = "m") {
  return R"({"status":"failed","failure":{"kind":")" + std::string(kind) + R"(","message":")" + std::string(message) +
         R"("}})";
}
// A completed provider turn with the assistant's text and tool calls (JSON array text).
inline std::string provider_turn(std::string_view text, std::string_view calls = "[]") {
  return succeeded(R"({"kind":"provider","outcome":{"kind":"completed","message":{"role":"assistant","content":")" +
                   std::string(text) + R"(","tool_calls":)" + std::string(calls) + R"(},"stop_reason":"end_turn"}})");
}
inline std::string context_overflow() {
  return succeeded(R"({"kind":"provider","outcome":{"kind":"context_overflow"}})");
}

// The configuration members of a host supporting every effect kind with one tool.
inline constexpr std::string_view kAgentConfig =
    R"("tool_catalog":[{"name":"search","description":"find","parameters":{}}],)"
    R"("memory_access":{"binding_id":"mem","capabilities":{"read":true,"write":true}},)"
    R"("feature_policy":{"memory_enabled":true,"stable_core_tool_ids":["search"]})";

inline std::string agent_start(std::string_view goal = "g") {
  return R"({"kind":"start_operation","entry":{"kind":"agent","task":{"goal":")" + std::string(goal) +
         R"("}},"initial_context":{}})";
}
// A workflow of two independent nodes and one after the first.
inline std::string workflow_start() {
  return R"({"kind":"start_operation","entry":{"kind":"workflow","spec":{"name":"w","nodes":[)"
         R"({"node_id":"a","task":{"goal":"first"}},{"node_id":"b","task":{"goal":"beside a"}},)"
         R"({"node_id":"c","task":{"goal":"after a"},"depends_on":["a"]}]}},"initial_context":{}})";
}

struct RecordedJournal {
  std::string operation_id;
  transaction::CanonicalRuntime runtime;
  std::vector<wire::KernelRecord> records;
  std::uint64_t now_ms = 1000;
  std::uint64_t inputs = 0;

  explicit RecordedJournal(std::string op = "op", std::string_view config_members = kAgentConfig)
      : operation_id(std::move(op)) {
    run(transaction::testing::configure_json(transaction::testing::kAllSupport, config_members));
  }

  // Prepares and commits one input; the test fails when either refuses.
  void run(std::string_view input_json) {
    const std::string id = "in" + std::to_string(inputs++);
    now_ms += 10;
    transaction::PrepareOutcome o = transaction::prepare_input(runtime, envelope(input_json, id, now_ms, operation_id));
    const auto* p = o.prepared();
    ASSERT_NE(p, nullptr) << transaction::testing::outcome_text(o) << "\n  for " << input_json.substr(0, 300);
    wire::KernelRecord record = *p->record;
    auto c = transaction::commit_transaction(runtime, p->prepare_token.text(), record.record_digest.text());
    ASSERT_TRUE(c.ok()) << transaction::testing::refusal_text(c.error());
    records.push_back(std::move(record));
  }

  // The first pending effect of the kind (ascending effect id).
  effect::KernelEffect pending(std::string_view kind) const {
    for (const auto& [id, effect] : runtime.view.pending_effects)
      if (effect_kind_name(effect::effect_kind_of(effect.effect)) == kind) return effect;
    ADD_FAILURE() << "no pending " << kind;
    return effect::KernelEffect{};
  }
  void resolve(const effect::KernelEffect& effect, std::string_view outcome) {
    run(R"({"kind":"resolve_effect","effect_id":")" + effect.effect_id.text() + R"(","outcome":)" +
        std::string(outcome) + "}");
  }
  void answer(std::string_view kind, std::string_view outcome) { resolve(pending(kind), outcome); }

  // Resolves the pending spawn with every launch started.
  void launch_all() {
    const effect::KernelEffect spawn = pending("spawn_tasks");
    std::string attempts;
    for (const effect::TaskLaunch& t : std::get<effect::SpawnTasksEffect>(spawn.effect).tasks) {
      if (!attempts.empty()) attempts += ",";
      attempts += R"({"task_id":")" + t.task_id.text() + R"(","attempt_id":")" + t.attempt_id.text() +
                  R"(","outcome":{"status":"started"}})";
    }
    resolve(spawn, succeeded(R"({"kind":"tasks_spawned","attempts":[)" + attempts + "]}"));
  }

  // The checkpoint bytes of a candidate at the current head.
  std::string checkpoint() const {
    auto written = checkpoint::checkpoint_candidate(runtime);
    EXPECT_TRUE(written.ok()) << (written ? "" : transaction::testing::fault_text(written.error()));
    return written ? written->checkpoint_bytes : std::string();
  }

  std::vector<std::string> record_bytes() const {
    std::vector<std::string> out;
    for (const wire::KernelRecord& r : records) out.push_back(r.record_bytes());
    return out;
  }
};

// The record with its input digest and record digest computed again from its members.
inline wire::KernelRecord reseal(wire::KernelRecord r) {
  r.input_digest = wire::compute_digest(r.canonical_input);
  r.record_digest = wire::compute_record_digest(r.operation_id, r.input_id, r.step_seq, r.previous_record_digest,
                                                r.canonical_input, r.input_digest, r.step_digest)
                        .value();
  return r;
}

// A record that links after `previous` and carries `input_json` as input `input_id`; its
// digests hold, but no kernel planned it.
inline wire::KernelRecord forged_after(const wire::KernelRecord& previous, std::string_view input_json,
                                       std::string_view input_id) {
  wire::KernelRecord r = previous;
  r.input_id = wire::InputId::parse(std::string(input_id)).value();
  r.step_seq = previous.step_seq + 1;
  r.previous_record_digest = previous.record_digest;
  r.canonical_input =
      transaction::canonical_input_bytes(
          transaction::testing::input(input_json, input_id, 5000 + r.step_seq, previous.operation_id.text()))
          .value();
  return reseal(std::move(r));
}

}  // namespace tc::verifiable::testing
