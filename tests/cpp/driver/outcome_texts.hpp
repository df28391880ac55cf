// Kernel input texts for answering effects in scripted operations: a resolve_effect of an
// effect with an outcome, succeeded and failed outcomes, a completed provider turn and a
// tool call.
#pragma once

#include <string>
#include <string_view>

#include "runtime/kernel/wire/effect/kernel_effect.hpp"

namespace tc::driver::testing {

inline std::string resolve(const KernelEffect& e, std::string_view outcome) {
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
