/*
 * Finishes or withdraws the candidate that a canonical runtime holds between prepare and the
 * host's append. Commit refuses malformed texts, and refuses with the stored fault once the
 * runtime is poisoned. It poisons the runtime when no candidate is held or when the token or head
 * disagrees with the candidate. Otherwise it folds the candidate into the journal view, drops the
 * restore point and lets the driver commit the step. Abort drops the matching candidate and
 * reinstalls the driver's restore point. Poisoning keeps the first fault, which then answers every
 * later commit and abort.
 */
#include "runtime/kernel/wire/transaction/commit.hpp"

#include "runtime/kernel/wire/transaction/runtime.hpp"
#include "runtime/kernel/wire/transaction/tail.hpp"

namespace tc::transaction {

TC_VARIANT_MEMBERS_DEFINE(TransactionRefusal)

namespace {

// Records the fault as the runtime's poisoning fault unless one is stored; answers a copy
// of the stored one.
KernelFault poison_runtime(CanonicalRuntime& runtime, KernelFault fault) {
  // Only the first fault is kept, so every later refusal repeats the cause that first poisoned the
  // runtime.
  if (!runtime.poison) runtime.poison = std::move(fault);
  return *runtime.poison;
}

}  // namespace

Result<CanonicalCommit, TransactionRefusal> commit_transaction(CanonicalRuntime& runtime, std::string_view prepare_token,
                                                               std::string_view appended_head) {
  // Texts equal to the candidate's own token and record digest passed the branded rule
  // when those were made; only other texts are checked again.
  const bool names_candidate = runtime.candidate && runtime.candidate->prepare_token.text() == prepare_token &&
                               runtime.candidate->record->record_digest.text() == appended_head;
  if (!names_candidate) {
    // Malformed texts are refused before the poison check and never poison the runtime.
    if (auto st = wire::check_branded_ref(wire::PrepareTokenTag::kind, prepare_token); !st)
      return Err{TransactionRefusal{std::move(st).error()}};
    if (auto st = wire::check_branded_ref(wire::DigestTag::kind, appended_head); !st)
      return Err{TransactionRefusal{std::move(st).error()}};
  }
  // A poisoned runtime refuses every commit, even one that names the candidate exactly, and leaves
  // the candidate in place.
  if (runtime.poison) return Err{TransactionRefusal{*runtime.poison}};

  // A commit with no candidate outstanding poisons the runtime, so every later commit and abort is
  // refused with this fault.
  if (!runtime.candidate)
    return Err{TransactionRefusal{poison_runtime(
        runtime, KernelFault{wire::FaultCode::TransactionConflict,
                             wire::fill_message("commit reports a durable append for token {}, but no candidate is outstanding; "
                                                "a committed record is never re-committed and never aborted",
                                                {prepare_token})})}};
  // The candidate is used where it stands and let go on every way out, so its input is
  // moved only once, into the view.
  struct LetGo {
    std::optional<TransactionCandidate>& candidate;
    // Runs on every return below, the refusals included, so a commit naming the wrong token or
    // head also discards the candidate.
    ~LetGo() { candidate.reset(); }
  } let_go{runtime.candidate};
  TransactionCandidate& candidate = *runtime.candidate;
  if (candidate.prepare_token.text() != prepare_token)
    return Err{TransactionRefusal{poison_runtime(
        runtime, KernelFault{wire::FaultCode::TransactionConflict,
                             wire::fill_message("commit names token {}, but the outstanding candidate is {}; the runtime no "
                                                "longer describes what the journal holds",
                                                {prepare_token, candidate.prepare_token.text()})})}};
  if (candidate.record->record_digest.text() != appended_head)
    return Err{TransactionRefusal{poison_runtime(
        runtime, KernelFault{wire::FaultCode::TransactionConflict,
                             wire::fill_message("the journal head after the append is {}, but this candidate is {}; the append "
                                                "did not place this record, so the runtime must be rebuilt from the journal",
                                                {appended_head, candidate.record->record_digest.text()})})}};

  // The view keeps the candidate's own record, plan and input; what the answer needs of
  // them is taken first.
  const std::uint64_t step_seq = candidate.record->step_seq;
  // Record digest and plan are copied into the answer before the candidate's members are moved
  // into the view.
  CanonicalCommit out{step_seq, candidate.record->record_digest, candidate.planned_step, std::nullopt};
  // Takes the candidate's record, plan, input, length and outcome digest; a failure poisons the
  // runtime with the fault it returns.
  auto applied = apply_committed_step(runtime.view, std::move(candidate.record), std::move(candidate.planned_step),
                                      std::move(candidate.normalized_input), candidate.record_length,
                                      std::move(candidate.outcome_digest));
  if (!applied) return Err{TransactionRefusal{poison_runtime(runtime, std::move(applied).error())}};

  // Once the view holds the step, no abort can follow, so the restore point is dropped before the
  // driver commits.
  runtime.restore_slot.reset();
  // A driver refusal is returned as it is, without poisoning the runtime, although the view has
  // already taken the step.
  if (auto committed = driver::commit_planned_step(runtime.driver, step_seq); !committed)
    return Err{TransactionRefusal{std::move(committed).error()}};

  // Advice text is written only when applying the step returned advice.
  if (applied->advice) out.checkpoint_advice_json = write_checkpoint_advice_json(*applied->advice);
  return out;
}

Status<TransactionRefusal> abort_transaction(CanonicalRuntime& runtime, std::string_view prepare_token) {
  // Abort always checks the token, unlike commit; none of its refusals store a poisoning fault.
  if (auto st = wire::check_branded_ref(wire::PrepareTokenTag::kind, prepare_token); !st)
    return Err{TransactionRefusal{std::move(st).error()}};
  if (runtime.poison) return Err{TransactionRefusal{*runtime.poison}};
  if (!runtime.candidate)
    return Err{TransactionRefusal{KernelFault{
        wire::FaultCode::TransactionConflict,
        wire::fill_message("no candidate is outstanding for token {}; a record that reached the journal is never abortable",
                           {prepare_token})}}};
  if (runtime.candidate->prepare_token.text() != prepare_token)
    return Err{TransactionRefusal{KernelFault{
        wire::FaultCode::TransactionConflict, wire::fill_message("token {} does not name the outstanding candidate {}",
                                                                 {prepare_token, runtime.candidate->prepare_token.text()})}}};
  // The candidate is dropped before the restore point is checked, so a missing restore point still
  // leaves no candidate outstanding.
  runtime.candidate.reset();
  if (!runtime.restore_slot)
    return Err{TransactionRefusal{KernelFault{wire::FaultCode::TransactionConflict,
                                              "the transaction aborted a candidate but the canonical driver has no "
                                              "restore point"}}};
  runtime.restore_slot.install(runtime.driver);
  return Ok{};
}

}  // namespace tc::transaction
