// The codec of the record declared in canonical_bytes.hpp, compiled here once.
#include "runtime/kernel/wire/record/canonical_bytes.hpp"

#include "json/record_impl.hpp"

TC_JSON_RECORD_CODEC(tc::wire::CanonicalBytesProjection)
