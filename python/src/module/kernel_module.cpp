// The module taloncrest._kernel: start-up and the registry of its classes and functions.
//
// The registry is the order of the two tables below: `ABI`, then the classes, then the
// functions, each also listed in `__all__`. A new class is one line `&add_class<X>` at its
// place in the class table; a new function one line `function<"name", "(sig)", &fn>(doc)`
// at its place in the function table.
#include "binding/function.hpp"
#include "binding/module.hpp"
#include "harness/eval.hpp"
#include "module/agent_loop.hpp"
#include "module/canonical_kernel.hpp"
#include "module/context_dispatch.hpp"
#include "module/eval.hpp"
#include "module/evolution.hpp"
#include "module/governance.hpp"
#include "module/memory.hpp"
#include "module/memory_authority.hpp"
#include "module/messages.hpp"
#include "module/signals.hpp"
#include "module/verifiable.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"

namespace tc::py {

namespace {

constexpr long kAbi = 4;

using AddClass = PyStatus (*)(PyObject*);

// Classes, in registration order.
constexpr AddClass kClasses[] = {
    &add_class<ContentPartObj>,
    &add_class<ModelMessage>,
    &add_class<ToolCall>,
    &add_class<ToolExecutionResult>,
    &add_class<ToolSchema>,
    &add_class<RuntimeTask>,
    &add_class<LoopPolicy>,
    &add_class<LoopResult>,
    &add_class<TaskUpdate>,
    &add_class<SkillMetadata>,
    &add_class<CanonicalPreparation>,
    &add_class<CanonicalCommitResult>,
    &add_class<CanonicalCheckpointResult>,
    &add_class<CanonicalRestoreCostResult>,
    &add_class<CanonicalKernel>,
    &add_class<RuntimeSignal>,
    &add_class<SignalRouter>,
    &add_class<GovernanceVerdict>,
    &add_class<Governance>,
    &add_class<SessionData>,
    &add_class<MemoryScope>,
    &add_class<MemoryProvenance>,
    &add_class<MemoryRecord>,
    &add_class<PyCriterionResult>,
    &add_class<SkillCandidate>,
    &add_class<Verdict>,
};

// Functions, in registration order (kept for the process's life: the function objects
// point at these definitions).
std::vector<PyMethodDef>& functions() {
  static std::vector<PyMethodDef> defs = {
      function<"build_eval_messages", "(goal, criteria, result, attempt, extract_skill_on_pass=True)",
               &build_eval_messages>(harness::kBuildEvalMessagesDoc.data()),
      function<"parse_verdict", "(content)", &parse_verdict>(harness::kParseVerdictDoc.data()),
      function<"verdict_output_schema", "(extract_skill_on_pass=True)", &verdict_output_schema>(
          harness::kVerdictOutputSchemaDoc.data()),
      function<"verifiable_operation_json", "(request)", &verifiable_operation_json>(kVerifiableOperationJsonDoc),
      function<"evolution_validate_json", "(request)", &evolution_validate_json>(kEvolutionValidateJsonDoc),
      function<"memory_authority_json", "(request)", &memory_authority_json>(kMemoryAuthorityJsonDoc.data()),
      function<"context_prepare_json", "(request)", &context_prepare_json>(kContextPrepareJsonDoc.data()),
      function<"context_verify_json", "(request)", &context_verify_json>(kContextVerifyJsonDoc.data()),
  };
  return defs;
}

PyStatus module_body(PyObject* module) {
  Ref abi = Ref::steal(PyLong_FromLong(kAbi));
  if (!abi) return error_set();
  TC_TRY(add_to_module(module, "ABI", abi.get()));
  for (AddClass add : kClasses) TC_TRY(add(module));
  return add_functions(module, functions());
}

ModuleOnce once;

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "_kernel",  // m_name
    "",         // m_doc
    0,          // m_size: no per-module state; 0 so that every import calls the init function
    nullptr,    // m_methods: the body adds the functions
    nullptr,    // m_slots
    nullptr,    // m_traverse
    nullptr,    // m_clear
    nullptr,    // m_free
};

}  // namespace

}  // namespace tc::py

PyMODINIT_FUNC PyInit__kernel(void) {
  // Created here, before any class needs it, so that raising it later cannot fail.
  if (!tc::py::panic_exception()) return nullptr;
  return tc::py::start_module(tc::py::once, tc::py::definition, &tc::py::module_body);
}
