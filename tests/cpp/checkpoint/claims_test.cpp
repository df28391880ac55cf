// The claims a checkpoint makes about itself: the bounded tail's shape, the structured
// message bodies, and the three digests a sealed checkpoint carries.
#include <gtest/gtest.h>

#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "transaction/fixture.hpp"

namespace tc::checkpoint::claims_test {
namespace {

using namespace transaction::testing;

// Renders a status as "ok" or "<kind>: <message>". The kind's integer value indexes the table
// directly, so the table must list the names in the order of CheckpointError::Kind's underlying
// values.
std::string error_text(const Status<CheckpointError>& status) {
  if (status) return "ok";
  static constexpr std::string_view kinds[] = {"incompatible", "corrupted", "malformed"};
  return std::string(kinds[static_cast<int>(status.error().kind)]) + ": " + status.error().message;
}

// Builds one bounded-tail entry: a forced-compaction input with id "f<step>" for operation `op`,
// recorded at `step` under the digest parsed from `digest_text`. Passing another `op` yields an
// entry of a foreign operation.
state::CanonicalInput tail_entry(std::uint64_t step, std::string_view digest_text, std::string_view op = "op") {
  return state::CanonicalInput{step, digest(digest_text), transaction::testing::input(kForceCompact, "f" + std::to_string(step), step, op)};
}

// Each row feeds check_checkpoint_tail_shape and names the first rule it breaks. The rules are:
// through must not precede base; an empty tail needs head == base digest; the tail length must be
// through - base; steps must run contiguously from base + 1; every entry must belong to `op`; and
// the last entry's digest must equal the head. For example, base 5 through 7 needs exactly steps 6
// and 7.
TEST(CheckpointClaims, TailShape) {
  const wire::OperationId op = wire::OperationId::parse("op").value();
  const wire::Digest a = digest("sha256:a"), b = digest("sha256:b"), c = digest("sha256:c");
  // `through` and `head` are the checkpoint's own claims, and `tail` is what it actually carries.
  // `expected` is error_text's rendering of the result.
  const struct {
    std::uint64_t base;
    wire::Digest base_digest;
    std::uint64_t through;
    wire::Digest head;
    std::vector<state::CanonicalInput> tail;
    std::string expected;
  } cases[] = {
      {5, a, 5, a, {}, "ok"},
      {5, a, 7, c, {tail_entry(6, "sha256:b"), tail_entry(7, "sha256:c")}, "ok"},
      {5, a, 4, a, {}, "corrupted: checkpoint op bases at step 5 but covers only through 4"},
      {5, a, 5, b, {},
       "corrupted: checkpoint op covers no tail, so its base sha256:a and its covered head sha256:b name the same "
       "record — but they differ"},
      // One entry with through = base is a length mismatch, not the equal-steps test.
      {5, a, 5, a, {tail_entry(6, "sha256:a")}, "corrupted: checkpoint op covers (5, 5] — 0 inputs — but its bounded tail holds 1"},
      {5, a, 7, c, {tail_entry(6, "sha256:b"), tail_entry(8, "sha256:c")},
       "corrupted: checkpoint op bounded tail is not the contiguous range (5, 7]: position 1 is step 8 where step 7 "
       "was due"},
      {5, a, 6, b, {tail_entry(6, "sha256:b", "other")},
       "incompatible: checkpoint op bounded tail carries an input of operation other at step 6"},
      {5, a, 6, c, {tail_entry(6, "sha256:b")},
       "corrupted: checkpoint op claims covered head sha256:c, but its bounded tail ends at sha256:b on step 6"},
  };
  // The same operation id "op" is used for every row, so only the tail-entry row built with
  // "other" trips the operation check.
  for (const auto& t : cases)
    EXPECT_EQ(error_text(check_checkpoint_tail_shape(op, t.base, t.base_digest, t.through, t.head, t.tail)), t.expected);
}

// Exercises check_structured_message_bodies and check_page_out_bodies. A structured body must
// carry exactly one durable form, and that form must validate. Inline bodies are not inspected.
TEST(CheckpointClaims, StructuredBodiesAreCheckedInOrder) {
  // The base64 payload fails validation, so any body that embeds this block is rejected.
  const DurableContentBlock bad_image =
      DurableImageBlock{{DurableSource{DurableBase64Source{"!!"}}, std::nullopt, std::nullopt}};
  // Dereferencing assumes the validator returns an error for bad_image. The expectations below
  // reuse that exact text instead of restating the validator's wording.
  const std::string bad = *validate_durable_content(bad_image);
  const DurableContent good{{DurableTextBlock{"t"}}};
  // Wraps optional content and tool results into a stored structured body. Passing both, or
  // neither, makes the body-form rules visible.
  const auto structured = [](std::optional<DurableContent> content, std::vector<state::DurableToolResult> results) {
    return state::StoredMessageBody{state::StructuredMessageBody{std::move(content), std::move(results)}};
  };
  // The cases show the rules for one body. Empty but present content is accepted. Content plus any
  // tool result counts as two forms. Missing content with no results counts as none. A tool result
  // is validated for a non-empty call_id and for its own content blocks.
  const struct {
    state::StoredMessageBody body;
    std::string expected;
  } cases[] = {
      {state::InlineMessageBody{"x", std::nullopt, false}, "ok"},
      {structured(good, {}), "ok"},
      {structured(DurableContent{}, {}), "ok"},
      {structured(good, {{"c", false, {}}}), "incompatible: structured message carries more than one durable body form"},
      {structured(std::nullopt, {}), "incompatible: structured message carries no durable content"},
      {structured(DurableContent{{bad_image}}, {}), "incompatible: structured message carries invalid durable content: " + bad},
      {structured(std::nullopt, {{"", false, {}}}),
       "incompatible: structured message carries invalid durable tool result: tool result call_id must be a non-empty "
       "string"},
      {structured(std::nullopt, {{"c", true, {bad_image}}}),
       "incompatible: structured message carries invalid durable tool result: " + bad},
  };
  // Each body is placed as the sole History message of a fresh VM, so the rendered error comes
  // from that body alone.
  for (const auto& c : cases) {
    state::ContextVmState vm;
    vm.messages.push_back(state::StoredMessageState{state::StoredMessagePartition::History, "user", c.body, {}, 1});
    EXPECT_EQ(error_text(check_structured_message_bodies(vm)), c.expected);
  }
  // Messages first, then slot bodies, then pending messages.
  state::ContextVmState vm;
  // The slot body (no content) and the slot's pending message (invalid image) are both bad. The
  // reported error is the body's, which shows slot bodies are checked before pending messages.
  state::KnowledgeSlotState slot;
  slot.role = "user";
  slot.body = structured(std::nullopt, {});
  slot.pending = state::StoredMessageState{state::StoredMessagePartition::History, "user",
                                           structured(DurableContent{{bad_image}}, {}), {}, 1};
  vm.knowledge.push_back(slot);
  EXPECT_EQ(error_text(check_structured_message_bodies(vm)), "incompatible: structured message carries no durable content");

  // The history of a page-out: the one in flight first, then the queued ones.
  const auto page_out = [](state::StoredMessageBody body) {
    return state::PageOutState{{state::ArchivedMessageState{"user", std::move(body), {}}}, "durable", {}, 1, {}};
  };
  // The in-flight effect is good, so the error must come from the second queued effect.
  state::SchedulerState scheduler;
  scheduler.active_host_effect = page_out(structured(good, {}));
  scheduler.deferred_host_effects = {page_out(structured(good, {})), page_out(structured(DurableContent{{bad_image}}, {}))};
  EXPECT_EQ(error_text(check_page_out_bodies(scheduler)), "incompatible: structured message carries invalid durable content: " + bad);
  // Now the in-flight effect is bad as well. Its "no durable content" wins over the queued invalid
  // image, showing the active effect is checked first.
  scheduler.active_host_effect = page_out(structured(std::nullopt, {}));
  EXPECT_EQ(error_text(check_page_out_bodies(scheduler)), "incompatible: structured message carries no durable content");
  // With no active effect and only good queued effects, the scheduler passes. An absent active
  // effect is therefore not an error.
  scheduler.active_host_effect.reset();
  scheduler.deferred_host_effects.pop_back();
  EXPECT_EQ(error_text(check_page_out_bodies(scheduler)), "ok");
}

// The candidate bases at step 5 and covers through step 6 with one tail entry at step 6 whose
// digest equals the claimed head b, so the tail shape holds and sealing succeeds.
TEST(CheckpointClaims, SealedCheckpointVerifiesAndEveryTamperedDigestIsNamed) {
  CheckpointCandidate candidate{wire::OperationId::parse("op").value(), digest("sha256:g"), 5, digest("sha256:a"), 6,
                                digest("sha256:b"), state::LogicalKernelState{}, {tail_entry(6, "sha256:b")}};
  auto sealed = seal_checkpoint_candidate(candidate);
  ASSERT_TRUE(sealed.ok()) << sealed.error().message;
  EXPECT_EQ(error_text(verify_checkpoint_claims(*sealed)), "ok");
  EXPECT_NE(sealed->tail_digest.text(), "sha256:4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");

  const wire::Digest wrong = digest("sha256:0000");
  // Copies the sealed projection and overwrites one digest member through a pointer-to-member.
  // Each of the three members is then reported by its own name: logical state, bounded tail, or
  // body.
  const auto tampered = [&](wire::Digest CheckpointProjection::*member) {
    CheckpointProjection copy = *sealed;
    copy.*member = wrong;
    return error_text(verify_checkpoint_claims(copy));
  };
  EXPECT_EQ(tampered(&CheckpointProjection::state_digest),
            "corrupted: checkpoint op through step 6: the logical state hashes to " + sealed->state_digest.text() +
                ", but the checkpoint claims sha256:0000");
  EXPECT_EQ(tampered(&CheckpointProjection::tail_digest),
            "corrupted: checkpoint op through step 6: the bounded tail hashes to " + sealed->tail_digest.text() +
                ", but the checkpoint claims sha256:0000");
  EXPECT_EQ(tampered(&CheckpointProjection::checkpoint_digest),
            "corrupted: checkpoint op through step 6: the body hashes to " + sealed->checkpoint_digest.text() +
                ", but the checkpoint claims sha256:0000");
  // Sealing refuses a shape the claims would refuse, with the same error.
  candidate.through_step_seq = 7;
  // A claimed range of (5, 7] needs two inputs but the tail holds one, so sealing fails.
  // `.message` omits the "corrupted:" prefix that error_text would add.
  EXPECT_EQ(seal_checkpoint_candidate(candidate).error().message,
            "checkpoint op covers (5, 7] — 2 inputs — but its bounded tail holds 1");
}

// The ack token is op + ":checkpoint:7:" (14 bytes) + a 71-byte digest. An op of 256 - 14 - 71 =
// 171 bytes gives exactly 256 bytes; one byte more is refused.
TEST(CheckpointClaims, AnAckTokenBeyondTheBrandedBoundIsNeverHandedOut) {
  const auto written = [](std::size_t op_length) {
    const std::string op(op_length, 'o');
    CheckpointCandidate candidate{wire::OperationId::parse(op).value(), digest("sha256:g"), 7, digest("sha256:a"), 7,
                                  digest("sha256:a"), state::LogicalKernelState{}, {}};
    // `.value()` requires sealing to succeed even for the over-long op. The limit is enforced only
    // by write_checkpoint, as a ResourceLimitExceeded fault.
    return write_checkpoint(seal_checkpoint_candidate(std::move(candidate)).value());
  };
  // op + ":checkpoint:7:" + a 71-byte digest: 256 bytes at most.
  auto fits = written(256 - 14 - 71);
  ASSERT_TRUE(fits.ok()) << fits.error().message;
  EXPECT_EQ(fits->ack_token.text().size(), 256u);
  auto refused = written(256 - 14 - 71 + 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, wire::FaultCode::ResourceLimitExceeded);
  EXPECT_TRUE(refused.error().message.starts_with("wire scalar rejected: ")) << refused.error().message;
}

// Shows the order in which verify_checkpoint_claims checks its claims, reporting only the first
// that fails.
TEST(CheckpointClaims, TheFirstFailingClaimInOrderIsReported) {
  CheckpointCandidate candidate{wire::OperationId::parse("op").value(), digest("sha256:g"), 5, digest("sha256:a"), 6,
                                digest("sha256:b"), state::LogicalKernelState{}, {tail_entry(6, "sha256:b")}};
  const CheckpointProjection sealed = seal_checkpoint_candidate(candidate).value();
  const wire::Digest wrong = digest("sha256:0000");
  // All three digests wrong: the logical state is named.
  CheckpointProjection all_wrong = sealed;
  // All three digests are wrong, yet only the state digest is named, so the state claim is checked
  // before the tail and body claims.
  all_wrong.state_digest = all_wrong.tail_digest = all_wrong.checkpoint_digest = wrong;
  EXPECT_EQ(error_text(verify_checkpoint_claims(all_wrong)),
            "corrupted: checkpoint op through step 6: the logical state hashes to " + sealed.state_digest.text() +
                ", but the checkpoint claims sha256:0000");
  // A claim in upper-case hex is another text.
  CheckpointProjection upper = sealed;
  std::string text = sealed.checkpoint_digest.text();
  // Upper-cases only the hex after the 7-byte "sha256:" prefix. The claim then differs textually
  // from the computed lower-case digest, and the body claim fails.
  for (std::size_t i = 7; i < text.size(); ++i) text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  upper.checkpoint_digest = digest(text);
  EXPECT_TRUE(error_text(verify_checkpoint_claims(upper)).starts_with("corrupted: checkpoint op through step 6: the body"));
  // A bad structured body comes before a broken tail, and a bad pending message after
  // every message and slot body.
  CheckpointProjection both = sealed;
  state::KnowledgeSlotState slot;
  slot.role = "user";
  slot.body = state::StructuredMessageBody{DurableContent{}, {}};
  slot.pending = state::StoredMessageState{state::StoredMessagePartition::History, "user",
                                           state::StructuredMessageBody{std::nullopt, {}}, {}, 1};
  both.body.logical_state.context_vm.knowledge = {slot, slot};
  both.body.logical_state.context_vm.knowledge[1].body =
      state::StructuredMessageBody{DurableContent{}, {state::DurableToolResult{"c", false, {}}}};
  // Emptying the tail breaks the (5, 6] shape, and changing the logical state invalidates the
  // state digest. The structured-body error is still reported, so body checks precede both the
  // tail and the digest checks.
  both.body.tail_inputs.clear();
  EXPECT_EQ(error_text(verify_checkpoint_claims(both)),
            "incompatible: structured message carries more than one durable body form");
}

// Searches for a nesting depth at which the logical state still encodes but the checkpoint body,
// one level deeper, does not. At that depth, verification and sealing must both report Malformed.
TEST(CheckpointClaims, TheBodyNestsOneLevelDeeperThanTheState) {
  // Metadata nested ever deeper until the state still encodes but the body does not.
  CheckpointCandidate candidate{wire::OperationId::parse("op").value(), digest("sha256:g"), 5, digest("sha256:a"), 5,
                                digest("sha256:a"), state::LogicalKernelState{}, {}};
  candidate.logical_state.scheduler.plain.run_spec = LogicalAgentSpec{};
  json::Json nested = json::Json::array();
  std::optional<CheckpointProjection> at_limit;
  // Each pass wraps the previous array in one more array. The loop stops after 200 passes or once
  // such a depth is found.
  for (int depth = 0; depth < 200 && !at_limit; ++depth) {
    json::Json outer = json::Json::array();
    outer.push(std::move(nested));
    nested = std::move(outer);
    candidate.logical_state.scheduler.plain.run_spec->metadata = nested;
    // If the state itself no longer encodes, no depth can separate the two limits, and the loop
    // gives up.
    if (!state::encode_logical_state(candidate.logical_state)) break;
    auto state_bytes = state::encode_logical_state(candidate.logical_state);
    // The projection is given real state and empty-tail digests but a placeholder body digest.
    // Only digest_checkpoint_body's failure decides whether this depth is kept.
    CheckpointProjection checkpoint{candidate, wire::compute_digest(*state_bytes),
                                    wire::compute_digest(*encode_checkpoint_tail({})), digest("sha256:0")};
    if (!digest_checkpoint_body(candidate, checkpoint.state_digest, checkpoint.tail_digest)) at_limit = checkpoint;
  }
  ASSERT_TRUE(at_limit) << "no depth at which only the body is too deep";
  const std::string refused = error_text(verify_checkpoint_claims(*at_limit));
  EXPECT_TRUE(refused.starts_with("malformed: ")) << refused;
  EXPECT_EQ(seal_checkpoint_candidate(at_limit->body).error().kind, CheckpointError::Kind::Malformed);
}

// Shows that seal_and_write_checkpoint yields exactly what sealing and then writing yields. This
// covers success (bytes, step, head, state digest, token) and refusal (fault code and message).
TEST(CheckpointClaims, SealAndWriteGivesTheMemberByMemberBytesAndRefusals) {
  // When a tail is given, the claimed head is the last entry's digest; otherwise it is the base
  // digest. Length and contiguity therefore remain the only ways these candidates can break the
  // tail shape.
  const auto candidate = [](std::string op, std::uint64_t through, std::vector<state::CanonicalInput> tail) {
    return CheckpointCandidate{wire::OperationId::parse(op).value(), digest("sha256:g"), 5, digest("sha256:a"),
                               through, tail.empty() ? digest("sha256:a") : tail.back().record_digest,
                               state::LogicalKernelState{}, std::move(tail)};
  };
  const auto outcome = [](Result<WrittenCheckpoint, KernelFault> written) -> std::string {
    // A refusal renders the fault code's integer value with its message, so the two paths must
    // agree on both.
    if (!written) return "refused " + std::to_string(static_cast<int>(written.error().code)) + ": " + written.error().message;
    return written->checkpoint_bytes + " | " + std::to_string(written->through_step_seq) + " " +
           written->covered_head.text() + " " + written->state_digest.text() + " " + written->ack_token.text();
  };
  std::vector<CheckpointCandidate> cases;
  cases.push_back(candidate("op", 5, {}));
  cases.push_back(candidate("op", 6, {tail_entry(6, "sha256:b")}));
  // Metadata whose text holds the placeholder's member, as a key and inside a string.
  CheckpointCandidate rich = candidate("op", 5, {});
  rich.logical_state.scheduler.plain.run_spec = LogicalAgentSpec{};
  json::Json metadata = json::Json::object();
  metadata.set("logical_state", json::Json());
  // The member name "logical_state" appears both as a metadata key and inside a string value. Both
  // paths must produce identical bytes even when the text repeats that name.
  metadata.set("note", json::Json(std::string("\"logical_state\":null")));
  rich.logical_state.scheduler.plain.run_spec->metadata = metadata;
  state::ContextVmState& vm = rich.logical_state.context_vm;
  vm.messages.push_back(state::StoredMessageState{state::StoredMessagePartition::History, "user",
                                                  state::InlineMessageBody{"hi \u00e9", std::nullopt, false}, {}, 1});
  // The per-input lists, written entry by entry, with ids that need escapes.
  state::TransitionState& t = rich.logical_state.transition;
  // Ids with quotes and non-ASCII characters need escaping when written, and each id fills all
  // three per-input lists.
  for (const std::string id : {"in-1", "in-2 \"q\"", "in-\u00e9"}) {
    t.accepted_inputs.push_back({wire::InputId::parse(id).value(), 3, digest("sha256:c")});
    t.resolved_effects.push_back({wire::EffectId::parse("op:step:1:effect:" + id).value(), digest("sha256:d"),
                                  wire::InputId::parse(id).value(), 4});
    t.launch_tokens.push_back({state::make_launch_token("launch " + id).value(), 5});
  }
  cases.push_back(rich);
  // Refusals: a broken tail, a bad structured body, an ack token beyond its bound.
  cases.push_back(candidate("op", 7, {tail_entry(6, "sha256:b")}));
  CheckpointCandidate bad_body = candidate("op", 5, {});
  bad_body.logical_state.context_vm.messages.push_back(state::StoredMessageState{
      state::StoredMessagePartition::History, "user", state::StructuredMessageBody{std::nullopt, {}}, {}, 1});
  cases.push_back(bad_body);
  cases.push_back(candidate(std::string(256 - 14 - 71 + 1, 'o'), 5, {}));
  // Nested ever deeper: the state alone fits, then only the body is too deep, then neither.
  CheckpointCandidate deep = candidate("op", 5, {});
  deep.logical_state.scheduler.plain.run_spec = LogicalAgentSpec{};
  json::Json nested = json::Json::array();
  // Only passes from depth 119 through 129 add a candidate, so eleven progressively deeper
  // candidates are appended.
  for (int depth = 0; depth < 130; ++depth) {
    json::Json outer = json::Json::array();
    outer.push(std::move(nested));
    nested = std::move(outer);
    if (depth > 118) {
      deep.logical_state.scheduler.plain.run_spec->metadata = nested;
      cases.push_back(deep);
    }
  }
  // Counts refused outcomes: the three explicit refusals plus deep candidates, with at least six
  // in total required.
  int refused = 0;
  for (const CheckpointCandidate& c : cases) {
    auto sealed = seal_checkpoint_candidate(c);
    // The expected outcome maps a sealing error to a fault through checkpoint_error_to_fault, the
    // same conversion the combined call must match.
    const std::string expected = sealed ? outcome(write_checkpoint(*sealed))
                                        : outcome(Err{checkpoint_error_to_fault(std::move(sealed).error())});
    const std::string got = outcome(seal_and_write_checkpoint(c));
    EXPECT_EQ(got, expected);
    refused += got.starts_with("refused ");
  }
  EXPECT_GE(refused, 6);
}

}  // namespace
}  // namespace tc::checkpoint::claims_test
