#include "runtime/kernel/wire/transaction/prepare.hpp"

#include <bit>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/transaction/admission.hpp"
#include "runtime/kernel/wire/transaction/normalize.hpp"
#include "runtime/kernel/wire/transaction/record_link.hpp"
#include "runtime/kernel/wire/transaction/replay.hpp"

namespace tc::runtime {

namespace {

using wire::FaultCode;
using wire::fill_message;

std::string dec(std::uint64_t n) { return std::to_string(n); }

KernelFault fault(FaultCode code, std::string message) { return KernelFault{code, std::move(message)}; }

// The string body starting at p: past its closing quote, an escape taking the byte after
// it; `end` when the text ends first.
const char* past_string_body(const char* p, const char* const end) {
  for (;;) {
#if defined(__SSE2__)
    // Sixteen bytes a step up to the next quote or backslash.
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const unsigned stops =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
      if (stops) {
        p += std::countr_zero(stops);
        break;
      }
      p += 16;
    }
#endif
    while (p < end && *p != '"' && *p != '\\') ++p;
    if (p == end) return end;
    if (*p++ == '"') return p;
    if (p < end) ++p;  // the escaped byte
  }
}

struct OpenContainer {
  std::uint64_t separators = 0;
  bool holds_value = false;
};

// The lifecycles in which an input kind is admissible, by the kind's position.
bool admissible(std::size_t kind, OperationLifecycle lifecycle) {
  switch (kind) {
    case 0: return lifecycle == OperationLifecycle::Created;
    case 1: return lifecycle == OperationLifecycle::Configured;
    case 2:
    case 3: return lifecycle == OperationLifecycle::Running || lifecycle == OperationLifecycle::Suspended;
    default:
      return lifecycle == OperationLifecycle::Configured || lifecycle == OperationLifecycle::Running ||
             lifecycle == OperationLifecycle::Suspended;
  }
}

// Steps 5 to 18 and 20 to 25: everything after the envelope is read except the plan itself.
// The answer is either a finished outcome or the step input to plan.
struct Planning {
  driver::KernelStepInput step;
  std::optional<wire::EffectId> resolving;
  std::string canonical_input;
  std::optional<wire::Digest> outcome_digest;  // of a resolution's outcome, for the commit
};

Result<Planning, PrepareOutcome> checks_before_plan(CanonicalRuntime& runtime, WireEnvelope&& envelope) {
  const JournalView& view = runtime.view;
  auto reject = [](KernelFault f) { return Err{PrepareOutcome{RejectedOutcome{std::move(f)}}}; };

  // 5. Binding and outstanding candidate; then the bound on derived identifiers.
  if (auto bound = check_binding(runtime, envelope.operation_id); !bound) return reject(std::move(bound).error());
  if (envelope.operation_id.text().size() > kMaxOperationIdBytes)
    return reject(fault(FaultCode::MalformedEnvelope,
                        fill_message("operation id is {} bytes; the bound for derived identifiers is {}",
                                     {dec(envelope.operation_id.text().size()), dec(kMaxOperationIdBytes)})));

  // 6. Normalization.
  static const config::ResolvedOperationConfig defaults = config::default_operation_config();
  auto normalized = normalize_input(std::move(envelope), defaults, runtime.bounds);
  if (!normalized) return reject(std::move(normalized).error());
  NormalizedInput& input = *normalized;

  // 7. Canonical bytes.
  auto canonical = canonical_input_bytes(input);
  if (!canonical) return reject(wire::record_error_to_fault(canonical.error()));

  // 8. De-duplication by input id.
  if (auto it = view.committed_records.find({input.operation_id.text(), input.input_id.text()});
      it != view.committed_records.end()) {
    const KernelRecord& record = *it->second;
    if (record.canonical_input != *canonical)
      return reject(fault(FaultCode::DuplicateInputConflict,
                          fill_message("input {} was already accepted at step {} with a different payload",
                                       {input.input_id.text(), dec(record.step_seq)})));
    auto answer = replay_answer(runtime, record);
    if (!answer) return reject(std::move(answer).error());
    return Err{PrepareOutcome{std::move(*answer)}};
  }

  // 9. Inputs covered by a checkpoint (another payload is refused where the input's digest is
  // still known).
  if (auto answer = covered_answer(view, input.input_id.text())) {
    if (auto known = view.accepted_inputs.attached_digest(input.input_id.text());
        known && *known != wire::compute_digest(*canonical).text())
      return reject(fault(FaultCode::DuplicateInputConflict,
                          fill_message("input {} was already accepted at step {} with a different payload",
                                       {input.input_id.text(), dec(answer->step_seq)})));
    return Err{PrepareOutcome{std::move(*answer)}};
  }

  // 10. Canonical size against the operation's limit (the genesis input has none yet).
  if (view.resolved_config && canonical->size() > view.resolved_config->kernel_limits.max_input_bytes)
    return reject(fault(FaultCode::ResourceLimitExceeded,
                        fill_message("canonical input carries {} bytes; the operation limit is {}",
                                     {dec(canonical->size()), dec(view.resolved_config->kernel_limits.max_input_bytes)})));

  // 11. Clock.
  if (input.observed_at_ms < view.last_observed_at_ms)
    return reject(fault(FaultCode::ClockRegression,
                        fill_message("input observed at {} precedes the last accepted input at {}",
                                     {dec(input.observed_at_ms), dec(view.last_observed_at_ms)})));

  // 12. Cancellation.
  if (const auto* control = std::get_if<HostControl>(&input.input)) {
    if (const auto* cancel = std::get_if<CancelCommand>(&control->command)) {
      auto check = check_cancellation(runtime, *cancel);
      if (!check) return reject(std::move(check).error());
      if (*check) return Err{PrepareOutcome{std::move(**check)}};
    }
  }

  // 13. Lifecycle gate.
  if (!admissible(input.input.index(), view.lifecycle))
    return reject(fault(FaultCode::InvalidLifecycle,
                        fill_message("a {} input is not admissible while the operation is {}",
                                     {normalized_kind_name(input.input), lifecycle_display_name(view.lifecycle)})));

  // 14. Effect resolution.
  std::optional<wire::EffectId> resolving;
  std::optional<wire::Digest> outcome_digest;
  if (const auto* resolve = std::get_if<ResolveEffect>(&input.input)) {
    auto check = check_effect_resolution(runtime, resolve->effect_id, resolve->outcome, &outcome_digest);
    if (!check) return reject(std::move(check).error());
    if (*check) return Err{PrepareOutcome{std::move(**check)}};
    resolving = resolve->effect_id;
  }

  // 15. Tail records.
  if (view.tail.size() >= view.tail_bounds.hard_records)
    return reject(checkpoint_required_fault(fill_message("the journal tail already holds {} records; its hard limit is {}",
                                                         {dec(view.tail.size()), dec(view.tail_bounds.hard_records)})));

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
    return reject(fault(FaultCode::InvalidLifecycle,
                        "the operation has no genesis record, so it has no configuration to plan against"));

  // 18. Pending effects.
  // The step reads the matched effect where the view holds it; of the others it needs only
  // their number.
  const KernelEffect* matched = resolving ? find_pending_effect(runtime, *resolving) : nullptr;
  const std::size_t others = view.pending_effects.size() - (matched ? 1 : 0);

  driver::KernelStepInput step{std::move(input), std::move(config), step_seq, matched, others};
  return Planning{std::move(step), std::move(resolving), std::move(*canonical), std::move(outcome_digest)};
}

// Steps 20 to 25 after the plan; a refusal is the fault, the driver is rolled back by the
// caller.
Result<PreparedOutcome, KernelFault> finish_prepared(CanonicalRuntime& runtime, Planning& planning,
                                                     PlannedStep planned_step) {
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
    return Err{fault(FaultCode::ResourceLimitExceeded,
                     fill_message("this record is {} bytes and the journal tail's hard limit is {}; no checkpoint can "
                                  "make room for it",
                                  {dec(length), dec(bounds.hard_bytes)}))};
  const std::uint64_t total = tail_byte_total(runtime);
  if (total + length > bounds.hard_bytes)
    return Err{checkpoint_required_fault(fill_message("the journal tail holds {} bytes and this record adds {}; the hard "
                                                      "limit is {}",
                                                      {dec(total), dec(length), dec(bounds.hard_bytes)}))};

  // 23. The prepare token, with the count this input raises it to.
  auto token = make_prepare_token(step.input.operation_id, record.step_seq, runtime.prepare_count + 1);
  if (!token) return Err{fault(FaultCode::MalformedEnvelope, std::move(token).error().message)};
  runtime.prepare_count += 1;

  // 24, 25. The candidate and the outcome, sharing one plan and one record.
  auto shared_step = std::make_shared<const PlannedStep>(std::move(planned_step));
  auto shared_record = std::make_shared<const KernelRecord>(std::move(record));
  PreparedOutcome prepared{shared_step, *token, shared_record, std::move(record_bytes)};
  runtime.candidate = TransactionCandidate{std::move(shared_step), std::move(step.input), std::move(*token),
                                           std::move(shared_record), length, std::move(planning.outcome_digest)};
  return prepared;
}

}  // namespace

