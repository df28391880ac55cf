// The scheduling factors a workflow node's metadata may give: an object with exactly the
// four members or an array of exactly four non-negative integers, in this order.
#pragma once

#include <cstdint>
#include <tuple>

#include "json/record.hpp"

namespace tc {

struct SchedulingFactors {
  std::uint64_t deadline_urgency = 0;
  std::uint64_t process_priority = 0;
  std::uint64_t resource_pressure = 0;
  std::uint64_t budget_pressure = 0;
  friend bool operator==(const SchedulingFactors&, const SchedulingFactors&) = default;
};

json::Read<SchedulingFactors> read_scheduling_factors_value(const json::Json& value);

}  // namespace tc

template <>
struct tc::json::RecordSpec<tc::SchedulingFactors> {
  using R = tc::SchedulingFactors;
  static constexpr std::string_view name = "SchedulingFactors";
  static constexpr auto fields =
      Fields{req("deadline_urgency", &R::deadline_urgency), req("process_priority", &R::process_priority),
                 req("resource_pressure", &R::resource_pressure), req("budget_pressure", &R::budget_pressure)};
};
