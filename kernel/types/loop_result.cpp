/*
 * Reads and writes a loop result as a JSON value through the record codec that its RecordSpec
 * defines.
 */
#include "types/loop_result.hpp"

#include "json/record_impl.hpp"

namespace tc::sched {

json::Read<LoopResult> read_loop_result_value(const json::Json& value) { return json::read_value<LoopResult>(value); }

json::Json write_loop_result_value(const LoopResult& result) { return json::to_value(result); }

}  // namespace tc::sched

TC_JSON_RECORD_CODEC(tc::sched::LoopResult)
