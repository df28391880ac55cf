/*
 * Reads scheduling factors from a parsed JSON value through the record codec defined at the end.
 */
#include "types/scheduling_factors.hpp"

#include "json/record_impl.hpp"

namespace tc {

json::Read<SchedulingFactors> read_scheduling_factors_value(const json::Json& value) {
  return json::read_value<SchedulingFactors>(value);
}

}  // namespace tc

TC_JSON_RECORD_CODEC(tc::SchedulingFactors)
