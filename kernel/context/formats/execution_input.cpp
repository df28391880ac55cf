// The codecs of the records declared in execution_input.hpp, compiled here once.
#include "context/formats/execution_input.hpp"

#include "json/record_impl.hpp"

TC_JSON_RECORD_CODEC(tc::context::ContextExecutionInput)
