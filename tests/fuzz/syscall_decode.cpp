// Arbitrary text as a syscall tool call: "<tool name>\n<arguments JSON>". A first line that
// names no syscall tool picks one by its length, so every input reaches a decoder. The
// decoder gives a request or a rejection, never a crash: a rejection names its tool and a
// reason and leaves the subject to the driver; a request writes to a value that reads back
// to a request writing the same value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/driver/syscall/decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tc;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = text.find('\n');
  const std::string_view head = text.substr(0, newline);
  const std::string_view arguments = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
  const std::string_view name =
      syscall::is_syscall_tool_name(head) ? head : syscall::kSyscallToolNames[head.size() % syscall::kSyscallToolNames.size()];

  auto value = json::parse_value_text(arguments);
  if (!value.ok()) return 0;
  const ToolCall call{wire::CallId::parse("call-1").value(), std::string(name), std::move(*value)};
  const syscall::DecodedSyscall decoded = syscall::decode_syscall_tool_call(call);
  if (const syscall::SyscallRejection* rejection = decoded.rejection()) {
    if (rejection->operation != name || rejection->reason.empty() || rejection->subject) __builtin_trap();
    return 0;
  }
  const json::Json written = input::write_syscall_request_value(*decoded.request());
  auto back = input::read_syscall_request(written);
  if (!back.ok()) __builtin_trap();
  if (json::to_compact_json(input::write_syscall_request_value(*back)) != json::to_compact_json(written)) __builtin_trap();
  return 0;
}
