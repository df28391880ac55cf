#include <gtest/gtest.h>

#include "context/formats/measurement.hpp"
#include "context_formats/helpers.hpp"

namespace {

using namespace tc::context;
using ctxtest::message_of;

auto parse_src(std::string_view t) { return ctxtest::parse_doc(t, parse_measurement_source); }
auto parse_conf(std::string_view t) { return ctxtest::parse_doc(t, parse_measurement_confidence); }

TEST(MeasurementSource, ReadsEveryVariantWithKindAnywhere) {
  struct Case {
    const char* text;
    MeasurementSource want;
  };
  const Case cases[] = {
      {R"({"kind":"native","provider":"p"})", NativeMeasurement{"p"}},
      {R"({"provider":"p","kind":"native"})", NativeMeasurement{"p"}},
      {R"({"kind":"native","provider":"p","extra":[1,{}]})", NativeMeasurement{"p"}},
      {R"({"kind":"local_exact","tokenizer":"cl100k_base"})", LocalExactMeasurement{"cl100k_base"}},
      {R"({"kind":"heuristic","provider":"p"})", HeuristicMeasurement{}},
      {R"({"kind":"postflight"})", PostflightMeasurement{}},
      {R"({"kind":"host_provided"})", HostProvidedMeasurement{}},
      {R"(["native","p"])", NativeMeasurement{"p"}},
      {R"(["host_provided"])", HostProvidedMeasurement{}},
  };
  for (const Case& c : cases) {
    auto r = parse_src(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

TEST(MeasurementSource, Refusals) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"({"kind":"local_exact"})", "missing field `tokenizer`"},
      {R"({"provider":"p"})", "missing field `kind`"},
      {R"({"kind":"native","kind":"native","provider":"p"})", "duplicate field `kind`"},
      {R"({"kind":"native","provider":"p","provider":"q"})", "duplicate field `provider`"},
      {R"({"kind":"Native","provider":"p"})",
       "unknown variant `Native`, expected one of `native`, `local_exact`, `postflight`, `heuristic`, `host_provided`"},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind":"native","provider":5})", "invalid type: integer `5`, expected a string"},
      {R"([])", "missing field `kind`"},
      {R"(["native"])", "invalid length 0, expected struct variant MeasurementSource::Native with 1 element"},
      {R"(["local_exact"])", "invalid length 0, expected struct variant MeasurementSource::LocalExact with 1 element"},
      {R"(["heuristic","x"])", "invalid length 1, expected 0 elements in sequence"},
      {R"("native")", "invalid type: string \"native\", expected internally tagged enum MeasurementSource"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(parse_src(c.text)), c.message) << c.text;
}

TEST(MeasurementSource, WrittenWithKindFirst) {
  EXPECT_EQ(tc::json::to_compact(MeasurementSource{LocalExactMeasurement{"t"}}),
            R"({"kind":"local_exact","tokenizer":"t"})");
  EXPECT_EQ(tc::json::to_compact(MeasurementSource{HeuristicMeasurement{}}), R"({"kind":"heuristic"})");
}

TEST(MeasurementConfidence, ReadsNamesAndUnitObjects) {
  EXPECT_EQ(*parse_conf(R"("high_confidence")"), MeasurementConfidence::HighConfidence);
  EXPECT_EQ(*parse_conf(R"({"exact":null})"), MeasurementConfidence::Exact);
  EXPECT_EQ(message_of(parse_conf(R"("Exact")")),
            "unknown variant `Exact`, expected one of `exact`, `high_confidence`, `low_confidence`");
  EXPECT_EQ(message_of(parse_conf(R"({"exact":1})")), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(message_of(parse_conf(R"({"exact":{}})")), "invalid type: map, expected unit");
  EXPECT_EQ(message_of(parse_conf("2")), "expected value");
}

TEST(BudgetEnumerations, WritersSeparateFromEarlierMembers) {
  tc::json::CompactWriter w;
  w.begin_object();
  w.key("turn");
  w.u64(3);
  write_compaction_action_json(w, CompactionAction::ContextCollapse);
  w.end_object();
  EXPECT_EQ(w.take(), R"({"turn":3,"action":"context_collapse"})");
  tc::json::CompactWriter v;
  v.begin_object();
  write_overflow_kind_json(v, ContextOverflowKind::ProtectedTail);
  v.end_object();
  EXPECT_EQ(v.take(), R"({"overflow_kind":"protected_tail"})");
}

}  // namespace
