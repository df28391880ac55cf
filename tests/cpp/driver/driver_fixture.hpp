// A canonical driver driven input by input: a configuration document resolved once, inputs
// built from payload JSON text (or the resolved configuration), each stepped through
// plan_step and commit_planned_step with consecutive step numbers and input ids.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "config/config_fixture.hpp"
#include "json/reader.hpp"
#include "runtime/kernel/wire/driver/canonical_driver.hpp"
#include "runtime/kernel/wire/driver/events/kernel_step.hpp"
#include "driver/observations.hpp"

namespace tc::driver::testing {


// "ok" or "<code>: <message>".
inline std::string show(const Result<obs::PlannedStep, KernelFault>& r) {
  if (r) return "ok";
  return std::string(wire::fault_code_name(r.error().code)) + ": " + r.error().message;
}
inline std::string show(const Status<KernelFault>& r) {
  if (r) return "ok";
  return std::string(wire::fault_code_name(r.error().code)) + ": " + r.error().message;
}

// A payload from its JSON text ({"kind": ..., ...}); configure_operation is built from a
// resolved configuration instead.
inline input::NormalizedPayload payload(std::string_view text) {
  auto value = json::parse_value_text(text);
  EXPECT_TRUE(value.ok()) << text;
  auto read = input::read_normalized_payload_value(*value);
  EXPECT_TRUE(read.ok()) << (read ? "" : read.error().to_string()) << " in " << text;
  return read ? std::move(*read) : input::NormalizedPayload{input::HostControl{}};
}

inline std::string agent_start(std::string_view goal = "g", std::string_view extra = "") {
  std::string s = R"({"kind":"start_operation","entry":{"kind":"agent","task":{"goal":")" + std::string(goal) + R"("})";
  if (!extra.empty()) s.append(",").append(extra);
  return s + R"(},"initial_context":{}})";
}
inline constexpr std::string_view kDynamicStart =
    R"({"kind":"start_operation","entry":{"kind":"dynamic_workflow"},"initial_context":{}})";
inline constexpr std::string_view kWorkflowStart =
    R"({"kind":"start_operation","entry":{"kind":"workflow","spec":{"name":"w","nodes":[)"
    R"({"node_id":"a","task":{"goal":"first"}},{"node_id":"b","task":{"goal":"second"},"depends_on":["a"]}]}},)"
    R"("initial_context":{}})";

struct DriverFixture {
  config::ResolvedOperationConfig config;
  CanonicalDriver driver;
  std::uint64_t next_step = 0;
  std::uint64_t now_ms = 1000;
  std::string operation = "op";

  explicit DriverFixture(std::string_view members = "", std::string_view supported = kAllSupport) {
    auto resolved = config::testing::resolve_text(config::testing::doc(members, supported));
    if (!resolved) ADD_FAILURE() << resolved.error().message;
    else config = std::move(*resolved);
  }

  // The effects published and not yet resolved, in publication order, and the terminal
  // once a step ended the operation (the runtime's account, kept here for the inputs).
  std::vector<effect::KernelEffect> pending;
  std::optional<effect::KernelTerminal> terminal;

  KernelStepInput input(input::NormalizedPayload p) const {
    KernelStepInput in;
    in.input.operation_id = wire::OperationId::parse(operation).value();
    in.input.input_id = wire::InputId::parse("in-" + std::to_string(next_step)).value();
    in.input.observed_at_ms = now_ms;
    const auto* resolve = std::get_if<input::ResolveEffect>(&p);
    for (const effect::KernelEffect& e : pending) {
      if (resolve && e.effect_id == resolve->effect_id) in.matched_effect = &e;
      else in.other_pending_effects.push_back(&e);
    }
    in.input.input = std::move(p);
    in.config = config;
    in.step_seq = next_step;
    return in;
  }

  // plan_and_commit_step; the step number advances and the pending effects follow only when
  // the step is accepted.
  Result<obs::PlannedStep, KernelFault> step(input::NormalizedPayload p) {
    std::optional<wire::EffectId> resolved;
    if (const auto* resolve = std::get_if<input::ResolveEffect>(&p)) resolved = resolve->effect_id;
    auto r = plan_and_commit_step(driver, input(std::move(p)));
    if (!r) return r;
    ++next_step;
    if (resolved) std::erase_if(pending, [&](const effect::KernelEffect& e) { return e.effect_id == *resolved; });
    if (const auto* effects = std::get_if<effect::EffectsDisposition>(&r->disposition)) {
      pending.insert(pending.end(), effects->effects.begin(), effects->effects.end());
    } else {
      terminal = std::get<effect::TerminalDisposition>(r->disposition).terminal;
    }
    return r;
  }
  Result<obs::PlannedStep, KernelFault> step(std::string_view text) { return step(payload(text)); }

  Result<obs::PlannedStep, KernelFault> configure() { return step(input::NormalizedPayload{config::ResolvedConfiguration{config}}); }

  sched::SemanticKernel& kernel() { return *driver.kernel; }
};

// The effects of an accepted step (empty for a terminal or a refusal).
inline std::vector<effect::KernelEffect> effects_of(const Result<obs::PlannedStep, KernelFault>& r) {
  if (!r) return {};
  const auto* e = std::get_if<effect::EffectsDisposition>(&r->disposition);
  return e ? e->effects : std::vector<effect::KernelEffect>{};
}

}  // namespace tc::driver::testing