Status<KernelFault> check_binding(const CanonicalRuntime& runtime, const wire::OperationId& operation_id) {
  if (runtime.poison) return Err{*runtime.poison};
  if (runtime.candidate)
    return Err{fault(FaultCode::TransactionConflict,
                     fill_message("transaction candidate {} is still outstanding at step {}; commit or abort it before "
                                  "preparing another input",
                                  {runtime.candidate->prepare_token.text(), dec(runtime.candidate->record->step_seq)}))};
  if (runtime.view.operation && *runtime.view.operation != operation_id)
    return Err{fault(FaultCode::OperationMismatch, fill_message("input belongs to operation {}, but this runtime is bound to {}",
                                                                {operation_id.text(), runtime.view.operation->text()}))};
  return Ok{};
}

std::uint64_t tail_byte_total(const CanonicalRuntime& runtime) { return runtime.view.tail.bytes(); }

Status<KernelFault> scan_raw_input(std::string_view input, const config::AbsoluteInputBounds& bounds) {
  // The open containers live on the stack up to the usual depth bound (one past it is the
  // deepest the scan ever holds); a larger bound takes the heap.
  constexpr std::size_t kInline = 128;
  OpenContainer inline_open[kInline];
  std::vector<OpenContainer> heap_open;
  OpenContainer* open = inline_open;
  if (bounds.absolute_max_json_depth >= kInline) {
    heap_open.resize(static_cast<std::size_t>(bounds.absolute_max_json_depth) + 1);
    open = heap_open.data();
  }
  std::size_t depth = 0;
  const char* p = input.data();
  const char* const end = p + input.size();
  while (p < end) {
    const char c = *p++;
    switch (c) {
      case '"':
        if (depth > 0) open[depth - 1].holds_value = true;
        p = past_string_body(p, end);
        break;
      case '\t':
      case '\n':
      case '\f':
      case '\r':
      case ' ': break;
      case '{':
      case '[':
        if (depth > 0) open[depth - 1].holds_value = true;
        open[depth++] = OpenContainer{};
        if (depth > bounds.absolute_max_json_depth)
          return Err{fault(FaultCode::MalformedEnvelope, fill_message("kernel input nests {} levels deep; the absolute bound is {}",
                                                                      {dec(depth), dec(bounds.absolute_max_json_depth)}))};
        break;
      case '}':
      case ']': {
        if (depth == 0) return Ok{};
        const OpenContainer closed = open[--depth];
        const std::uint64_t entries = closed.holds_value ? closed.separators + 1 : 0;
        if (entries > bounds.absolute_max_collection_entries)
          return Err{fault(FaultCode::MalformedEnvelope,
                           fill_message("kernel input has a container with {} entries; the absolute bound is {}",
                                        {dec(entries), dec(bounds.absolute_max_collection_entries)}))};
        break;
      }
      case ',':
        if (depth > 0) {
          open[depth - 1].separators += 1;
          open[depth - 1].holds_value = true;
        }
        break;
      default:
        if (depth > 0) open[depth - 1].holds_value = true;
        break;
    }
  }
  return Ok{};
}

