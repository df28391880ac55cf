// A kernel built from a configuration document and the driver's syscall records, with
// helpers that decode a tool call and execute it as one syscall of a provider turn.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_fixture.hpp"
#include "context/token_counter.hpp"
#include "json/reader.hpp"
#include "runtime/kernel/wire/driver/syscall/decode.hpp"
#include "runtime/kernel/wire/driver/syscall/dispatch.hpp"
#include "scheduler/kernel.hpp"

namespace tc::syscall::testing {

// Every host effect kind a fixture declares by default; tests pass a shorter list to make one kind
// unsupported.
inline constexpr std::string_view kAllSupport =
    R"("call_provider","execute_tools","spawn_tasks","persist_memory","query_memory","load_payload")";

// Holds one operation's config and genesis kernel plus the driver-side maps that execute_syscall
// fills. Each run rebuilds the driver state from these fields, so a test can change a field and
// the next call sees it.
struct SyscallFixture {
  config::ResolvedOperationConfig config;
  sched::SemanticKernel kernel;
  // When false, state() passes a null kernel, which the tests expect to fault as
  // invalid_lifecycle.
  bool genesis = true;
  sched::StepContext step;
  // Authored memory writes and queries keyed by the minted effect id; a pending entry here blocks
  // a second effect of the same kind.
  std::map<std::string, state::AuthoredMemoryWriteState> writes;
  std::map<std::string, state::AuthoredMemoryQueryState> queries;
  AuthoredWorkflow authored;
  // The default focus is an agent turn of root; workflow tests replace or clear it, along with
  // root_kind, to reach each fault.
  std::optional<effect::ExecutionFocus> focus = effect::ExecutionFocus{effect::AgentTurnFocus{wire::TaskId::parse("root").value()}};
  std::optional<effect::RootKind> root_kind = effect::RootKind::Agent;
  // Effect counter shared by every syscall of the step: the first minted effect gets index 0 and
  // later ones follow, so tests read how many effects were minted from it.
  std::uint32_t counter = 0;

  explicit SyscallFixture(std::string_view members = "", std::string_view supported = kAllSupport) {
    const std::string text = config::testing::doc(members, supported);
    // A document that fails to read records a test failure and returns with config and kernel
    // default-built.
    if (std::string read = config::testing::read_message(text); read != "ok") {
      ADD_FAILURE() << read;
      return;
    }
    auto resolved = config::testing::resolve_text(text);
    if (!resolved) ADD_FAILURE() << resolved.error().message;
    else config = std::move(*resolved);
    // The kernel is built even when resolution failed, from whatever config holds.
    kernel = sched::build_genesis_kernel(config, context::process_token_counter());
    // Operation op, input in-4 and step 4 are what produce effect ids such as op:step:4:effect:0
    // and the causation input in-4.
    step.operation_id = wire::OperationId::parse("op").value();
    step.input_id = wire::InputId::parse("in-4").value();
    step.step_seq = 4;
    step.observed_at_ms = 0;
    step.config = &config;
  }

  SyscallDriverState state() {
    return SyscallDriverState{genesis ? &kernel : nullptr, writes, queries, authored, focus, root_kind};
  }

  static effect::SyscallCausation causation_of(std::string_view caller) {
    // Every request is attributed to tool call c made by effect op:step:3:effect:0 of the previous
    // step, with the caller as its task.
    return effect::ProviderToolCausation{wire::EffectId::parse("op:step:3:effect:0").value(), wire::CallId::parse("c").value(),
                                 wire::TaskId::parse(std::string(caller)).value()};
  }

  SyscallResult run(const input::SyscallRequest& request, std::string_view caller = "root") {
    SyscallDriverState s = state();
    return execute_syscall(s, step, causation_of(caller), request, counter);
  }

  // Decodes the tool call and executes it; a decoding refusal is returned as it is.
  SyscallResult call(std::string_view tool, std::string_view arguments, std::string_view caller = "root") {
    // value() assumes the argument text parses as JSON; the tests pass only valid JSON.
    ToolCall c{wire::CallId::parse("c").value(), std::string(tool), json::parse_value_text(arguments).value()};
    DecodedSyscall decoded = decode_syscall_tool_call(c);
    if (const SyscallRejection* r = decoded.rejection()) return *r;
    return run(*decoded.request(), caller);
  }

  // Adds a task (a child of root, with a process record) to the table.
  sched::TaskControlBlock& add_task(std::string id) {
    sched::TaskControlBlock block = sched::new_task_control_block(id, kernel.loop_policy);
    block.parent_task_id = "root";
    block.process = sched::ChildProcess{};
    sched::insert_task_control_block(kernel.tasks, std::move(block));
    return *sched::find_task(kernel.tasks.tasks, id);
  }

  // A payload handle of the context with the given id text.
  const context::PayloadHandle& add_handle(std::string source, context::PayloadResidency residency = context::ResidentPayload{},
                                     std::uint32_t tokens = 10) {
    context::PayloadHandle h;
    // Ids come from next_handle_id in order, so handles added in sequence get consecutive ids.
    h.id = kernel.context.plain.next_handle_id++;
    h.plain.source = std::move(source);
    h.residency = std::move(residency);
    h.plain.tokens = tokens;
    kernel.context.handles.push_back(std::move(h));
    return kernel.context.handles.back();
  }
};

// "ok", "ack:<text>", "reject[<operation>]:<reason>" or "fault[<code>]:<message>".
inline std::string show(const SyscallResult& r) {
  // An outcome shows its acknowledgement text, or ok when it has none; otherwise a rejection,
  // failing that a fault, is assumed present.
  if (const SyscallOutcome* o = r.outcome()) return o->acknowledgement ? "ack:" + *o->acknowledgement : "ok";
  if (const SyscallRejection* j = r.rejection()) return "reject[" + std::string(j->operation) + "]:" + j->reason;
  const KernelFault& f = *r.fault();
  return "fault[" + std::string(wire::fault_code_name(f.code)) + "]:" + f.message;
}

}  // namespace tc::syscall::testing
