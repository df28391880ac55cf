// The codecs of the records declared in canonical_bytes.hpp and kernel_record.hpp, compiled here once.
#include "runtime/kernel/wire/record/canonical_bytes.hpp"
#include "runtime/kernel/wire/record/kernel_record.hpp"

#include "json/record_impl.hpp"

TC_JSON_RECORD_CODEC(tc::wire::CanonicalBytesProjection)
TC_JSON_RECORD_CODEC(tc::wire::KernelRecord)
TC_JSON_RECORD_CODEC(tc::wire::CanonicalInputHead)