PrepareOutcome prepare_input(CanonicalRuntime& runtime, std::string_view text) {
  // 1. Size.
  if (text.size() > runtime.bounds.absolute_max_input_bytes)
    return RejectedOutcome{fault(FaultCode::MalformedEnvelope,
                                 fill_message("kernel input is {} bytes; the absolute bound is {} bytes",
                                              {dec(text.size()), dec(runtime.bounds.absolute_max_input_bytes)}))};
  // 2. Raw scan.
  if (!text.empty()) {
    if (auto scanned = scan_raw_input(text, runtime.bounds); !scanned) return RejectedOutcome{std::move(scanned).error()};
  }
  // 3. The envelope.
  auto envelope = read_wire_envelope(text);
  if (!envelope) return RejectedOutcome{fault(FaultCode::MalformedEnvelope, envelope.error().to_string())};

  // 5 to 18. Nothing here touches the driver.
  auto planning = checks_before_plan(runtime, std::move(*envelope));
  if (!planning) return std::move(planning).error();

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
    auto planned = driver::plan_step(runtime.driver, planning->step);
    if (!planned) {
      roll_back();
      return RejectedOutcome{std::move(planned).error()};
    }
    auto prepared = finish_prepared(runtime, *planning, std::move(*planned));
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

}  // namespace tc::runtime
