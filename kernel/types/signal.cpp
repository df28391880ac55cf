// The codecs of the records and unions declared in signal.hpp, compiled here once.
#include "types/signal.hpp"

#include "json/record_impl.hpp"

TC_JSON_RECORD_CODEC(tc::OperationTarget)
TC_JSON_RECORD_CODEC(tc::TaskTarget)
TC_JSON_UNION_CODEC(tc::SignalTarget)
TC_JSON_RECORD_CODEC(tc::LogicalSignal)
