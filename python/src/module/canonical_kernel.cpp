/*
 * Binds the canonical runtime to Python as _CanonicalKernel and its read-only result classes. Each
 * method forwards its unwrapped arguments to a transaction or checkpoint function and either
 * raises, a malformed scalar as ValueError and a kernel fault through raise_kernel_fault, or
 * copies the outcome into a result. finish_kernel gives each handle its runtime, which the methods
 * that use the kernel dereference without a check. prepare and commit share a planned step through
 * prepared_plan, and planned_step_text writes a plan's str on its first read and caches it in the
 * shared cell.
 */
#include "module/canonical_kernel.hpp"

#include <span>
#include <string_view>
#include <vector>

#include "binding/function.hpp"
#include "json/writer.hpp"
#include "module/kernel_fault.hpp"
#include "runtime/kernel/wire/checkpoint/ack.hpp"
#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "runtime/kernel/wire/checkpoint/rebase.hpp"
#include "runtime/kernel/wire/checkpoint/restore.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"
#include "runtime/kernel/wire/transaction/commit.hpp"
#include "runtime/kernel/wire/transaction/prepare.hpp"
#include "runtime/kernel/wire/transaction/projection_view.hpp"
#include "runtime/kernel/wire/transaction/replay.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"

namespace tc::py {

namespace {

using transaction::CanonicalRuntime;
using transaction::TransactionRefusal;

constexpr const char* kKernelDoc = "Durable canonical operation handle. It exposes no direct `step` method.";
constexpr const char* kRestoreDoc = "Replace this native object in place from a checkpoint plus post-checkpoint records.";
constexpr const char* kStepSeqDoc = "Python's arbitrary-precision `int` projection of `WireU64`.";
constexpr const char* kRecordBytesDoc = "Exact `KernelRecord::record_bytes()` from core.";

// Copies data into a new bytes object and owns the new reference; if creation fails, Python's
// error is already set and error_set passes it on.
PyResult<Ref> new_bytes(std::string_view data) {
  Ref bytes = Ref::steal(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size())));
  if (!bytes) return error_set();
  return bytes;
}

// No error handler is named, so decoding is strict: invalid UTF-8 fails with Python's decode error
// set instead of being replaced.
PyResult<Ref> new_str(std::string_view text) {
  Ref str = Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
  if (!str) return error_set();
  return str;
}

// Getters for the computed planned_step_json attributes; both go through planned_step_text, so the
// first read of either result writes the shared cell's text.
PyResult<Ref> preparation_planned_step(const CanonicalPreparation& p) { return planned_step_text(p.planned_step); }
PyResult<Ref> commit_planned_step(const CanonicalCommitResult& c) { return planned_step_text(c.planned_step); }

// A refused commit, abort or acknowledgement: a malformed argument is refused in the wire
// scalar's words, a kernel fault as its JSON.
tc::Err<PyErrSet> raise_refusal(const TransactionRefusal& refusal) {
  // A refusal without a scalar is taken to carry a fault; a scalar message m is raised as
  // ValueError with the text "wire scalar rejected: " followed by m.
  if (const auto* scalar = refusal.scalar()) return raise(PyExc_ValueError, "wire scalar rejected: " + scalar->message);
  return raise_kernel_fault(*refusal.fault());
}

PyStatus finish_kernel(CanonicalKernel& kernel) {
  // Runs as the spec's finish step; prepare, commit and the view readers below dereference
  // runtime, so they rely on it having run.
  kernel.runtime = std::make_unique<CanonicalRuntime>();
  return tc::Ok{};
}

PyResult<CanonicalPreparation> prepare(CanonicalKernel& kernel, std::string input_json) {
  // Every outcome, rejections included, becomes a result, but only a prepared one replaces
  // prepared_plan, with the very cell the result holds. A replay, a rejection or a failure
  // building the result leaves the earlier plan in place.
  const transaction::PrepareOutcome outcome = transaction::prepare_input(*kernel.runtime, input_json);
  TC_TRY_ASSIGN(CanonicalPreparation result, build_preparation_result(outcome));
  if (outcome.prepared()) kernel.prepared_plan = result.planned_step;
  return result;
}

