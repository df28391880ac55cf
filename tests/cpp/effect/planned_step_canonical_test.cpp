// The planned step's canonical text written from its members against the value-tree path
// (encode_planned_step): the same bytes, the same digest, the same refusal, over planned
// steps of every effect kind, every terminal and every observation kind, filled with random
// values (non-finite floats and integers beyond the exact range included), empty and large.
// The compact text for the host, written from the members too, against the toolkit's
// compact writer (json::to_compact) over the same steps.
#include <gtest/gtest.h>

#include <string>

#include "effect/generate.hpp"
#include "observation/random_fill.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace tc::effect::planned_step_canonical_test {

using random_fill::Filler;

// Finite samples keep plain integers within the exact range too, so that most steps have a
// text; objects of free values come in document order as well.
Filler filler(std::uint64_t seed, bool finite) {
  return Filler(seed, {.finite_only = finite, .exact_integers = finite, .document_order = true, .json_depth = 3});
}

// Both writers over one step: the same text and digest, or the same refusal; and the same
// compact text.
void expect_same(const obs::PlannedStep& step) {
  EXPECT_EQ(write_planned_step_json(step), json::to_compact(step));
  const auto reference = encode_planned_step(step);
  const auto direct = write_planned_step_canonical(step);
  const auto digest = planned_step_digest(step);
  ASSERT_EQ(reference.ok(), direct.ok()) << (reference.ok() ? *reference : reference.error().message);
  ASSERT_EQ(reference.ok(), digest.ok());
  if (reference.ok()) {
    EXPECT_EQ(*direct, *reference);
    EXPECT_EQ(*digest, wire::compute_digest(*reference));
  } else {
    EXPECT_EQ(direct.error().debug_string(), reference.error().debug_string());
    EXPECT_EQ(digest.error().debug_string(), reference.error().debug_string());
  }
}

obs::PlannedStep random_step(Filler& f, std::size_t disposition) {
  obs::PlannedStep step;
  f.fill(step.root_kind);
  f.fill(step.focus);
  f.fill(step.observations);
  if (disposition == 0) step.disposition = EffectsDisposition{};
  else f.emplace_at(step.disposition, disposition - 1, std::make_index_sequence<2>{});
  return step;
}

TEST(PlannedStepCanonical, RandomStepsMatchTheValuePath) {
  std::size_t refused = 0;
  for (std::uint64_t seed = 0; seed < 2000; ++seed) {
    Filler f = filler(seed, seed % 3 != 0);
    const obs::PlannedStep step = random_step(f, seed % 3);
    expect_same(step);
    if (!encode_planned_step(step)) ++refused;
  }
  // Some of the samples hit a refusal (an integer beyond the exact range, a non-finite float).
  EXPECT_GT(refused, 20u);
}

TEST(PlannedStepCanonical, EveryKindOnItsOwn) {
  // Every observation kind and every terminal, with finite and with refused values.
  constexpr std::size_t kKinds = obs::kKernelObservationKindNames.size();
  for (std::size_t kind = 0; kind < kKinds; ++kind) {
    for (std::uint64_t sample = 0; sample < 12; ++sample) {
      Filler f = filler(kind * 100 + sample, sample % 2 == 0);
      obs::PlannedStep step;
      f.emplace_at(step.observations.emplace_back(), kind, std::make_index_sequence<kKinds>{});
      SCOPED_TRACE(obs::kKernelObservationKindNames[kind]);
      expect_same(step);
    }
  }
  constexpr std::size_t kTerminals = std::variant_size_v<KernelTerminal::variant>;
  for (std::size_t kind = 0; kind < kTerminals; ++kind) {
    for (std::uint64_t sample = 0; sample < 12; ++sample) {
      Filler f = filler(kind * 100 + sample, sample % 2 == 0);
      TerminalDisposition t;
      f.emplace_at(t.terminal, kind, std::make_index_sequence<kTerminals>{});
      expect_same(obs::PlannedStep{std::nullopt, std::nullopt, {}, t});
    }
  }
  // Every effect kind as the effect generator makes them (large provider calls included).
  effect_test::EffectGen gen(5);
  for (int round = 0; round < 10; ++round) {
    EffectsDisposition d;
    for (std::size_t kind = 0; kind < kEffectKindCount; ++kind)
      d.effects.push_back(KernelEffect{gen.id<wire::EffectId>(), gen.id<wire::InputId>(), gen.effect(kind)});
    expect_same(obs::PlannedStep{RootKind{}, std::nullopt, {}, d});
  }
}

TEST(PlannedStepCanonical, EmptyLargeAndDeep) {
  expect_same(obs::PlannedStep{});
  EXPECT_EQ(write_planned_step_canonical(obs::PlannedStep{}).value(), R"({"disposition":{"kind":"effects"}})");

  // Larger than the writer's 16 KiB block, in one string and across many effects.
  effect_test::EffectGen gen(9);
  EffectsDisposition d;
  for (int i = 0; i < 300; ++i) d.effects.push_back(KernelEffect{gen.id<wire::EffectId>(), gen.id<wire::InputId>(), gen.effect(1)});
  d.effects.push_back(KernelEffect{gen.id<wire::EffectId>(), gen.id<wire::InputId>(),
                                   PreemptTasksEffect{{}, std::string(70000, 'x') + "\"\x01"}});
  const obs::PlannedStep large{RootKind{}, std::nullopt, {}, d};
  ASSERT_GT(encode_planned_step(large)->size(), 100000u);
  expect_same(large);

  // A free value nested past the bound, and an integer beyond the exact range, inside an
  // effect: refused with the canonical writer's text.
  auto with_arguments = [&](json::Json arguments) {
    EffectsDisposition one;
    one.effects.push_back(KernelEffect{gen.id<wire::EffectId>(), gen.id<wire::InputId>(),
                                       ExecuteToolsEffect{{ToolCall{gen.id<wire::CallId>(), "t", std::move(arguments)}}}});
    return obs::PlannedStep{std::nullopt, std::nullopt, {}, one};
  };
  for (int depth : {120, 123, 124, 125, 200}) {
    json::Json deep = json::Json::array();
    for (int i = 0; i < depth; ++i) {
      json::Json outer = json::Json::array();
      outer.push(std::move(deep));
      deep = std::move(outer);
    }
    SCOPED_TRACE(depth);
    expect_same(with_arguments(std::move(deep)));
  }
  EXPECT_EQ(write_planned_step_canonical(with_arguments(json::Json::u64(9007199254740992ull))).error().message,
            encode_planned_step(with_arguments(json::Json::u64(9007199254740992ull))).error().message);
}

}  // namespace tc::effect::planned_step_canonical_test
