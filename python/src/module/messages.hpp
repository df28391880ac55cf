// Message, content and session classes: plain containers of a conversation on the Python
// side. Each object owns copies of its values; reads return new objects.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "binding/class.hpp"

namespace tc::py {

struct ContentPartObj {
  std::string type;
  std::optional<std::string> text;
  std::optional<std::string> url;
  std::optional<std::string> source_kind;
  std::optional<std::string> source_data;
  std::optional<std::string> media_type;
  std::optional<std::string> detail;
  std::optional<std::string> call_id;
  std::optional<std::string> output;
  std::optional<bool> is_error;
  std::optional<std::string> file_id;
  std::optional<std::string> provider_id;
  std::optional<std::string> endpoint_id;

  static const ClassSpec<ContentPartObj>& py_class();
};

struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text, never parsed

  static const ClassSpec<ToolCall>& py_class();
};

struct ModelMessage {
  std::string role;
  std::string content;
  std::vector<ToolCall> tool_calls;
  std::optional<std::vector<ContentPartObj>> content_parts;  // None: text content only

  static const ClassSpec<ModelMessage>& py_class();
};

struct SessionData {
  std::string session_id;
  std::string agent_id;
  std::vector<ModelMessage> messages;
  std::string metadata = "null";  // JSON text, never parsed
  double created_at_ms = 0.0;
  double updated_at_ms = 0.0;

  static const ClassSpec<SessionData>& py_class();
};

}  // namespace tc::py
