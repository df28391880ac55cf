#include "runtime/kernel/wire/transaction/prepare.hpp"

#include <limits>
#include <optional>

#include "json/structure_scan.hpp"
#include "util/invariant.hpp"
#include "runtime/kernel/wire/driver/events/kernel_step.hpp"
#include "runtime/kernel/wire/journal/canonical_input.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/transaction/admission.hpp"
#include "runtime/kernel/wire/transaction/normalize.hpp"
#include "runtime/kernel/wire/transaction/record_link.hpp"
#include "runtime/kernel/wire/transaction/replay.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"

namespace tc::transaction {

namespace {

[[gnu::cold, gnu::noinline]] KernelFault too_deep(std::uint64_t depth, std::uint64_t bound) {
  return KernelFault{wire::FaultCode::MalformedEnvelope,
                     wire::fill_message("kernel input nests {} levels deep; the absolute bound is {}",
                                        {std::to_string(depth), std::to_string(bound)})};
}

[[gnu::cold, gnu::noinline]] KernelFault too_many_entries(std::uint64_t entries, std::uint64_t bound) {
  return KernelFault{wire::FaultCode::MalformedEnvelope,
                     wire::fill_message("kernel input has a container with {} entries; the absolute bound is {}",
                                        {std::to_string(entries), std::to_string(bound)})};
}

// "<subject> <measured>[ <noun>]; the operation limit kernel_limits.<limit> is <bound>".
[[gnu::cold, gnu::noinline]] KernelFault over_operation_limit(std::string subject, std::uint64_t measured,
                                                              std::string_view noun, std::string_view limit,
                                                              std::uint64_t bound) {
  std::string spaced_noun;
  if (!noun.empty()) spaced_noun.append(" ").append(noun);
  return KernelFault{wire::FaultCode::ResourceLimitExceeded,
                     wire::fill_message("{} {}{}; the operation limit kernel_limits.{} is {}",
                                        {std::move(subject), std::to_string(measured), std::move(spaced_noun),
                                         std::string(limit), std::to_string(bound)})};
}

// The configured limits of an operation, applied to each input after its genesis: the
// nesting and container sizes of the canonical input (the bytes the record keeps), and the
// entries of the two collections an input brings into the operation, initial messages and
// knowledge entries. The genesis input meets only the absolute bounds.
std::optional<KernelFault> exceeds_operation_limits(const input::NormalizedInput& input, std::string_view canonical,
                                                    const config::ResolvedKernelLimits& limits) {
  if (const std::optional<json::StructureExcess> excess =
          json::scan_structure(canonical, limits.max_json_depth, limits.max_collection_entries)) {
    if (excess->kind == json::StructureExcess::Kind::Depth)
      // The scan stops at the first container past the limit, so the depth named is that one's.
      return over_operation_limit("canonical input opens a container at depth", excess->measured, "", "max_json_depth",
                                  limits.max_json_depth);
    return over_operation_limit("canonical input has a container with", excess->measured, "entries",
                                "max_collection_entries", limits.max_collection_entries);
  }
  const config::ResolvedCollectionLimits& collections = limits.collection_limits;
  auto knowledge = [&](std::string_view kind, std::size_t entries) -> std::optional<KernelFault> {
    if (entries <= collections.knowledge_entries) return std::nullopt;
    return over_operation_limit(std::string(kind) + " carries", entries, "knowledge entries",
                                "collection_limits.knowledge_entries", collections.knowledge_entries);
  };
  if (const auto* start = std::get_if<input::StartOperation>(&input.input)) {
    const input::InitialContext& initial = start->initial_context;
    if (initial.messages.size() > collections.initial_messages)
      return over_operation_limit("start_operation carries", initial.messages.size(), "initial messages",
                                  "collection_limits.initial_messages", collections.initial_messages);
    return knowledge("start_operation", initial.knowledge.size());
  }
  if (const auto* control = std::get_if<input::HostControl>(&input.input)) {
    if (const auto* seed = std::get_if<input::SeedKnowledgeCommand>(&control->command))
      return knowledge("seed_knowledge", seed->entries.size());
    if (const auto* mutation = std::get_if<input::ApplyKnowledgeMutationCommand>(&control->command))
      return knowledge("apply_knowledge_mutation", mutation->mutation.upsert.size());
  }
  return std::nullopt;
}

// The lifecycles in which an input kind is admissible, by the kind's position.
bool admissible(std::size_t kind, effect::OperationLifecycle lifecycle) {
  switch (kind) {
    case 0: return lifecycle == effect::OperationLifecycle::Created;
    case 1: return lifecycle == effect::OperationLifecycle::Configured;
    case 2:
    case 3: return lifecycle == effect::OperationLifecycle::Running || lifecycle == effect::OperationLifecycle::Suspended;
    default:
      return lifecycle == effect::OperationLifecycle::Configured || lifecycle == effect::OperationLifecycle::Running ||
             lifecycle == effect::OperationLifecycle::Suspended;
  }
}

// Steps 5 to 18 and 20 to 25: everything after the envelope is read except the plan itself.
// The checks fill the step input to plan in its place (the payload is moved once, from the
// envelope), or answer a finished outcome.
struct Planning {
  // Until the normalized input is moved in, a host control stands in for it: a default
  // input would be a whole configuration, large to make and drop.
  driver::KernelStepInput step{input::NormalizedInput{{}, {}, 0, input::NormalizedPayload{std::in_place_type<input::HostControl>}}, {}, 0, nullptr, {}};
  std::optional<wire::EffectId> resolving;
  std::string canonical_input;
  std::optional<wire::Digest> outcome_digest;  // of a resolution's outcome, for the commit
};

std::optional<PrepareOutcome> checks_before_plan(CanonicalRuntime& runtime, input::WireEnvelope&& envelope,
                                                 Planning& planning) {
  const JournalView& view = runtime.view;
  auto reject = [](KernelFault f) { return std::optional<PrepareOutcome>{RejectedOutcome{std::move(f)}}; };

  // 5. Binding and outstanding candidate; then the bound on derived identifiers.
  if (auto bound = check_binding(runtime, envelope.operation_id); !bound) return reject(std::move(bound).error());
  if (envelope.operation_id.text().size() > kMaxOperationIdBytes)
    return reject(KernelFault{wire::FaultCode::MalformedEnvelope,
                              wire::fill_message("operation id is {} bytes; the bound for derived identifiers is {}",
                                                 {std::to_string(envelope.operation_id.text().size()),
                                                  std::to_string(kMaxOperationIdBytes)})});

  // 6. Normalization.
  static const config::ResolvedOperationConfig defaults = config::default_operation_config();
  if (auto normalized = normalize_input_into(std::move(envelope), defaults, runtime.bounds, planning.step.input);
      !normalized)
    return reject(std::move(normalized).error());
  const input::NormalizedInput& input = planning.step.input;

  // 7. Canonical bytes.
  auto canonical_text = canonical_input_bytes(input);
  if (!canonical_text) return reject(wire::record_error_to_fault(canonical_text.error()));
  planning.canonical_input = std::move(*canonical_text);
  const std::string& canonical = planning.canonical_input;
#ifndef NDEBUG
  // A replay plans from the record's canonical input: the live step must see the same values.
  {
    auto decoded = wire::decode_canonical_input(canonical);
    TC_INVARIANT(decoded && *decoded == input, "an input reads back from its canonical text as it was accepted");
  }
#endif

  // 8. De-duplication by input id.
  if (auto it = view.committed_records.find({input.operation_id.text(), input.input_id.text()});
      it != view.committed_records.end()) {
    const KernelRecord& record = *it->second;
    if (record.canonical_input != canonical)
      return reject(KernelFault{wire::FaultCode::DuplicateInputConflict,
                                wire::fill_message("input {} was already accepted at step {} with a different payload",
                                                   {input.input_id.text(), std::to_string(record.step_seq)})});
    auto answer = replay_answer(runtime, record);
    if (!answer) return reject(std::move(answer).error());
    return PrepareOutcome{std::move(*answer)};
  }

  // 9. Inputs covered by a checkpoint (another payload is refused where the input's digest is
  // still known).
  if (auto answer = covered_answer(view, input.input_id.text())) {
    if (auto known = view.accepted_inputs.attached_digest(input.input_id.text());
        known && *known != wire::compute_digest(canonical).text())
      return reject(KernelFault{wire::FaultCode::DuplicateInputConflict,
                                wire::fill_message("input {} was already accepted at step {} with a different payload",
                                                   {input.input_id.text(), std::to_string(answer->step_seq)})});
    return PrepareOutcome{std::move(*answer)};
  }

  // 10. Canonical size, nesting, container and collection sizes against the operation's
  // limits (the genesis input has none yet).
  if (view.resolved_config && canonical.size() > view.resolved_config->kernel_limits.max_input_bytes)
    return reject(KernelFault{
        wire::FaultCode::ResourceLimitExceeded,
        wire::fill_message(
            "canonical input carries {} bytes; the operation limit is {}",
            {std::to_string(canonical.size()), std::to_string(view.resolved_config->kernel_limits.max_input_bytes)})});
  if (view.resolved_config) {
    if (auto fault = exceeds_operation_limits(input, canonical, view.resolved_config->kernel_limits))
      return reject(std::move(*fault));
  }

  // 11. Clock.
  if (input.observed_at_ms < view.last_observed_at_ms)
    return reject(KernelFault{
        wire::FaultCode::ClockRegression,
        wire::fill_message("input observed at {} precedes the last accepted input at {}",
                           {std::to_string(input.observed_at_ms), std::to_string(view.last_observed_at_ms)})});

  // 12. Cancellation.
  if (const auto* control = std::get_if<input::HostControl>(&input.input)) {
    if (const auto* cancel = std::get_if<effect::CancelCommand>(&control->command)) {
      auto check = check_cancellation(runtime, *cancel);
      if (!check) return reject(std::move(check).error());
      if (*check) return PrepareOutcome{std::move(**check)};
    }
  }

  // 13. Lifecycle gate.
  if (!admissible(input.input.index(), view.lifecycle))
    return reject(
        KernelFault{wire::FaultCode::InvalidLifecycle,
                    wire::fill_message("a {} input is not admissible while the operation is {}",
                                       {normalized_kind_name(input.input), lifecycle_display_name(view.lifecycle)})});

  // 14. Effect resolution.
  if (const auto* resolve = std::get_if<input::ResolveEffect>(&input.input)) {
    auto check = check_effect_resolution(runtime, resolve->effect_id, resolve->outcome, &planning.outcome_digest);
    if (!check) return reject(std::move(check).error());
    if (*check) return PrepareOutcome{std::move(**check)};
    planning.resolving = resolve->effect_id;
  }

  // 15. Tail records.
  if (view.tail.size() >= view.tail_bounds.hard_records)
    return reject(checkpoint_required_fault(
        wire::fill_message("the journal tail already holds {} records; its hard limit is {}",
                           {std::to_string(view.tail.size()), std::to_string(view.tail_bounds.hard_records)})));

  // 16. Step number.
  std::uint64_t step_seq = 0;
  if (view.head) {
    if (view.head->step_seq == std::numeric_limits<std::uint64_t>::max())
      return reject(step_seq_overflow_fault());
    step_seq = view.head->step_seq + 1;
  }

  // 17. The configuration the step is planned against.
  config::SharedConfig config = step_configuration(view, input);
  if (!config)
    return reject(KernelFault{wire::FaultCode::InvalidLifecycle,
                              "the operation has no genesis record, so it has no configuration to plan against"});
  // A workflow start the sub-agent limits cannot serve. Checked here rather than in the plan,
  // so that restore replays the starts committed before the check as they were.
  if (const auto* start = std::get_if<input::StartOperation>(&input.input)) {
    if (auto capacity = driver::check_workflow_capacity(*config, start->entry); !capacity)
      return reject(std::move(capacity).error());
  }

  // 18. Pending effects.
  // The step reads the matched effect where the view holds it; of the others it needs only
  // their number.
  const effect::KernelEffect* matched = planning.resolving ? find_pending_effect(runtime, *planning.resolving) : nullptr;
  planning.step.config = std::move(config);
  planning.step.step_seq = step_seq;
  planning.step.matched_effect = matched;
  planning.step.other_pending_effects = other_pending_effects(view, matched);
  return std::nullopt;
}

// Steps 20 to 25 after the plan; a refusal is the fault, the driver is rolled back by the
// caller.
Result<PreparedOutcome, KernelFault> finish_prepared(CanonicalRuntime& runtime, Planning& planning,
                                                     obs::PlannedStep&& planned_step) {
  driver::KernelStepInput& step = planning.step;
  // 20. Emission admission.
  TC_TRY(admit_planned_effects(runtime.view, planned_step, step.config->host_effect_support.supported, planning.resolving));

  // 21. Link the record, writing the bytes the host appends as it is hashed.
  std::uint64_t length = 0;
  std::string record_bytes;
  auto linked = link_kernel_record(runtime.view.head, step.input, std::move(planning.canonical_input), planned_step,
                                   &length, &record_bytes);
  if (!linked) return Err{wire::record_error_to_fault(linked.error())};
  KernelRecord& record = *linked;

  // 22. Tail bytes (the length was counted as the record was hashed).
  const TailBounds& bounds = runtime.view.tail_bounds;
  if (length > bounds.hard_bytes)
    return Err{KernelFault{
        wire::FaultCode::ResourceLimitExceeded,
        wire::fill_message("this record is {} bytes and the journal tail's hard limit is {}; no checkpoint can "
                           "make room for it",
                           {std::to_string(length), std::to_string(bounds.hard_bytes)})}};
  const std::uint64_t total = tail_byte_total(runtime);
  if (total + length > bounds.hard_bytes)
    return Err{checkpoint_required_fault(
        wire::fill_message("the journal tail holds {} bytes and this record adds {}; the hard "
                           "limit is {}",
                           {std::to_string(total), std::to_string(length), std::to_string(bounds.hard_bytes)}))};

  // 23. The prepare token, with the count this input raises it to.
  auto token = make_prepare_token(step.input.operation_id, record.step_seq, runtime.prepare_count + 1);
  if (!token) return Err{KernelFault{wire::FaultCode::MalformedEnvelope, std::move(token).error().message}};
  runtime.prepare_count += 1;

  // 24, 25. The candidate and the outcome, sharing one plan and one record.
  auto shared_step = std::make_shared<const obs::PlannedStep>(std::move(planned_step));
  auto shared_record = std::make_shared<const KernelRecord>(std::move(record));
  PreparedOutcome prepared{shared_step, *token, shared_record, std::move(record_bytes)};
  // Made in its place in the runtime: the input is moved once, from the step.
  struct Candidate {
    SharedPlannedStep& step;
    input::NormalizedInput& input;
    wire::PrepareToken& token;
    SharedKernelRecord& record;
    std::uint64_t length;
    std::optional<wire::Digest>& outcome_digest;
    operator TransactionCandidate() const {
      return TransactionCandidate{std::move(step), std::move(input), std::move(token), std::move(record), length,
                                  std::move(outcome_digest)};
    }
  };
  runtime.candidate.emplace(Candidate{shared_step, step.input, *token, shared_record, length, planning.outcome_digest});
  return prepared;
}

}  // namespace

Status<KernelFault> check_binding(const CanonicalRuntime& runtime, const wire::OperationId& operation_id) {
  if (runtime.poison) return Err{*runtime.poison};
  if (runtime.candidate)
    return Err{KernelFault{
        wire::FaultCode::TransactionConflict,
        wire::fill_message(
            "transaction candidate {} is still outstanding at step {}; commit or abort it before "
            "preparing another input",
            {runtime.candidate->prepare_token.text(), std::to_string(runtime.candidate->record->step_seq)})}};
  if (runtime.view.operation && *runtime.view.operation != operation_id)
    return Err{KernelFault{wire::FaultCode::OperationMismatch,
                           wire::fill_message("input belongs to operation {}, but this runtime is bound to {}",
                                              {operation_id.text(), runtime.view.operation->text()})}};
  return Ok{};
}

std::uint64_t tail_byte_total(const CanonicalRuntime& runtime) { return runtime.view.tail.bytes(); }

Status<KernelFault> scan_raw_input(std::string_view input, const config::AbsoluteInputBounds& bounds) {
  const std::optional<json::StructureExcess> excess =
      json::scan_structure(input, bounds.absolute_max_json_depth, bounds.absolute_max_collection_entries);
  if (!excess) return Ok{};
  if (excess->kind == json::StructureExcess::Kind::Depth)
    return Err{too_deep(excess->measured, bounds.absolute_max_json_depth)};
  return Err{too_many_entries(excess->measured, bounds.absolute_max_collection_entries)};
}

PrepareOutcome prepare_input(CanonicalRuntime& runtime, std::string_view text) {
  // 1. Size.
  if (text.size() > runtime.bounds.absolute_max_input_bytes)
    return RejectedOutcome{KernelFault{
        wire::FaultCode::MalformedEnvelope,
        wire::fill_message("kernel input is {} bytes; the absolute bound is {} bytes",
                           {std::to_string(text.size()), std::to_string(runtime.bounds.absolute_max_input_bytes)})}};
  // 2. Raw scan.
  if (!text.empty()) {
    if (auto scanned = scan_raw_input(text, runtime.bounds); !scanned) return RejectedOutcome{std::move(scanned).error()};
  }
  // 3. The envelope.
  auto envelope = input::read_wire_envelope(text);
  if (!envelope) return RejectedOutcome{KernelFault{wire::FaultCode::MalformedEnvelope, envelope.error().to_string()}};

  // 5 to 18. Nothing here touches the driver.
  Planning planning;
  if (auto answered = checks_before_plan(runtime, std::move(*envelope), planning)) return std::move(*answered);

  // 19. The plan, against an exact copy of the driver taken just before it. Every ending
  // other than prepared puts the copy back, also an invariant violation escaping the plan.
  bool holds_copy = false;
  if (!runtime.restore_slot) {
    runtime.restore_slot.fill(runtime.driver);
    holds_copy = true;
  }
  auto roll_back = [&] {
    if (!holds_copy) return;
    runtime.restore_slot.install(runtime.driver);
    holds_copy = false;
  };
  try {
    auto planned = driver::plan_step(runtime.driver, planning.step);
    if (!planned) {
      roll_back();
      return RejectedOutcome{std::move(planned).error()};
    }
    auto prepared = finish_prepared(runtime, planning, std::move(*planned));
    if (!prepared) {
      roll_back();
      return RejectedOutcome{std::move(prepared).error()};
    }
    // 26. A prepared input keeps the restore point until commit or abort.
    return std::move(*prepared);
  } catch (...) {
    roll_back();
    throw;
  }
}

}  // namespace tc::transaction
