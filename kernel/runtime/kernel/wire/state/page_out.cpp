/*
 * Instantiates the JSON codecs for a page-out's records and for the held-request union tagged
 * "kind", plus the variant member helpers that union declares.
 */
#include "runtime/kernel/wire/state/page_out.hpp"

#include "json/record_impl.hpp"

namespace tc::state {
TC_VARIANT_MEMBERS_DEFINE(HeldRequestState)
}  // namespace tc::state

TC_JSON_RECORD_CODEC(tc::state::ArchivedMessageState)
TC_JSON_RECORD_CODEC(tc::state::PageOutState)
TC_JSON_RECORD_CODEC(tc::state::HeldProviderCallState)
TC_JSON_RECORD_CODEC(tc::state::HeldTerminalState)
TC_JSON_RECORD_CODEC(tc::state::HeldAwaitingResumeState)
TC_JSON_UNION_CODEC(tc::state::HeldRequestState)
