/*
 * Answers a memory authority request, given as JSON text, with a compact JSON object. The request
 * is one of two variants, and each first resolves its optional memory policy against the default
 * operation config's memory policy. A write check answers with `admitted`, plus `error` when the
 * write is refused. A recall request answers with the derived recalls and promotions. A request
 * that cannot be read, or whose policy fails validation, yields an error string instead of an
 * answer.
 */
#include "types/memory_authority.hpp"

#include "json/record_impl.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/config/validate.hpp"

namespace tc {

TC_VARIANT_MEMBERS_DEFINE(MemoryAuthorityRequest)

json::Read<MemoryAuthorityRequest> read_memory_authority_request(std::string_view text) {
  return json::read_text<MemoryAuthorityRequest>(text);
}

json::Read<std::vector<MemoryRecallPrior>> read_memory_recall_prior(const json::Json& content) {
  return json::read_content<std::vector<MemoryRecallPrior>>(content);
}

namespace {

Result<config::ResolvedMemoryPolicy, std::string> resolve_policy(const std::optional<config::MemoryPolicy>& given) {
  auto resolved = config::validate_memory_policy(given, config::default_operation_config().memory_policy);
  // Keeps only the validation message, so both request kinds report a policy failure as plain
  // text.
  if (!resolved) return Err{std::move(resolved).error().message};
  return std::move(resolved).value();
}

}  // namespace

Result<std::string, std::string> answer_memory_authority_request(std::string_view request) {
  auto read = read_memory_authority_request(request);
  if (!read) return Err{"invalid memory authority request: " + read.error().to_string()};
  json::CompactWriter w;
  w.begin_object();
  if (const auto* check = std::get_if<MemoryCheckWriteRequest>(&*read)) {
    TC_TRY_ASSIGN(config::ResolvedMemoryPolicy policy, resolve_policy(check->policy));
    auto refusal = admit_memory_write(policy, check->name, check->content_bytes);
    w.key("admitted");
    w.boolean(!refusal);
    // A refusal message means the write was refused. An admitted write gets no `error` member.
    if (refusal) {
      w.key("error");
      w.string(*refusal);
    }
  } else {
    // The union's other alternative. Its answer is {"recalls": [...], "promotions": [...]}.
    const auto& derive = std::get<MemoryDeriveRecallRequest>(*read);
    TC_TRY_ASSIGN(config::ResolvedMemoryPolicy policy, resolve_policy(derive.policy));
    // When the resolved policy has no promotion threshold, no record is promoted.
    RecallDerivation d = derive_recall_lifecycle(derive.recalls, derive.recalled_at, policy.promotion_recall_threshold);
    write_memory_recalls_field_json(w, d.recalls);
    w.key("promotions");
    json::Codec<std::vector<MemoryPromotion>>::write(w, d.promotions);
  }
  w.end_object();
  return w.take();
}

}  // namespace tc

TC_JSON_RECORD_CODEC(tc::MemoryCheckWriteRequest)
TC_JSON_RECORD_CODEC(tc::MemoryDeriveRecallRequest)
TC_JSON_UNION_CODEC(tc::MemoryAuthorityRequest)
