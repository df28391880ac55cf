/*
 * Writes an agent-rooted planned step carrying three observations and two load-payload effects to
 * JSON, then checks that the text reads back into a step that rewrites to the same bytes, projects
 * to its next action and yields a manifest of published effects. A second case checks that one
 * refused observation refuses the whole step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "runtime/kernel/wire/observation/observation.hpp"

namespace tc::planned_step_test {
namespace {

// The input id and payload ref are fixed, so two effects built here differ only by effect id and
// handle.
effect::KernelEffect load_effect(std::string id, std::string handle) {
  return effect::KernelEffect{wire::EffectId::parse(std::move(id)).value(), wire::InputId::parse("in-1").value(),
                      effect::LoadPayloadEffect{wire::HandleId::parse(std::move(handle)).value(),
                                        wire::PayloadRef::parse("ref-1").value()}};
}

obs::PlannedStep agent_step() {
  obs::PlannedStep step;
  step.root_kind = effect::RootKind::Agent;
  step.focus = effect::ExecutionFocus{effect::AgentTurnFocus{wire::TaskId::parse("root").value()}};
  // The NaN score is written as null; the published list repeats the ids of the two disposition
  // effects.
  step.observations = {
      obs::Compressed{3, obs::CompactionAction::MicroCompact, 0.5, {}, 2, 7},
      obs::EntropySample{3, std::numeric_limits<double>::quiet_NaN(), 2.0, 0.0, 0.25, 1, 8},
      obs::StepPublishedEffects{{{"op:step:1:effect:0", "load_payload"}, {"op:step:1:effect:1", "load_payload"}}},
  };
  step.disposition = effect::EffectsDisposition{{load_effect("op:step:1:effect:0", "h1"), load_effect("op:step:1:effect:1", "h2")}};
  return step;
}

TEST(PlannedStepWithObservations, TextReadsBackAndProjects) {
  const obs::PlannedStep step = agent_step();
  const std::string text = effect::write_planned_step_json(step);
  EXPECT_NE(text.find(R"("observations":[{"kind":"compressed","turn":3,"action":"micro_compact","rho_after":0.5,)"
                      R"("summary":null,"archived_count":2,"invalidates_prefix_at":7},{"kind":"entropy_sample","turn":3,)"
                      R"("score":null,"rho":2.0,)"),
            std::string::npos)
      << text;

  auto back = effect::read_planned_step<obs::KernelObservation>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->observations.size(), 3u);
  // Null comes back as NaN, which is why the rewritten text can match the first byte for byte.
  EXPECT_TRUE(std::isnan(std::get<obs::EntropySample>(back->observations[1]).score));
  EXPECT_EQ(effect::write_planned_step_json(*back), text);

  auto projection = effect::project_planned_step<obs::KernelObservation>(text);
  ASSERT_TRUE(projection) << projection.error();
  // The projection shows only the first disposition effect, as the next action.
  EXPECT_EQ(*projection, R"({"state":"action","action":{"kind":"load_payload","effect_id":"op:step:1:effect:0",)"
                         R"("causation_input_id":"in-1","payload":{"handle_id":"h1","payload_ref":"ref-1"}}})");
  auto manifest = effect::published_effects_manifest<obs::KernelObservation>(text);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(*manifest, R"([{"effect_id":"op:step:1:effect:0","kind":"load_payload"},)"
                       R"({"effect_id":"op:step:1:effect:1","kind":"load_payload"}])");
}

TEST(PlannedStepWithObservations, AnObservationRefusalRefusesTheStep) {
  const std::string text =
      R"({"root_kind":"agent","observations":[{"kind":"signals_pending","turn":1,"depth":0},)"
      R"({"kind":"signals_pending","turn":-1,"depth":0}],"disposition":{"kind":"effects"}})";
  auto projection = effect::project_planned_step<obs::KernelObservation>(text);
  ASSERT_FALSE(projection);
  // The turn of -1 fails the u32 check. Only the prefix is compared, so the column is not pinned.
  EXPECT_EQ(projection.error().rfind("invalid planned step: invalid value: integer `-1`, expected u32 at line 1 column ", 0), 0u)
      << projection.error();
}

}  // namespace
}  // namespace tc::planned_step_test
