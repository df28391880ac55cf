// _CanonicalKernel, the Python handle of one operation, and the snapshots its methods
// return. The handle owns one canonical runtime; every change goes through prepare and
// commit (or abort), checkpoint acknowledgement and restore. The results copy what they
// report when they are built: the record and checkpoint bytes become one Python bytes
// object each, handed out as that same object on every read. The one exception is a
// planned step's text, which most hosts never read: the results keep the shared plan and
// write its text on the first read of planned_step_json, then hand out that same str.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "binding/class.hpp"
#include "runtime/kernel/wire/checkpoint/written.hpp"
#include "runtime/kernel/wire/transaction/outcome.hpp"

namespace tc::transaction {
struct CanonicalRuntime;
}  // namespace tc::transaction

namespace tc::py {

// A planned step and its compact text, written on the first read and kept as the str
// every later read hands out. The preparation and the commit of one plan share one.
struct PlannedStepText {
  transaction::SharedPlannedStep plan;
  Ref text;  // the str, once read
};
using SharedPlannedStepText = std::shared_ptr<PlannedStepText>;

// The plan's text as a str, written on the first call; None without a plan.
PyResult<Ref> planned_step_text(const SharedPlannedStepText& cell);

// What prepare answers: "prepared", "replayed" or "rejected", with the members that status
// carries (the others None).
struct CanonicalPreparation {
  std::string status;
  std::optional<std::string> prepare_token;
  std::optional<std::uint64_t> step_seq;
  std::optional<std::string> expected_head;
  std::optional<std::string> record_digest;
  std::optional<Ref> record_bytes;  // a bytes object, made once
  SharedPlannedStepText planned_step;  // none: planned_step_json is None
  std::optional<std::string> fault_json;

  static const ClassSpec<CanonicalPreparation>& py_class();
};

struct CanonicalCommitResult {
  std::uint64_t step_seq = 0;
  std::string record_digest;
  SharedPlannedStepText planned_step;  // always holds a plan
  std::optional<std::string> checkpoint_advice_json;

  static const ClassSpec<CanonicalCommitResult>& py_class();
};

struct CanonicalCheckpointResult {
  Ref checkpoint_bytes;  // a bytes object, made once
  std::uint64_t through_step_seq = 0;
  std::string covered_head;
  std::string state_digest;
  std::string ack_token;

  static const ClassSpec<CanonicalCheckpointResult>& py_class();
};

struct CanonicalRestoreCostResult {
  std::uint64_t records_before_checkpoint = 0;
  std::uint64_t tail_inputs_replayed = 0;
  std::uint64_t records_after_checkpoint = 0;
  std::uint64_t bytes_read = 0;

  static const ClassSpec<CanonicalRestoreCostResult>& py_class();
};

struct CanonicalKernel {
  // Held behind a pointer: the instance is moved into its Python object once, and the
  // runtime is large and not cheaply movable.
  std::unique_ptr<transaction::CanonicalRuntime> runtime;
  // The plan of the last prepared input with its text, shared with its preparation result:
  // the commit of that plan answers the same text, written at most once.
  SharedPlannedStepText prepared_plan;

  static const ClassSpec<CanonicalKernel>& py_class();
};

// The preparation result of an outcome of prepare (a refusal becomes "rejected").
PyResult<CanonicalPreparation> build_preparation_result(const transaction::PrepareOutcome& outcome);
// The checkpoint result of a written checkpoint candidate.
PyResult<CanonicalCheckpointResult> build_checkpoint_result(const checkpoint::WrittenCheckpoint& checkpoint);

}  // namespace tc::py