PyResult<CanonicalCommitResult> commit(CanonicalKernel& kernel, std::string prepare_token, std::string appended_head) {
  auto committed = transaction::commit_transaction(*kernel.runtime, prepare_token, appended_head);
  // A refused commit returns here, before prepared_plan is touched.
  if (!committed) return raise_refusal(committed.error());
  transaction::CanonicalCommit& c = *committed;
  // Reuses the prepared cell only when its plan equals the committed one, carrying over any text
  // already written; otherwise a new cell without text wraps the committed plan.
  SharedPlannedStepText plan = kernel.prepared_plan && kernel.prepared_plan->plan == c.planned_step
                                   ? std::move(kernel.prepared_plan)
                                   : std::make_shared<PlannedStepText>(PlannedStepText{c.planned_step, Ref()});
  // Moving already emptied prepared_plan when it matched; this also drops a cell that did not
  // match, so after any successful commit no later commit can reuse an older plan.
  kernel.prepared_plan.reset();
  return CanonicalCommitResult{c.step_seq, c.record_digest.text(), std::move(plan), std::move(c.checkpoint_advice_json)};
}

PyResult<tc::Ok> abort(CanonicalKernel& kernel, std::string prepare_token) {
  auto aborted = transaction::abort_transaction(*kernel.runtime, prepare_token);
  // A refused abort raises like a refused commit; prepared_plan is not changed here.
  if (!aborted) return raise_refusal(aborted.error());
  return tc::Ok{};
}

PyResult<CanonicalCheckpointResult> checkpoint_candidate(const CanonicalKernel& kernel) {
  auto candidate = checkpoint::checkpoint_candidate(*kernel.runtime);
  if (!candidate) return raise_kernel_fault(candidate.error());
  return build_checkpoint_result(*candidate);
}

PyResult<CanonicalCheckpointResult> checkpoint_rebase(const CanonicalKernel& kernel, Bytes checkpoint_bytes) {
  auto rebased = checkpoint::checkpoint_rebase(*kernel.runtime, checkpoint_bytes.data);
  if (!rebased) return raise_kernel_fault(rebased.error());
  return build_checkpoint_result(*rebased);
}

PyResult<tc::Ok> ack_checkpoint(CanonicalKernel& kernel, std::uint64_t through_step_seq, std::string covered_head) {
  auto acked = checkpoint::ack_checkpoint(*kernel.runtime, through_step_seq, covered_head);
  if (!acked) return raise_refusal(acked.error());
  return tc::Ok{};
}

PyResult<CanonicalRestoreCostResult> restore(CanonicalKernel& kernel, std::optional<Bytes> checkpoint_bytes,
                                             std::vector<Bytes> record_bytes) {
  // The views point into the Bytes arguments, which this function owns until it returns, so they
  // stay valid through restore_operation; without checkpoint_bytes no checkpoint is passed.
  std::optional<std::string_view> checkpoint;
  if (checkpoint_bytes) checkpoint = checkpoint_bytes->data;
  std::vector<std::string_view> records;
  records.reserve(record_bytes.size());
  for (const Bytes& record : record_bytes) records.push_back(record.data);
  auto restored = checkpoint::restore_operation(*kernel.runtime, checkpoint, records);
  if (!restored) return raise_kernel_fault(restored.error());
  const checkpoint::CanonicalRestoreCost& cost = *restored;
  return CanonicalRestoreCostResult{cost.records_before_checkpoint, cost.tail_inputs_replayed,
                                    cost.records_after_checkpoint, cost.bytes_read};
}

PyResult<std::string> operation_lifecycle(const CanonicalKernel& kernel) {
  // The lifecycle's enum value indexes kOperationLifecycleNames directly, so that table's order
  // must follow the enum's.
  return std::string(effect::kOperationLifecycleNames[static_cast<std::size_t>(kernel.runtime->view.lifecycle)]);
}

// Written from the view into the thread's kept buffer and decoded from there into the str:
// the text is copied once, into the Python object.
PyResult<Ref> pending_effects_json(const CanonicalKernel& kernel) {
  json::ScratchText scratch;
  transaction::append_pending_effects_json(kernel.runtime->view, scratch.text());
  return new_str(scratch.text());
}

