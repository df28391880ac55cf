// The gates a provider turn's tool calls pass before any is executed: the repeat fuse (a
// batch identical to the ones before it is refused, and after enough repetitions the run
// ends with no_progress), the toolset gate (calls naming a tool that was not offered are
// refused) and the execution gate (tool-use admission with governance: refused, held for
// the user's approval, or let through). A refused call is answered by the kernel itself
// with an error tool result.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "scheduler/kernel.hpp"

namespace tc::sched {

// Results the kernel made itself for calls it will not execute, fed back into the
// transition as if the host had returned them.
struct LocalAnswers {
  std::vector<KernelToolResult> results;
};

// The execution gate let every call through: the transition executes the batch.
struct GatePass {};

// Empty for null arguments and for "{}"; otherwise the compact JSON of the arguments (keys
// ascending) when it has at most 48 characters, else its first 48 characters, "…#" and
// eight hex digits of the text's folded 64-bit FNV-1a hash.
std::string argument_digest(const json::Json& arguments);
// The items "name(digest)" (or the bare name) of the batch's non-builtin calls, joined by ", ".
std::string call_signature(const std::vector<ToolCall>& batch);

std::optional<LocalAnswers> check_repeat_fuse(SemanticKernel& kernel, const std::vector<ToolCall>& batch);
// The calls that may go on (possibly fewer; the refused ones are held), or local answers
// when none may.
std::variant<std::vector<ToolCall>, LocalAnswers> gate_toolset(SemanticKernel& kernel, const std::vector<ToolCall>& batch);
// Pass, an execute_tools request for the admitted calls, a request_approval request, or
// local answers when every call was refused.
std::variant<GatePass, EffectRequest, LocalAnswers> gate_tool_calls(SemanticKernel& kernel,
                                                                     const std::vector<ToolCall>& batch);
// The calls of a batch about to go out for execution, less those the policy in force now
// refuses (a veto, a deny rule or a parameter constraint committed since the turn passed the
// gates, approved or not): those are answered as the gate answers a refusal, "permission
// denied: {reason}", and held with the turn's other answers.
std::vector<ToolCall> withhold_calls_refused_now(SemanticKernel& kernel, std::vector<ToolCall> batch);

}  // namespace tc::sched
