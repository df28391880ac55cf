// Deferred host effects: page-outs of archived history published one at a time ahead of
// the request that waits behind them, and the answers to their archive effects.
#pragma once

#include <string>

#include "runtime/kernel/wire/effect/payload.hpp"
#include "scheduler/kernel.hpp"
#include "scheduler/state_machine/step_context.hpp"

namespace tc::sched {

ArchivePageOutRequest activate_page_out_request(const PageOutRecord& record);
// Records page_out_archive_failed for the active page-out and resumes.
EffectRequest fail_page_out(SemanticKernel& kernel, const std::string& error);
// Records page_out_archived for the active page-out and resumes.
EffectRequest accept_page_out_result(SemanticKernel& kernel, std::optional<std::string> archive_ref);
// The next queued page-out, else the held request (a call_provider re-derived by the
// next-turn logic), else awaiting_resume.
EffectRequest resume_deferred_request(SemanticKernel& kernel);

// The compact JSON array of archived messages: role, content, tool_calls when present.
Result<std::string, KernelFault> write_archived_history(const std::vector<CoreMessage>& messages);
// The archive_page_out effect of a page-out; effect_index is the index its effect id takes.
Result<effect::ArchivePageOutEffect, KernelFault> build_archive_page_out_effect(const StepContext& step,
                                                                      const PageOutRecord& record,
                                                                      std::uint32_t effect_index);

}  // namespace tc::sched
