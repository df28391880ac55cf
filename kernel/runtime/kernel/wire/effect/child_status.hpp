// How a child task or a workflow run ended: the status word of a child_completed event and
// of a workflow terminal's outcome.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "json/record.hpp"

namespace tc::effect {

enum class ChildStatus : std::uint8_t { Completed, Failed, Cancelled };
inline constexpr std::array<std::string_view, 3> kChildStatusNames = {"completed", "failed", "cancelled"};

}  // namespace tc::effect

template <>
struct tc::json::EnumSpec<tc::effect::ChildStatus> {
  static constexpr auto names = tc::effect::kChildStatusNames;
};
