/*
 * Defines the special members of CanonicalRuntime and PrepareOutcome through the rebuilt-members
 * macro.
 */
#include "runtime/kernel/wire/transaction/runtime.hpp"
#include "util/rebuilt_members.hpp"

namespace tc::transaction {

TC_SPECIAL_MEMBERS_DEFINE_REBUILT(CanonicalRuntime);

TC_SPECIAL_MEMBERS_DEFINE_REBUILT(PrepareOutcome);

}  // namespace tc::transaction
