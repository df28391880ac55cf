// Provider call preparation: the kernel's rendered prompt becomes the body of a
// call_provider effect, with the context candidate the context engine assembles for the
// step, proof that the fresh rendering projects to the same bytes, the provider form of
// messages and tools, and the request and cache-prefix digests.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "context/formats/call_provider.hpp"
#include "scheduler/kernel.hpp"
#include "scheduler/state_machine/step_context.hpp"

namespace tc::sched {

// The wire tool call; an illegal id is malformed_envelope, arguments over the payload
// bounds become null.
Result<ToolCall, KernelFault> project_tool_call(const CoreToolCall& call);
// The value when it keeps the payload bounds, else null.
json::Json bounded_or_null(const json::Json& value);
ProviderMessage project_core_message(const CoreMessage& message);
context::RenderedContext project_rendered_context(const context::RenderedPrompt& prompt);
std::vector<ToolSchema> project_tool_schemas(const std::vector<OfferedTool>& tools);
// Fails with the detail "cache prefix exceeds rendered projection" when n is beyond the turns.
Result<context::CachePrefixBoundary, std::string> derive_cache_prefix_boundary(const context::RenderedContext& context,
                                                                               std::uint32_t n);

// Faults invalid_lifecycle "provider context preparation failed: {detail}".
Result<context::CallProviderEffect, KernelFault> prepare_provider_call(const SemanticKernel& kernel, const StepContext& step,
                                                                      const CallProviderRequest& request);

}  // namespace tc::sched
