/*
 * Tests digests of effect outcomes and cancel commands, the readers of success records, and the
 * check that a launch or preempt answer fits its effect. The digest helper parses outcome text,
 * reads it with read_effect_outcome and hashes it with digest_effect_outcome, returning either the
 * digest text or the error, so equal and differing decisions compare as plain strings. The fit
 * helper wraps an effect body in a fixed envelope, reads a succeeded outcome and runs
 * check_outcome_fits_effect, returning "fits" or the misfit message. Cases show that
 * default-valued members and key order leave a digest unchanged, while list order and explicit
 * values change it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "effect/helpers.hpp"
#include "json/reader.hpp"
#include "runtime/kernel/wire/effect/cancel.hpp"
#include "runtime/kernel/wire/effect/milestone.hpp"
#include "runtime/kernel/wire/effect/preempt.hpp"
#include "runtime/kernel/wire/effect/resolution.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace tc::effect::resolution_test {
namespace {

// Read errors come back through to_string, while digest errors come back as their bare message.
std::string digest(std::string_view outcome_text) {
  auto outcome = read_effect_outcome(json::parse_content_text(outcome_text).value());
  if (!outcome) return outcome.error().to_string();
  auto d = digest_effect_outcome(*outcome);
  if (!d) return d.error().message;
  return d->text();
}

TEST(ResolutionDigest, EqualAndDifferentDecisions) {
  const std::string failed = digest(R"({"status":"failed","failure":{"kind":"unknown"}})");
  // Each digest text here has this length, which also tells a digest apart from an error message.
  EXPECT_EQ(failed.size(), 71u);
  // An explicit null retryable, an empty message and a different key order all digest like the
  // bare failure.
  EXPECT_EQ(failed, digest(R"({"failure":{"retryable":null,"message":"","kind":"unknown"},"status":"failed"})"));
  EXPECT_NE(failed, digest(R"({"status":"failed","failure":{"kind":"unknown","retryable":false}})"));
  EXPECT_NE(failed, digest(R"({"status":"failed","failure":{"kind":"protocol_error"}})"));
  EXPECT_NE(failed, digest(R"({"status":"failed","failure":{"kind":"unknown","message":"m"}})"));
  // Empty call-id lists digest the same as leaving them out.
  EXPECT_EQ(digest(R"({"status":"succeeded","result":{"kind":"approval"}})"),
            digest(R"({"status":"succeeded","result":{"kind":"approval","approved_call_ids":[],"denied_call_ids":[]}})"));
  // The outcome digest equals compute_digest over its canonical text, keys sorted.
  EXPECT_EQ(digest(R"({"status":"failed","failure":{"kind":"unknown"}})"),
            wire::compute_digest(R"({"failure":{"kind":"unknown"},"status":"failed"})").text());

  // A non-finite score is written as null, not refused.
  MilestoneCheckResult result{"p", false, {}, wire::ObservationFloat{std::numeric_limits<double>::quiet_NaN()}, ""};
  // A NaN score is not refused; the canonical text below shows it written as null.
  auto d = digest_effect_outcome(EffectSucceeded{MilestoneEvaluatedSuccess{result}});
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(effect_test::canonical(write_effect_outcome(EffectSucceeded{MilestoneEvaluatedSuccess{result}})),
            R"({"result":{"kind":"milestone_evaluated","result":{"passed":false,"phase_id":"p","score":null}},"status":"succeeded"})");
  MemoryRecall recall;
  recall.record_ref = wire::MemoryRecordRef::parse("r").value();
  recall.score = wire::ObservationFloat{INFINITY};
  // A default MemoryRecall writes empty strings and "kind":"user", and an infinite score again
  // becomes null.
  EXPECT_EQ(effect_test::canonical_of(recall), R"({"content":"","kind":"user","name":"","record_ref":"r","score":null})");

  // A payload number beyond the exact range is the canonical writer's refusal, as a fault.
  auto big = digest(R"({"status":"succeeded","result":{"kind":"provider","outcome":{"kind":"completed","message":{"role":"assistant","content":"x","tool_calls":[{"call_id":"c","name":"n","arguments":9007199254740993}]}}}})");
  // The provider payload's argument 9007199254740993 exceeds the exact range, so the digest fails
  // with the canonical writer's message.
  EXPECT_EQ(big, "integer 9007199254740993 exceeds the cross-language exact-integer range (±9007199254740991); logical "
                 "u64 travels as a decimal string");
  auto fault = digest_effect_outcome(read_effect_outcome(json::parse_content_text(
      R"({"status":"succeeded","result":{"kind":"provider","outcome":{"kind":"completed","message":{"role":"assistant","content":"x","tool_calls":[{"call_id":"c","name":"n","arguments":9007199254740993}]}}}})").value()).value());
  // The same refusal carries the MalformedEnvelope fault code.
  EXPECT_EQ(fault.error().code, wire::FaultCode::MalformedEnvelope);
}

TEST(ResolutionDigest, CancelCommand) {
  auto id = [](const char* s) { return wire::CallId::parse(s).value(); };
  // With no call ids, only "reason" is written, so the digest matches that one-key text.
  const auto bare = digest_cancel_command({CancelReason::User, {}}).value();
  EXPECT_EQ(bare, wire::compute_digest(R"({"reason":"user"})"));
  EXPECT_NE(bare, digest_cancel_command({CancelReason::Deadline, {}}).value());
  // Call-id order reaches the digest: [a, b] and [b, a] differ.
  EXPECT_NE(digest_cancel_command({CancelReason::User, {id("a"), id("b")}}).value(),
            digest_cancel_command({CancelReason::User, {id("b"), id("a")}}).value());
}

TEST(EffectSuccessRecords, ReadersAndReason) {
  EXPECT_EQ(read_stop_reason(json::Json("tool_use")).value(), ProviderStopReason::ToolUse);
  EXPECT_EQ(read_stop_reason(json::Json("length")).error().to_string(),
            "unknown variant `length`, expected one of `end_turn`, `tool_use`, `max_tokens`, `stop_sequence`, "
            "`content_filter`, `other`");
  EXPECT_EQ(read_task_preempt_status(json::parse_content_text(R"({"status":"failed"})").value()).error().to_string(),
            "missing field `failure`");
  EXPECT_EQ(read_task_preempt_status(json::parse_content_text(R"(["preempted"])").value()).error().to_string(),
            "invalid type: sequence, expected internally tagged enum TaskPreemptStatus");
  EXPECT_EQ(read_task_preempt_status(json::parse_content_text(R"({"status":"gone"})").value()).error().to_string(),
            "unknown variant `gone`, expected one of `preempted`, `already_finished`, `failed`");

  auto check = read_milestone_check_result(json::parse_content_text(R"({"phase_id":"p","passed":false})").value());
  ASSERT_TRUE(check.ok());
  // With no notes and no failed criteria the reason is empty, notes are used when set, and failed
  // criteria take over once present, joined by "; ".
  EXPECT_EQ(milestone_unmet_reason(*check), "");
  check->notes = "n";
  EXPECT_EQ(milestone_unmet_reason(*check), "n");
  check->failed_criteria = {"a", "b"};
  EXPECT_EQ(milestone_unmet_reason(*check), "unmet criteria: a; b");
  // notes may be absent but not null.
  EXPECT_EQ(read_milestone_check_result(json::parse_content_text(R"({"phase_id":"p","passed":true,"notes":null})").value())
                .error().to_string(),
            "invalid type: null, expected a string");
  EXPECT_EQ(read_milestone_check_result(json::parse_content_text(R"({"phase_id":"p"})").value()).error().to_string(),
            "missing field `passed`");
}

// What a launch or preempt answer must name, against the effect it answers: the misfit's
// text, or "fits".
std::string fit(std::string_view effect_body, std::string_view success_text) {
  // Every effect is answered under id op:step:1:effect:0 and input in-1, which is why that id
  // appears in the expected misfit heads.
  const std::string effect_text =
      R"({"effect_id":"op:step:1:effect:0","causation_input_id":"in-1","effect":)" + std::string(effect_body) + "}";
  auto pending = read_kernel_effect(json::parse_content_text(effect_text).value());
  if (!pending) return "effect: " + pending.error().to_string();
  auto outcome = read_effect_outcome(
      json::parse_content_text(R"({"status":"succeeded","result":)" + std::string(success_text) + "}").value());
  if (!outcome) return "outcome: " + outcome.error().to_string();
  // std::get assumes a succeeded outcome; every success_text here is wrapped in
  // "status":"succeeded".
  auto checked = check_outcome_fits_effect(*pending, std::get<EffectSucceeded>(*outcome).result);
  return checked ? "fits" : checked.error().message;
}

TEST(OutcomeFitsEffect, LaunchAndPreemptAnswersNameTheEffectsAttempts) {
  // The launch names wf-node0 and wf-node1, each with attempt "<task>:attempt:1".
  const std::string launch = [] {
    std::string tasks;
    for (const char* t : {"wf-node0", "wf-node1"}) {
      if (!tasks.empty()) tasks += ",";
      tasks += R"({"task_id":")" + std::string(t) + R"(","attempt_id":")" + t + R"(:attempt:1","launch_token":"op:step:1:launch:)" +
               t + R"(","node_id":"n","spec":{"goal":"g"}})";
    }
    return R"({"kind":"spawn_tasks","tasks":[)" + tasks + "]}";
  }();
  const std::string preempt =
      R"({"kind":"preempt_tasks","reason":"stop","attempts":[{"task_id":"wf-node0","attempt_id":"wf-node0:attempt:1"},)"
      R"({"task_id":"wf-node1","attempt_id":"wf-node1:attempt:1"}]})";
  auto spawned = [](std::string attempts) { return R"({"kind":"tasks_spawned","attempts":[)" + attempts + "]}"; };
  auto preempted = [](std::string attempts) { return R"({"kind":"tasks_preempted","attempts":[)" + attempts + "]}"; };
  // With no attempt given, the answer uses the task's own first attempt id, which matches the
  // launch.
  auto started = [](std::string task, std::string attempt = "") {
    return R"({"task_id":")" + task + R"(","attempt_id":")" + (attempt.empty() ? task + ":attempt:1" : attempt) +
           R"(","outcome":{"status":"started"}})";
  };
  auto stopped = [](std::string task, std::string attempt = "") {
    return R"({"task_id":")" + task + R"(","attempt_id":")" + (attempt.empty() ? task + ":attempt:1" : attempt) +
           R"(","outcome":{"status":"preempted"}})";
  };
  const std::string spawn_head = "the tasks_spawned answer to effect op:step:1:effect:0 ";
  const std::string spawn_rule =
      "a tasks_spawned answer reports each task its spawn_tasks launched, once, under the launched attempt id";
  const std::string preempt_head = "the tasks_preempted answer to effect op:step:1:effect:0 ";
  const std::string preempt_rule = "a tasks_preempted answer names only attempts its preempt_tasks named, each once";
  struct Case {
    std::string effect, success, expected;
  };
  // For spawn, order does not matter, but every launched task must appear exactly once under its
  // own attempt; the first missing task in launch order is reported, so an empty answer names
  // wf-node0.
  const Case cases[] = {
      {launch, spawned(started("wf-node1") + "," + started("wf-node0")), "fits"},
      {launch, spawned(started("wf-node0")),
       spawn_head + "leaves out task wf-node1 (attempt wf-node1:attempt:1); " + spawn_rule + ", started or failed"},
      {launch, spawned(""), spawn_head + "leaves out task wf-node0 (attempt wf-node0:attempt:1); " + spawn_rule +
                                ", started or failed"},
      {launch, spawned(started("wf-node0") + "," + started("wf-node1") + "," + started("root")),
       spawn_head + "names task root, which that effect does not name; " + spawn_rule},
      {launch, spawned(started("wf-node0") + "," + started("wf-node1") + "," + started("wf-node0")),
       spawn_head + "names task wf-node0 twice; " + spawn_rule},
      {launch, spawned(started("wf-node0", "wf-node1:attempt:1") + "," + started("wf-node1", "wf-node0:attempt:1")),
       spawn_head + "names task wf-node0 with attempt wf-node1:attempt:1, but the effect names it with attempt "
                    "wf-node0:attempt:1; " + spawn_rule},
      {preempt, preempted(""), "fits"},
      {preempt, preempted(stopped("wf-node1")), "fits"},
      {preempt, preempted(stopped("root")), preempt_head + "names task root, which that effect does not name; " + preempt_rule},
      {preempt, preempted(stopped("wf-node1") + "," + stopped("wf-node1")),
       preempt_head + "names task wf-node1 twice; " + preempt_rule},
      {preempt, preempted(stopped("wf-node0", "wf-node0:attempt:2")),
       preempt_head + "names task wf-node0 with attempt wf-node0:attempt:2, but the effect names it with attempt "
                      "wf-node0:attempt:1; " + preempt_rule},
      // Other answers are not compared with the effect here.
      {preempt, R"({"kind":"approval"})", "fits"},
  };
  // Streaming c.success identifies which answer failed.
  for (const Case& c : cases) EXPECT_EQ(fit(c.effect, c.success), c.expected) << c.success;
}

}  // namespace
}  // namespace tc::effect::resolution_test
