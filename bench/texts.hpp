// Text helpers of the benchmarks: joining parts and the envelope of one kernel input of
// operation "op".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tc::bench {

// Texts are built by appending (g++ 12 at -O3 misreports chains of operator+ on strings).
inline std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

inline std::string envelope(std::string_view input_json, std::string_view input_id, std::uint64_t at) {
  const std::string time = std::to_string(at);
  return cat({R"({"operation_id":"op","input_id":")", input_id, R"(","observed_at_ms":")", time, R"(","input":)",
              input_json, "}"});
}

}  // namespace tc::bench
