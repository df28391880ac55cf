// What the driver fixtures share: every host effect kind as the support list, and the
// observations of one kind in a kernel's outbox.
#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/kernel.hpp"

namespace tc::driver::testing {

inline constexpr std::string_view kAllSupport =
    R"("call_provider","execute_tools","request_approval","spawn_tasks","preempt_tasks","persist_memory",)"
    R"("query_memory","archive_page_out","load_payload","evaluate_milestone")";

template <class T>
std::vector<T> observed_in(const sched::SemanticKernel& kernel) {
  std::vector<T> out;
  for (const obs::KernelObservation& o : kernel.outbox) {
    if (const T* t = std::get_if<T>(&o)) out.push_back(*t);
  }
  return out;
}

}  // namespace tc::driver::testing
