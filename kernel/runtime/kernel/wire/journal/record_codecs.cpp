// The codecs of the records declared in kernel_record.hpp, compiled here once.
#include "runtime/kernel/wire/journal/kernel_record.hpp"

#include "json/record_impl.hpp"

TC_JSON_RECORD_CODEC(tc::wire::KernelRecord)
TC_JSON_RECORD_CODEC(tc::wire::CanonicalInputHead)
