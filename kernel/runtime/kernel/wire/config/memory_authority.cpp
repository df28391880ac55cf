/*
 * Answers one memory authority request at a time and keeps nothing between calls. The text is read
 * into a check_write or derive_recall variant, its optional policy is resolved over the default
 * operation configuration's memory policy, and the answer is written as one compact JSON object.
 * check_write goes through admit_memory_write, which measures the name with name_shape.
 * derive_recall passes its recalls, timestamp and resolved promotion threshold to
 * derive_recall_lifecycle.
 */
#include "runtime/kernel/wire/config/memory_authority.hpp"

#include "json/record_impl.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/config/validate.hpp"
#include "unicode/properties.hpp"

namespace tc::config {

TC_VARIANT_MEMBERS_DEFINE(MemoryAuthorityRequest)

json::Read<MemoryAuthorityRequest> read_memory_authority_request(std::string_view text) {
  return json::read_text<MemoryAuthorityRequest>(text);
}

json::Read<std::vector<MemoryRecallPrior>> read_memory_recall_prior(const json::Json& content) {
  return json::read_content<std::vector<MemoryRecallPrior>>(content);
}

namespace {

// Only the message of a refused policy survives, so it reaches the host unchanged.
Result<ResolvedMemoryPolicy, std::string> resolve_policy(const std::optional<MemoryPolicy>& given) {
  auto resolved = validate_memory_policy(given, default_operation_config().memory_policy);
  if (!resolved) return Err{std::move(resolved).error().message};
  return std::move(resolved).value();
}

// Counts the scalar values of `text` and tells whether every one is White_Space. A
// malformed byte counts as one character that is not white space.
struct NameShape {
  std::uint64_t chars = 0;
  bool all_white_space = true;
};

NameShape name_shape(std::string_view text) {
  NameShape shape;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::int32_t c = unicode::next_scalar(text, i);
    ++shape.chars;
    // A negative result marks a malformed byte. An empty name never enters the loop and leaves
    // all_white_space true, so it is refused as empty.
    if (c < 0 || !unicode::is_white_space(static_cast<char32_t>(c))) shape.all_white_space = false;
  }
  return shape;
}

}  // namespace

std::optional<std::string> admit_memory_write(const ResolvedMemoryPolicy& limits, std::string_view name,
                                              std::uint64_t content_bytes) {
  // With validation off, every write is admitted, even one with an empty name.
  if (!limits.validation_enabled) return std::nullopt;
  const NameShape shape = name_shape(name);
  if (shape.all_white_space) return std::string("memory name must not be empty");
  // This counts scalar values, not bytes: "é" is two UTF-8 bytes but one character.
  if (shape.chars > limits.max_name_length)
    return "memory name exceeds " + std::to_string(limits.max_name_length) + " characters";
  if (content_bytes > limits.max_content_bytes)
    return "memory content exceeds " + std::to_string(limits.max_content_bytes) + " bytes";
  return std::nullopt;
}

Result<std::string, std::string> answer_memory_authority_request(std::string_view request) {
  auto read = read_memory_authority_request(request);
  if (!read) return Err{"invalid memory authority request: " + read.error().to_string()};
  json::CompactWriter w;
  w.begin_object();
  if (const auto* check = std::get_if<MemoryCheckWriteRequest>(&*read)) {
    TC_TRY_ASSIGN(ResolvedMemoryPolicy policy, resolve_policy(check->policy));
    auto refusal = admit_memory_write(policy, check->name, check->content_bytes);
    w.key("admitted");
    w.boolean(!refusal);
    if (refusal) {
      w.key("error");
      w.string(*refusal);
    }
  } else {
    // The variant has two alternatives, so anything not check_write is derive_recall.
    const auto& derive = std::get<MemoryDeriveRecallRequest>(*read);
    TC_TRY_ASSIGN(ResolvedMemoryPolicy policy, resolve_policy(derive.policy));
    RecallDerivation d = derive_recall_lifecycle(derive.recalls, derive.recalled_at, policy.promotion_recall_threshold);
    // That writer emits the recalls key itself; only promotions is keyed here.
    write_memory_recalls_field_json(w, d.recalls);
    w.key("promotions");
    json::Codec<std::vector<MemoryPromotion>>::write(w, d.promotions);
  }
  w.end_object();
  return w.take();
}

}  // namespace tc::config

TC_JSON_RECORD_CODEC(tc::config::MemoryCheckWriteRequest)
TC_JSON_RECORD_CODEC(tc::config::MemoryDeriveRecallRequest)
TC_JSON_UNION_CODEC(tc::config::MemoryAuthorityRequest)
