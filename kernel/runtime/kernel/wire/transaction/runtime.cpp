#include "runtime/kernel/wire/transaction/runtime.hpp"

namespace tc::runtime {

TC_SPECIAL_MEMBERS_DEFINE(CanonicalRuntime);

TC_SPECIAL_MEMBERS_DEFINE(PrepareOutcome);

}  // namespace tc::runtime
