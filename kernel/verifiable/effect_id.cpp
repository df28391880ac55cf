/*
 * Splits an effect id such as "a:step:12:effect:3" into operation "a" and step 12. Both markers
 * are searched from the right, so earlier colons stay in the operation. The text after ":effect:"
 * is never read.
 */
#include "verifiable/chain.hpp"

namespace tc::verifiable {

std::optional<EffectIdParts> parse_effect_id_vocabulary(std::string_view text) {
  const std::size_t effect_at = text.rfind(":effect:");
  if (effect_at == std::string_view::npos) return std::nullopt;
  const std::string_view before = text.substr(0, effect_at);
  const std::size_t step_at = before.rfind(":step:");
  if (step_at == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> step = parse_decimal_u64(before.substr(step_at + 6));
  if (!step) return std::nullopt;
  return EffectIdParts{std::string(before.substr(0, step_at)), *step};
}

}  // namespace tc::verifiable