PyResult<std::string> projection_json(const CanonicalKernel& kernel) {
  return transaction::write_kernel_projection_json(kernel.runtime->view);
}

PyResult<std::string> project_planned_step_json(const CanonicalKernel&, std::string planned_step_json) {
  // Uses no kernel state; a planned step text the projection cannot read raises ValueError with
  // the projection's error message.
  auto projected = effect::project_planned_step<obs::KernelObservation>(planned_step_json);
  if (!projected) return raise(PyExc_ValueError, projected.error());
  return std::move(projected).value();
}

PyResult<std::string> published_effects_manifest_json(const CanonicalKernel&, std::string planned_step_json) {
  // Also reads only its argument; a failure becomes ValueError with the manifest's message.
  auto manifest = effect::published_effects_manifest<obs::KernelObservation>(planned_step_json);
  if (!manifest) return raise(PyExc_ValueError, manifest.error());
  return std::move(manifest).value();
}

PyResult<std::optional<std::string>> terminal_json(const CanonicalKernel& kernel) {
  const std::optional<effect::KernelTerminal>& terminal = kernel.runtime->view.terminal;
  // With no terminal yet the answer is None; otherwise the terminal is written as compact JSON.
  if (!terminal) return std::optional<std::string>();
  json::CompactWriter w;
  effect::write_kernel_terminal_json(w, *terminal);
  return std::optional<std::string>(w.take());
}

}  // namespace

PyResult<Ref> planned_step_text(const SharedPlannedStepText& cell) {
  // A missing cell means no plan, answered as Python None.
  if (!cell) return Ref::borrow(Py_None);
  // Written only while no str is cached; if decoding fails the error propagates and text stays
  // empty, so the next read tries again.
  if (!cell->text) {
    json::ScratchText scratch;
    effect::append_planned_step_json(*cell->plan, scratch.text());
    TC_TRY_ASSIGN(Ref text, new_str(scratch.text()));
    cell->text = std::move(text);
  }
  // Hands out the cached Ref, so each read after the first returns the same str object.
  return cell->text;
}

PyResult<CanonicalPreparation> build_preparation_result(const transaction::PrepareOutcome& outcome) {
  CanonicalPreparation out;
  // Exactly one of prepared, replayed and rejected applies; members that status does not set stay
  // None.
  if (const auto* p = outcome.prepared()) {
    out.status = "prepared";
    out.prepare_token = p->prepare_token.text();
    out.step_seq = p->record->step_seq;
    // A record with no previous digest leaves expected_head None.
    if (p->record->previous_record_digest) out.expected_head = p->record->previous_record_digest->text();
    out.record_digest = p->record->record_digest.text();
    // A failure to make the bytes abandons the whole result and raises.
    TC_TRY_ASSIGN(Ref bytes, new_bytes(p->record_bytes));
    out.record_bytes = std::move(bytes);
    out.planned_step = std::make_shared<PlannedStepText>(PlannedStepText{p->planned_step, Ref()});
  } else if (const auto* r = outcome.replayed()) {
    out.status = "replayed";
    out.step_seq = r->step_seq;
    out.record_digest = r->record_digest.text();
    // A replay may come without its record, leaving expected_head and record_bytes None, and
    // without a planned step, leaving planned_step_json None.
    if (r->record) {
      if (r->record->previous_record_digest) out.expected_head = r->record->previous_record_digest->text();
      TC_TRY_ASSIGN(Ref bytes, new_bytes(r->record->record_bytes()));
      out.record_bytes = std::move(bytes);
    }
    if (r->planned_step) out.planned_step = std::make_shared<PlannedStepText>(PlannedStepText{r->planned_step, Ref()});
  } else {
    out.status = "rejected";
    // A rejection sets only status and fault_json, the fault written as JSON.
    out.fault_json = wire::write_kernel_fault_json(outcome.rejected()->fault);
  }
  return out;
}

PyResult<CanonicalCheckpointResult> build_checkpoint_result(const checkpoint::WrittenCheckpoint& checkpoint) {
  TC_TRY_ASSIGN(Ref bytes, new_bytes(checkpoint.checkpoint_bytes));
  return CanonicalCheckpointResult{std::move(bytes), checkpoint.through_step_seq, checkpoint.covered_head.text(),
                                   checkpoint.state_digest.text(), checkpoint.ack_token.text()};
}

