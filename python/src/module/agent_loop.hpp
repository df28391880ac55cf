// Agent-loop value classes: what a host's agent loop builds, reads and changes in Python.
// They hold values only; nothing in the module takes or returns them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/class.hpp"
#include "module/messages.hpp"
#include "runtime/kernel/wire/input/task_update.hpp"

namespace tc::py {

struct ToolExecutionResult {
  std::string call_id;
  std::string output;
  bool is_error = false;
  bool is_fatal = false;
  std::optional<std::string> error_kind;

  static const ClassSpec<ToolExecutionResult>& py_class();
};

struct ToolSchema {
  std::string name;
  std::string description;
  std::string parameters;  // JSON Schema text, never parsed

  static const ClassSpec<ToolSchema>& py_class();
};

struct RuntimeTask {
  std::string goal;
  std::vector<std::string> criteria;
  std::optional<std::string> lane;

  static const ClassSpec<RuntimeTask>& py_class();
};

struct LoopPolicy {
  std::uint32_t max_tokens = 128000;
  std::uint32_t max_turns = 25;
  std::uint64_t max_total_tokens = 1000000;
  std::optional<std::uint64_t> timeout_ms;

  static const ClassSpec<LoopPolicy>& py_class();
};

// Registered so that a host can name the type; nothing creates one.
struct LoopResult {
  std::string termination;
  std::optional<ModelMessage> final_message;
  std::uint32_t turns_used = 0;
  std::uint64_t total_tokens_used = 0;

  static const ClassSpec<LoopResult>& py_class();
};

// The kernel's task update; Python sees all its members but "directives".
struct TaskUpdate : input::TaskUpdate {
  static const ClassSpec<TaskUpdate>& py_class();
};

struct SkillMetadata {
  std::string name;
  std::string description;
  std::optional<std::string> when_to_use;
  std::vector<std::string> allowed_tools;
  std::vector<Ref> capability_grants;  // the host's own objects, kept unconverted
  std::optional<std::uint8_t> effort;
  std::uint32_t estimated_tokens = 0;

  static const ClassSpec<SkillMetadata>& py_class();
};

}  // namespace tc::py
