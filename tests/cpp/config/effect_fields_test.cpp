/*
 * Checks effect-kind name lookup and the optional u64 field writer. Every name in kEffectKindNames
 * must identify back to its own index, and any unknown name gets one fixed message listing all ten
 * names. Optional u64 values are written as decimal strings or as null.
 */
#include <gtest/gtest.h>

#include "runtime/kernel/wire/config/fields.hpp"
#include "types/effect_kind.hpp"

namespace tc::effect_fields_test {
namespace {

TEST(EffectKindNames, IdentifyExactNamesOnly) {
  // Each table name at index i must identify as kind i, so the table order and the enum order
  // agree.
  for (std::size_t i = 0; i < kEffectKindCount; ++i) {
    EXPECT_EQ(static_cast<std::size_t>(identify_effect_kind(kEffectKindNames[i]).value()), i);
    EXPECT_EQ(static_cast<std::size_t>(identify_effect_kind_name(kEffectKindNames[i]).value()), i);
  }
  const std::string all =
      "expected one of `call_provider`, `execute_tools`, `request_approval`, `spawn_tasks`, `preempt_tasks`, "
      "`persist_memory`, `query_memory`, `archive_page_out`, `load_payload`, `evaluate_milestone`";
  // Matching is case-sensitive: one capital letter is enough to refuse the name.
  EXPECT_EQ(identify_effect_kind("Call_provider").error().message, "unknown variant `Call_provider`, " + all);
  EXPECT_EQ(identify_effect_kind_name("").error().message, "unknown variant ``, " + all);
  // The raw 0xFF byte is not echoed; the message carries a substitute byte sequence in its place.
  EXPECT_EQ(identify_effect_kind("a\xff").error().message, "unknown variant `a\xEF\xBF\xBD`, " + all);
  EXPECT_EQ(display_host_effect_kind(HostEffectKind::PersistMemory), "PersistMemory");
  EXPECT_EQ(effect_kind_name(HostEffectKind::EvaluateMilestone), "evaluate_milestone");
}

TEST(OptionalU64Field, WritesDecimalStringOrNullAndReplaces) {
  json::Json obj = json::Json::object();
  config::write_optional_u64_field(obj, "a", 0);
  // The value is written as a string, so UINT64_MAX keeps all twenty digits.
  config::write_optional_u64_field(obj, "b", UINT64_MAX);
  config::write_optional_u64_field(obj, "c", std::nullopt);
  EXPECT_EQ(*obj.get("a"), json::Json("0"));
  EXPECT_EQ(*obj.get("b"), json::Json("18446744073709551615"));
  EXPECT_TRUE(obj.get("c")->is_null());
  config::write_optional_u64_field(obj, "a", std::nullopt);
  EXPECT_TRUE(obj.get("a")->is_null());
  // Writing null over "a" replaced the entry in place, so there are still three keys.
  EXPECT_EQ(obj.as_object().size(), 3u);
}

}  // namespace
}  // namespace tc::effect_fields_test
