/*
 * Checks the reading of effect outcomes against the canonical JSON text they write back to. An
 * effect outcome is a succeeded or failed frame around a typed result or failure. The outcome
 * helper reads, writes with write_effect_outcome, renders through canonical_json_text and reads
 * that text again, so every accepted case is also a round trip. Refusals answer the reader's error
 * text. One test covers the frame and failure shapes, and the other covers each success result
 * kind.
 */
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "runtime/kernel/wire/effect/outcome.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"

namespace tc::effect_outcome_test {
namespace {

// Reads an outcome and answers its canonical text, or the refusal.
std::string outcome(std::string_view text) {
  // Each case must parse as JSON, since value() is taken unchecked.
  auto r = effect::read_effect_outcome(json::parse_content_text(text).value());
  if (!r) return r.error().to_string();
  // canonical_json_text may refuse the written value. That case is answered as not canonical
  // rather than compared.
  auto canonical = wire::canonical_json_text(effect::write_effect_outcome(*r));
  if (!canonical) return "not canonical";
  // Reading the written form back gives the same outcome.
  auto again = effect::read_effect_outcome(json::parse_content_text(*canonical).value());
  // A re-read that fails or gives a different outcome is reported with the canonical text, so a
  // writer that drops needed information fails the case visibly.
  if (!again || !(*again == *r)) return "round trip differs: " + *canonical;
  return *canonical;
}

TEST(EffectOutcome, FrameAndFailure) {
  struct Case { std::string_view text, expected; };
  // Canonical text orders members by key, so failure comes before status. A numeric status maps by
  // index: 1 to failed, 0 to succeeded. An empty message and a null retryable are dropped, while
  // message m and retryable false are kept. A failure kind may be a name, a single-key map whose
  // value is null, or a positional array.
  const Case cases[] = {
      {R"({"status":1,"failure":{"kind":"unknown"}})", R"({"failure":{"kind":"unknown"},"status":"failed"})"},
      {R"({"status":"failed","failure":{"kind":"unknown","message":"","retryable":null}})",
       R"({"failure":{"kind":"unknown"},"status":"failed"})"},
      {R"({"failure":{"retryable":false,"message":"m","kind":{"protocol_error":null}},"status":"failed"})",
       R"({"failure":{"kind":"protocol_error","message":"m","retryable":false},"status":"failed"})"},
      {R"(["failed",["unknown"]])", R"({"failure":{"kind":"unknown"},"status":"failed"})"},
      {R"({"status":0,"result":{"kind":2}})", R"({"result":{"kind":"approval"},"status":"succeeded"})"},
      {R"({"status":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"status":"succeeded","result":{"kind":"approval"},"failure":{}})", "unknown field `failure`, expected `result`"},
      {R"({"status":"failed","result":{}})", "unknown field `result`, expected `failure`"},
      {R"({"result":{}})", "missing field `status`"},
      {R"({"status":"failed","status":"failed"})", "duplicate field `status`"},
      {R"(true)", "invalid type: boolean `true`, expected internally tagged enum EffectOutcome"},
      {R"({"status":"failed","failure":{"kind":"lost"}})",
       "unknown variant `lost`, expected one of `transport_exhausted`, `protocol_error`, `storage_unavailable`, "
       "`permission_denied`, `resource_exhausted`, `unknown`"},
      {R"({"status":"failed","failure":{"kind":{"protocol_error":1}}})", "invalid type: integer `1`, expected unit"},
      {R"({"status":"failed","failure":{"kind":"unknown","x":1}})",
       "unknown field `x`, expected one of `kind`, `message`, `retryable`"},
      {R"({"status":"failed","failure":[]})", "invalid length 0, expected struct HostEffectFailure with 3 elements"},
      {R"({"status":"failed","failure":["unknown","",null,1]})", "invalid length 4, expected 3 elements in sequence"},
      {R"({"status":"succeeded","result":{"kind":10}})", "invalid value: integer `10`, expected variant index 0 <= i < 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

TEST(EffectOutcome, SuccessKinds) {
  // Extra measurements are dropped from tools results. denied_call_ids keeps its given order
  // rather than being sorted. The provider message is written with sorted keys, and a null token
  // count is omitted. Each provider outcome kind has its own member set, so context_overflow
  // refuses message. A stop reason or outcome kind outside the listed names is refused.
  struct Case { std::string_view text, expected; };
  // Task attempts nest their own status frames: numeric status 0 reads as started, started takes
  // no fields, and a spawn failure allows only kind and message. Preempt statuses must be objects,
  // and a null task id is refused as a branded string. For u64 fields such as recall_count and
  // original_size, a decimal string is accepted and a JSON number is refused. Recalls omit pinned
  // false, a null score and recall_count 0. Kind 9 reads as milestone_evaluated, whose write drops
  // empty failed_criteria and notes, and whose score must be a JSON number.
  const Case cases[] = {
      {R"({"status":"succeeded","result":{"kind":"tools","results":[],"measurements":[]}})",
       R"({"result":{"kind":"tools","results":[]},"status":"succeeded"})"},
      {R"({"status":"succeeded","result":{"kind":"tools"}})", "missing field `results`"},
      {R"({"status":"succeeded","result":{"kind":"approval","denied_call_ids":["b","a"]}})",
       R"({"result":{"denied_call_ids":["b","a"],"kind":"approval"},"status":"succeeded"})"},
      {R"({"status":"succeeded","result":{"kind":"provider","outcome":{"kind":"completed","message":{"role":"assistant","content":"hi"},"observed_input_tokens":0,"observed_output_tokens":null,"stop_reason":"end_turn"}}})",
       R"({"result":{"kind":"provider","outcome":{"kind":"completed","message":{"content":"hi","role":"assistant"},"observed_input_tokens":0,"stop_reason":"end_turn"}},"status":"succeeded"})"},
      {R"({"status":"succeeded","result":{"kind":"provider","outcome":{"kind":"context_overflow","message":{}}}})",
       "unknown field `message`, expected `observed_input_tokens`"},
      {R"({"status":"succeeded","result":{"kind":"provider","outcome":{"kind":"completed","message":{"role":"user","content":""},"stop_reason":"length"}}})",
       "unknown variant `length`, expected one of `end_turn`, `tool_use`, `max_tokens`, `stop_sequence`, `content_filter`, `other`"},
      {R"({"status":"succeeded","result":{"kind":"provider","outcome":{"kind":"overflow"}}})",
       "unknown variant `overflow`, expected `completed` or `context_overflow`"},
      {R"({"status":"succeeded","result":{"kind":"tasks_spawned","attempts":[{"task_id":"t","attempt_id":"a","outcome":{"status":0}},)"
       R"({"task_id":"t2","attempt_id":"a2","outcome":{"status":"failed","failure":{"kind":"unknown","message":""}}}]}})",
       R"({"result":{"attempts":[{"attempt_id":"a","outcome":{"status":"started"},"task_id":"t"},)"
       R"({"attempt_id":"a2","outcome":{"failure":{"kind":"unknown"},"status":"failed"},"task_id":"t2"}],"kind":"tasks_spawned"},"status":"succeeded"})"},
      {R"({"status":"succeeded","result":{"kind":"tasks_spawned","attempts":[{"task_id":"t","attempt_id":"a","outcome":{"status":"started","failure":{}}}]}})",
       "unknown field `failure`, there are no fields"},
      {R"({"status":"succeeded","result":{"kind":"tasks_spawned","attempts":[{"task_id":"t","attempt_id":"a","outcome":{"status":"failed","failure":{"kind":"unknown","retryable":true}}}]}})",
       "unknown field `retryable`, expected `kind` or `message`"},
      {R"({"status":"succeeded","result":{"kind":"tasks_spawned","attempts":[{"task_id":"t"}]}})", "missing field `attempt_id`"},
      {R"({"status":"succeeded","result":{"kind":"tasks_preempted","attempts":[{"task_id":"t","attempt_id":"a","outcome":{"status":"already_finished"}}]}})",
       R"({"result":{"attempts":[{"attempt_id":"a","outcome":{"status":"already_finished"},"task_id":"t"}],"kind":"tasks_preempted"},"status":"succeeded"})"},
      {R"({"status":"succeeded","result":{"kind":"tasks_preempted","attempts":[{"task_id":"t","attempt_id":"a","outcome":["preempted"]}]}})",
       "invalid type: sequence, expected internally tagged enum TaskPreemptStatus"},
      {R"({"status":"succeeded","result":{"kind":"tasks_preempted","attempts":[{"task_id":null,"attempt_id":"a","outcome":{"status":"preempted"}}]}})",
       "wire scalar rejected: task id must be a branded string, got null"},
      {R"({"status":"succeeded","result":{"kind":"memory_persisted","receipt":{"binding_id":"b","record_ref":"r","digest":"d"}}})",
       R"({"result":{"kind":"memory_persisted","receipt":{"binding_id":"b","digest":"d","record_ref":"r"}},"status":"succeeded"})"},
      {R"({"status":"succeeded","result":{"kind":"memory_persisted","receipt":{"binding_id":"b","record_ref":"r"}}})",
       "missing field `digest`"},
      {R"({"status":"succeeded","result":{"kind":"memory_queried","recalls":[{"record_ref":"r","name":"n","kind":"user","content":"c","recall_count":"0","pinned":false,"score":null},)"
       R"({"record_ref":"r","name":"n","kind":"project","content":"c","recall_count":"7","pinned":true,"score":3}]}})",
       R"({"result":{"kind":"memory_queried","recalls":[{"content":"c","kind":"user","name":"n","record_ref":"r"},)"
       R"({"content":"c","kind":"project","name":"n","pinned":true,"recall_count":"7","record_ref":"r","score":3}]},"status":"succeeded"})"},
      {R"({"status":"succeeded","result":{"kind":"memory_queried","recalls":[{"record_ref":"r","name":"n","kind":"user","content":"c","recall_count":2}]}})",
       "wire scalar rejected: u64 must be a decimal string, got the JSON number 2"},
      {R"({"status":"succeeded","result":{"kind":"memory_queried"}})", "missing field `recalls`"},
      {R"({"status":"succeeded","result":{"kind":"memory_queried","recalls":[],"receipt":{}}})",
       "unknown field `receipt`, expected `recalls`"},
      {R"({"status":"succeeded","result":{"kind":"page_out_archived","receipt":{"handle_id":"h","payload_ref":"p","digest":"d","original_size":"12"}}})",
       R"({"result":{"kind":"page_out_archived","receipt":{"digest":"d","handle_id":"h","original_size":"12","payload_ref":"p"}},"status":"succeeded"})"},
      {R"({"status":"succeeded","result":{"kind":"payload_loaded","handle_id":"h","payload":{"content":"","digest":"d","original_size":"0"}}})",
       R"({"result":{"handle_id":"h","kind":"payload_loaded","payload":{"content":"","digest":"d","original_size":"0"}},"status":"succeeded"})"},
      {R"({"status":"succeeded","result":{"kind":9,"result":{"phase_id":"p","passed":false,"failed_criteria":[],"notes":"","score":0.5}}})",
       R"({"result":{"kind":"milestone_evaluated","result":{"passed":false,"phase_id":"p","score":0.5}},"status":"succeeded"})"},
      {R"({"status":"succeeded","result":{"kind":"milestone_evaluated","result":{"phase_id":"p","passed":true,"score":"1"}}})",
       "wire scalar rejected: observation float must be a JSON number, got the string \"1\""},
  };
  // Like the frame test, every row is also a write and re-read check through the outcome helper.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tc::effect_outcome_test
