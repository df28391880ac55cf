// Successful effect outcomes: the frame every success kind is resolved in (the dispatch by
// kind and its first check), the kernel-side form of one answered tool call, and the shared
// endings that turn the kernel's next request into a planned step.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/kernel/wire/driver/canonical_driver.hpp"
#include "runtime/kernel/wire/effect/outcome.hpp"
#include "types/durable_content.hpp"
#include "types/memory.hpp"
#include "types/tool_result.hpp"

namespace tc::driver {

// How an answered tool call counts: succeeded (no error), recoverable (an error the model
// can work around), fatal (a fatal result, and every call the kernel answers as not
// executed), denied (refused by the tool gate or the approval).
enum class ToolOutcomeClass : std::uint8_t { Succeeded, Recoverable, Fatal, Denied };
inline constexpr std::array<std::string_view, 4> kToolOutcomeClassNames = {"succeeded", "recoverable", "fatal",
                                                                           "denied"};

// The kernel-side form of one answered tool call.
struct ToolResultEntry {
  wire::CallId call_id;
  std::string content;
  std::optional<DurableContent> durable_content;  // inline results only
  bool is_error = false;
  ToolResultDisposition disposition = ToolResultDisposition::Recoverable;
  ToolOutcomeClass outcome_class = ToolOutcomeClass::Succeeded;
  friend bool operator==(const ToolResultEntry&, const ToolResultEntry&) = default;
};

// fatal when the disposition is fatal, else recoverable for an error, else succeeded.
ToolOutcomeClass classify_tool_result(bool is_error, ToolResultDisposition disposition);
// The transition's form of the entries, in order; a class other than succeeded travels as
// the result's failure class word.
std::vector<sched::KernelToolResult> to_kernel_tool_results(std::vector<ToolResultEntry> entries);
// One entry per call of the batch, in order, for a batch the executor could not run:
// "not executed: the executor could not run this batch ({kind}). The call did not take
// effect — try a different approach or a smaller step." (an error, recoverable, fatal class).
std::vector<ToolResultEntry> answer_unexecuted_calls(const std::vector<ToolCall>& batch, effect::HostEffectFailureKind kind);

// The tool-results transition over the entries (the measurements recorded for this batch
// only), keeping the observations already recorded in this step ahead of the transition's
// own: the transition starts by emptying the outbox.
sched::EffectRequest apply_turn_tool_results(sched::SemanticKernel& kernel, std::vector<ToolResultEntry> entries,
                                            const std::vector<ToolMeasurement>& measurements);

// The driver's root kind, or invalid_lifecycle "no root has started, so there is nothing to
// advance".
Result<effect::RootKind, KernelFault> require_root(const CanonicalDriver& driver);
// record_corrupted "effect {} resolves a {} this runtime never authored; the driver's ledger
// no longer describes the journal — rebuild from the records".
KernelFault unauthored_effect_fault(const wire::EffectId& effect_id, std::string_view what);
// Whether the spawn being resolved is the kernel's pending workflow batch: there is one, and
// the matched spawn launches one of its tasks (or the step names no matched effect). A
// relaunch's spawn is not.
bool answers_pending_batch(const sched::SemanticKernel& kernel, const KernelStepInput& input);
// The scope a memory binding is reported under: no tenant, the binding id as namespace.
MemoryScope memory_scope_of(const wire::MemoryBindingId& binding_id);

// A turn that a memory query or a payload load interrupted picks up again: the outbox is
// emptied, then the outstanding calls go out (or the next turn follows).
sched::EffectRequest resume_turn_with_empty_outbox(sched::SemanticKernel& kernel);

// The planned step of the kernel's next request: the state machine (none: nothing is asked
// and nothing is published) under the root kind, with the step's effect ordinal. The focus
// is the last committed one, except that a workflow completing under an agent root gives
// the turn back to the workflow's parent task.
Result<obs::PlannedStep, KernelFault> plan_from_request(CanonicalDriver& driver, const KernelStepInput& input,
                                                   std::optional<sched::EffectRequest> request,
                                                   std::optional<effect::RootKind> root_kind, std::uint32_t& effect_ordinal);

// A succeeded outcome, dispatched by its success kind.
Result<obs::PlannedStep, KernelFault> resolve_successful_outcome(CanonicalDriver& driver, const KernelStepInput& input,
                                                            StepScratch& scratch, const wire::EffectId& effect_id,
                                                            const effect::EffectSuccess& success);

}  // namespace tc::driver
