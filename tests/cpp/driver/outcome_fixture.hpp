// A driver whose agent root is running (built directly, without the kernel step's root
// entry), with helpers that publish the root's next provider call and resolve its turn.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_fixture.hpp"
#include "driver/observations.hpp"
#include "context/token_counter.hpp"
#include "runtime/kernel/wire/driver/canonical_driver.hpp"
#include "runtime/kernel/wire/driver/effects/success.hpp"
#include "runtime/kernel/wire/driver/effects/provider_turn.hpp"
#include "scheduler/rounds.hpp"
#include "scheduler/turn_fixture.hpp"

namespace tc::driver::testing {

inline constexpr std::string_view kMemoryBinding =
    R"("memory_access":{"binding_id":"mem","capabilities":{"read":true,"write":true}})";

struct OutcomeFixture {
  config::ResolvedOperationConfig config;
  CanonicalDriver driver;
  // Each helper call uses the current step_seq and then advances it. The first published call
  // belongs to step 1 ("op:step:1:effect:0"), and its resolution runs as step 2.
  std::uint64_t step_seq = 1;
  // The effect the runtime matched for the last input built, held here as the journal view
  // holds it for a step.
  std::optional<effect::KernelEffect> matched_effect;

  // members is spliced into the test configuration document, and supported becomes its list of
  // host effect kinds, which by default is every kind.
  explicit OutcomeFixture(std::string_view members = "", std::string_view supported = kAllSupport) {
    const std::string text = config::testing::doc(members, supported);
    auto resolved = config::testing::resolve_text(text);
    // A configuration that does not resolve is reported as a test failure, and the constructor
    // returns before building the kernel.
    if (!resolved) {
      ADD_FAILURE() << resolved.error().message;
      return;
    }
    config = std::move(*resolved);
    driver.kernel = sched::build_genesis_kernel(config, context::process_token_counter());
    driver.live_config = std::make_shared<const config::ResolvedOperationConfig>(config);
    // The root kind and the focus on "root" are committed by hand, so the turn code finds an agent
    // root to advance.
    driver.committed.root_kind = effect::RootKind::Agent;
    driver.committed.focus = effect::ExecutionFocus{effect::AgentTurnFocus{wire::TaskId::parse("root").value()}};
  }

  sched::SemanticKernel& kernel() { return *driver.kernel; }

  KernelStepInput input_for(input::ResolveEffect payload, std::optional<effect::KernelEffect> matched) {
    KernelStepInput in;
    in.input.operation_id = wire::OperationId::parse("op").value();
    // The input id and the time follow step_seq: step 2 gives "in-2" observed at 1002.
    in.input.input_id = wire::InputId::parse("in-" + std::to_string(step_seq)).value();
    in.input.observed_at_ms = 1000 + step_seq;
    in.input.input = input::NormalizedPayload{std::move(payload)};
    in.config = config;
    in.step_seq = step_seq;
    // The matched effect is kept in this member so the raw pointer in the input stays valid after
    // return. The next input_for call replaces it, so only the newest input's pointer is valid.
    matched_effect = std::move(matched);
    in.matched_effect = matched_effect ? &*matched_effect : nullptr;
    return in;
  }

  // Publishes the root's next provider call in the current step and moves to the next step.
  effect::KernelEffect publish_provider_call() {
    KernelStepInput in = input_for(input::ResolveEffect{effect_id("op:step:0:effect:0"), {}}, std::nullopt);
    // The outbox is cleared so that observed<T>() reports only what this step recorded.
    kernel().outbox.clear();
    // The effect ordinal starts at 0, so the published call gets the first effect number of its
    // step.
    std::uint32_t ordinal = 0;
    auto planned = plan_from_request(driver, in, sched::next_turn_or_terminate(kernel()), driver.committed.root_kind, ordinal);
    EXPECT_TRUE(planned.ok()) << (planned ? "" : planned.error().message);
    ++step_seq;
    // std::get throws if the root's next turn came back terminal rather than as effects.
    const auto& effects = std::get<effect::EffectsDisposition>(planned->disposition).effects;
    EXPECT_EQ(effects.size(), 1u);
    return effects.front();
  }

  // Resolves a provider turn (the provider success of a call_provider effect).
  Result<obs::PlannedStep, KernelFault> resolve_provider(const effect::KernelEffect& effect, effect::ProviderOutcome outcome) {
    // The outcome is wrapped as a succeeded provider effect, and the effect itself is passed as
    // the matched effect.
    KernelStepInput in = input_for(
        input::ResolveEffect{effect.effect_id, effect::EffectOutcome{effect::EffectSucceeded{effect::EffectSuccess{effect::ProviderSuccess{outcome}}}}},
        effect);
    kernel().outbox.clear();
    StepScratch scratch;
    // step_seq advances on failure as well, so a later input never reuses this input id.
    auto planned = resolve_provider_outcome(driver, in, scratch, effect.effect_id, outcome);
    ++step_seq;
    return planned;
  }

  template <class T>
  std::vector<T> observed() {
    return observed_in<T>(kernel());
  }
};

inline effect::EffectOutcome failed(effect::HostEffectFailureKind kind, std::string message) {
  // The failure carries only a kind and a message; its optional third member is left empty.
  return effect::EffectOutcome{effect::EffectFailed{effect::HostEffectFailure{kind, std::move(message), std::nullopt}}};
}

// The stop reason defaults to end_turn; callers pass tool_use or an empty value to vary it.
inline effect::ProviderOutcome completed(ProviderMessage message,
                                 std::optional<effect::ProviderStopReason> stop = effect::ProviderStopReason::EndTurn) {
  return effect::ProviderOutcome{effect::ProviderCompleted{std::move(message), std::nullopt, std::nullopt, stop}};
}

using sched::testing::assistant;

inline const std::vector<effect::KernelEffect>& effects_of(const obs::PlannedStep& planned) {
  // Callers use this only on plans with effects; a terminal disposition throws from std::get.
  return std::get<effect::EffectsDisposition>(planned.disposition).effects;
}

}  // namespace tc::driver::testing