const ClassSpec<CanonicalPreparation>& CanonicalPreparation::py_class() {
  using C = CanonicalPreparation;
  static const ClassSpec<C> spec{
      .name = "_CanonicalPreparation",
      .fields =
          {
              field<&C::status>("status", {.read_only = true}),
              field<&C::prepare_token>("prepare_token", {.read_only = true}),
              field<&C::step_seq>("step_seq", {.doc = kStepSeqDoc, .read_only = true}),
              field<&C::expected_head>("expected_head", {.read_only = true}),
              field<&C::record_digest>("record_digest", {.read_only = true}),
              field<&C::record_bytes>("record_bytes", {.doc = kRecordBytesDoc, .read_only = true}),
              computed<&preparation_planned_step>("planned_step_json"),
              field<&C::fault_json>("fault_json", {.read_only = true}),
          },
  };
  return spec;
}

const ClassSpec<CanonicalCommitResult>& CanonicalCommitResult::py_class() {
  using C = CanonicalCommitResult;
  static const ClassSpec<C> spec{
      .name = "_CanonicalCommit",
      .fields =
          {
              field<&C::step_seq>("step_seq", {.read_only = true}),
              field<&C::record_digest>("record_digest", {.read_only = true}),
              computed<&commit_planned_step>("planned_step_json"),
              field<&C::checkpoint_advice_json>("checkpoint_advice_json", {.read_only = true}),
          },
  };
  return spec;
}

const ClassSpec<CanonicalCheckpointResult>& CanonicalCheckpointResult::py_class() {
  using C = CanonicalCheckpointResult;
  static const ClassSpec<C> spec{
      .name = "_CanonicalCheckpoint",
      .fields =
          {
              field<&C::checkpoint_bytes>("checkpoint_bytes", {.read_only = true}),
              field<&C::through_step_seq>("through_step_seq", {.read_only = true}),
              field<&C::covered_head>("covered_head", {.read_only = true}),
              field<&C::state_digest>("state_digest", {.read_only = true}),
              field<&C::ack_token>("ack_token", {.read_only = true}),
          },
  };
  return spec;
}

const ClassSpec<CanonicalRestoreCostResult>& CanonicalRestoreCostResult::py_class() {
  using C = CanonicalRestoreCostResult;
  static const ClassSpec<C> spec{
      .name = "_CanonicalRestoreCost",
      .fields =
          {
              field<&C::records_before_checkpoint>("records_before_checkpoint", {.read_only = true}),
              field<&C::tail_inputs_replayed>("tail_inputs_replayed", {.read_only = true}),
              field<&C::records_after_checkpoint>("records_after_checkpoint", {.read_only = true}),
              field<&C::bytes_read>("bytes_read", {.read_only = true}),
          },
  };
  return spec;
}

const ClassSpec<CanonicalKernel>& CanonicalKernel::py_class() {
  using C = CanonicalKernel;
  static const ClassSpec<C> spec{
      .name = "_CanonicalKernel",
      .signature = "()",
      .doc = kKernelDoc,
      .methods =
          {
              method<"prepare", "(input_json)", &prepare>(),
              method<"commit", "(prepare_token, appended_head)", &commit>(),
              method<"abort", "(prepare_token)", &abort>(),
              method<"checkpoint_candidate", "()", &checkpoint_candidate>(),
              method<"checkpoint_rebase", "(checkpoint_bytes)", &checkpoint_rebase>(),
              method<"ack_checkpoint", "(through_step_seq, covered_head)", &ack_checkpoint>(),
              method<"restore", "(checkpoint_bytes, record_bytes)", &restore>(kRestoreDoc),
              method<"lifecycle", "()", &operation_lifecycle>(),
              method<"pending_effects_json", "()", &pending_effects_json>(),
              method<"projection_json", "()", &projection_json>(),
              method<"project_planned_step_json", "(planned_step_json)", &project_planned_step_json>(),
              method<"published_effects_manifest_json", "(planned_step_json)", &published_effects_manifest_json>(),
              method<"terminal_json", "()", &terminal_json>(),
          },
      .finish = &finish_kernel,
  };
  return spec;
}

}  // namespace tc::py
