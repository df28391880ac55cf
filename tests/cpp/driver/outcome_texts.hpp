// Texts of scripted operations: the agent configuration they run, and the inputs that
// answer effects (a resolve_effect with an outcome, succeeded and failed outcomes, a
// completed provider turn, a tool call).
#pragma once

#include <string>
#include <string_view>

#include "runtime/kernel/wire/effect/kernel_effect.hpp"

namespace tc::driver::testing {

// The configuration members of the scripted agent operations: two tools, one behind an
// approval, memory, a payload threshold, a one-phase verification contract.
inline constexpr std::string_view kAgentConfig =
    R"("tool_catalog":[{"name":"search","description":"find","parameters":{}},{"name":"danger","description":"d","parameters":{}}],)"
    R"("governance_policy":{"rules":[{"tool_pattern":"danger","action":"ask_user"}]},)"
    R"("memory_access":{"binding_id":"mem","capabilities":{"read":true,"write":true}},)"
    R"("payload_policy":{"inline_threshold_bytes":4096,"preview_bytes":64},)"
    R"("verification_contracts":[{"contract_id":"c","phases":[{"phase_id":"p1"}]}],)"
    R"("feature_policy":{"memory_enabled":true,"stable_core_tool_ids":["search","danger"]})";

inline std::string resolve(const effect::KernelEffect& e, std::string_view outcome) {
  return R"({"kind":"resolve_effect","effect_id":")" + e.effect_id.text() + R"(","outcome":)" + std::string(outcome) + "}";
}
inline std::string succeeded(std::string_view result) {
  return R"({"status":"succeeded","result":)" + std::string(result) + "}";
}
inline std::string failed(std::string_view kind, std::string_view message) {
  return R"({"status":"failed","failure":{"kind":")" + std::string(kind) + R"(","message":")" + std::string(message) +
         R"("}})";
}
// A completed provider turn: the assistant's text and its tool calls (JSON array text).
inline std::string provider_turn(std::string_view text, std::string_view calls = "[]") {
  return succeeded(R"({"kind":"provider","outcome":{"kind":"completed","message":{"role":"assistant","content":")" +
                   std::string(text) + R"(","tool_calls":)" + std::string(calls) + R"(},"stop_reason":"end_turn"}})");
}
inline std::string call(std::string_view id, std::string_view name, std::string_view arguments = "{}") {
  return R"({"call_id":")" + std::string(id) + R"(","name":")" + std::string(name) + R"(","arguments":)" +
         std::string(arguments) + "}";
}

}  // namespace tc::driver::testing
