/*
 * Instantiates the codecs for the four patch records and their "kind"-tagged union. The named
 * reader, kind identifier and writer forward to those codecs.
 */
#include "runtime/kernel/wire/input/policy_patch.hpp"

#include "json/record_impl.hpp"
#include "runtime/kernel/wire/input/host_command.hpp"

namespace tc::input {

TC_VARIANT_MEMBERS_DEFINE(LivePolicyPatch)

Status<json::Error> read_live_policy_patch(json::Source& s, LivePolicyPatch& out) {
  // The codec read runs inside json::with_null_word with NullWord::Null for the duration of the
  // call.
  return json::with_null_word(s, json::NullWord::Null, [&] { return json::Codec<LivePolicyPatch>::read(s, out); });
}

json::Read<std::size_t> read_live_policy_patch_kind(const json::Json& kind) {
  return json::identify_variant(kind, kLivePolicyPatchKindNames, true, json::NullWord::Null);
}

json::Json write_live_policy_patch(const LivePolicyPatch& patch) { return json::to_value(patch); }

}  // namespace tc::input

TC_JSON_RECORD_CODEC(tc::input::ReplaceSignalPolicy)
TC_JSON_RECORD_CODEC(tc::input::ReplaceGovernancePolicy)
TC_JSON_RECORD_CODEC(tc::input::TightenResourceQuota)
TC_JSON_RECORD_CODEC(tc::input::ReplaceRecoveryPolicy)
TC_JSON_UNION_CODEC(tc::input::LivePolicyPatch)
