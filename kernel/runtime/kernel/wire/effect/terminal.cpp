#include "runtime/kernel/wire/effect/terminal.hpp"

namespace tc {

json::Json write_kernel_terminal(const KernelTerminal& terminal) { return json::to_value(terminal); }

void write_usage_field(json::Json& obj, const UsageReport& usage) { obj.set("usage", json::to_value(usage)); }

void write_workflow_id_field(json::Json& obj, const wire::WorkflowId& id) {
  obj.set("workflow_id", json::Json(id.text()));
}

}  // namespace tc
