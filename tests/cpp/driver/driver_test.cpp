// The canonical driver's bookkeeping: one plan held at a time, the commit of exactly that
// plan, and the poisoning that any other order causes.
#include <gtest/gtest.h>

#include "driver/driver_fixture.hpp"

namespace tc::driver::testing::driver_test {
namespace {

// The fault the driver answers after a second plan arrives while step 3's plan is still held.
constexpr std::string_view kStillHolds =
    "transaction_conflict: the driver still holds the plan of step 3; its transition never committed while the "
    "semantic kernel already advanced under it, so this runtime no longer describes the journal — rebuild from the "
    "records";

// Steps are planned through plan_step directly rather than f.step, so the plan stays held and is
// never committed.
TEST(Driver, ASecondPlanWhileOneIsHeldPoisonsForGood) {
  DriverFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  // The input built next carries this step number, so the message names step 3.
  f.next_step = 3;
  ASSERT_EQ(show(plan_step(f.driver, f.input(payload(kDynamicStart)))), "ok");
  ASSERT_TRUE(f.driver.held_plan);
  EXPECT_EQ(show(plan_step(f.driver, f.input(payload(kDynamicStart)))), kStillHolds);
  // The failing call drops the held plan as well as poisoning the driver.
  EXPECT_FALSE(f.driver.held_plan);
  // Every later call, plan or commit of any step, answers the first fault.
  EXPECT_EQ(show(commit_planned_step(f.driver, 3)), kStillHolds);
  EXPECT_EQ(show(plan_step(f.driver, f.input(payload(kDynamicStart)))), kStillHolds);
  EXPECT_EQ(show(commit_planned_step(f.driver, 9)), kStillHolds);
  // Nothing was committed, so the root kind stays unset.
  EXPECT_FALSE(f.driver.committed.root_kind);
}

TEST(Driver, ACommitOfNoPlanOrAnotherStepPoisons) {
  {
    DriverFixture f;
    EXPECT_EQ(show(commit_planned_step(f.driver, 5)),
              "transaction_conflict: step 5 committed, but the driver planned no such step");
    EXPECT_TRUE(f.driver.poison);
  }
  DriverFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  f.next_step = 3;
  ASSERT_EQ(show(plan_step(f.driver, f.input(payload(kDynamicStart)))), "ok");
  const std::string wrong = "transaction_conflict: step 4 committed, but the driver planned step 3";
  EXPECT_EQ(show(commit_planned_step(f.driver, 4)), wrong);
  EXPECT_FALSE(f.driver.held_plan);
  // After the poisoning, even a commit of the planned step 3 gets the first fault back.
  EXPECT_EQ(show(commit_planned_step(f.driver, 3)), wrong);
  EXPECT_FALSE(f.driver.committed.root_kind);
  // A second poisoning never replaces the first.
  EXPECT_EQ(poison_driver(f.driver, KernelFault{FaultCode::RecordCorrupted, "later"}).message,
            "step 4 committed, but the driver planned step 3");
}

TEST(Driver, ARefusedStepLeavesTheDriverHealthyAndIdle) {
  DriverFixture f;
  // Before any configuration the start is refused without poisoning the driver, and the same start
  // succeeds once the driver is configured.
  EXPECT_EQ(show(f.step(agent_start())),
            "invalid_lifecycle: the operation has no genesis configuration, so it has no semantic kernel to drive");
  EXPECT_FALSE(f.driver.poison);
  EXPECT_FALSE(f.driver.held_plan);
  EXPECT_EQ(show(f.configure()), "ok");
  EXPECT_EQ(show(f.step(agent_start())), "ok");
  EXPECT_EQ(f.driver.committed.root_kind, effect::RootKind::Agent);
}

TEST(Driver, ACommittedPlanWithoutRootKindKeepsItAndOneWithoutFocusClearsTheFocus) {
  DriverFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  ASSERT_EQ(show(f.step(agent_start())), "ok");
  ASSERT_TRUE(f.driver.committed.focus);
  // A configure step plans neither a root kind nor a focus.
  ASSERT_EQ(show(f.configure()), "ok");
  EXPECT_EQ(f.driver.committed.root_kind, effect::RootKind::Agent);
  EXPECT_FALSE(f.driver.committed.focus);
}

TEST(Driver, ThePlanCarriesThisStepsObservationsOnly) {
  DriverFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  // Left over from a refused step: dropped by the next step's prologue.
  f.kernel().outbox.push_back(obs::KernelObservation{obs::BudgetExceeded{0, "stale", "", std::nullopt}});
  auto started = f.step(agent_start());
  ASSERT_EQ(show(started), "ok");
  ASSERT_FALSE(started->observations.empty());
  for (const obs::KernelObservation& o : started->observations) EXPECT_FALSE(std::holds_alternative<obs::BudgetExceeded>(o));
  EXPECT_TRUE(f.kernel().outbox.empty());
}

TEST(Driver, RequireGenesisKernelAndTheIdleStep) {
  DriverFixture f;
  // The error from require_genesis_kernel is wrapped in a Status so that show prints it.
  EXPECT_EQ(show(Status<KernelFault>(Err{require_genesis_kernel(f.driver).error()})),
            "invalid_lifecycle: the operation has no genesis configuration, so it has no semantic kernel to drive");
  ASSERT_EQ(show(f.configure()), "ok");
  ASSERT_EQ(show(f.step(kDynamicStart)), "ok");
  obs::PlannedStep idle = idle_planned_step(f.driver);
  // A dynamic_workflow start gives the Workflow root kind, and the idle step reports the committed
  // root kind and focus with no effects.
  EXPECT_EQ(idle.root_kind, effect::RootKind::Workflow);
  EXPECT_EQ(idle.focus, f.driver.committed.focus);
  EXPECT_TRUE(idle.observations.empty());
  EXPECT_EQ(idle.disposition, effect::StepDisposition{effect::EffectsDisposition{}});
}

TEST(Driver, ACopyIsAnIndependentRestorePoint) {
  DriverFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  // The copy owns its kernel state: stepping f.driver leaves before's provider calls empty.
  CanonicalDriver before = f.driver;
  ASSERT_EQ(show(f.step(agent_start())), "ok");
  EXPECT_FALSE(before.committed.root_kind);
  EXPECT_TRUE(before.kernel->provider_calls.empty());
  EXPECT_FALSE(f.driver.kernel->provider_calls.empty());
  f.driver = before;
  // After configure, which was step 0, the next step is 1; resetting the step number and pending
  // list to match lets the same start be accepted again.
  f.next_step = 1;
  f.pending.clear();
  EXPECT_EQ(show(f.step(agent_start())), "ok");
}

}  // namespace
}  // namespace tc::driver::testing::driver_test
