// The host's projection view over the runtime's journal view as commits change it: idle
// while nothing is pending, the first pending effect in effect-id order (numbers compared as
// numbers), and the terminal once the operation ended, whatever is still pending.
#include <gtest/gtest.h>

#include "runtime/kernel/wire/transaction/projection_view.hpp"
#include "transaction/fixture.hpp"

namespace tc::transaction::projection_view_test {
namespace {

using namespace testing;

TEST(ProjectionJson, IdleWaitingAndEnded) {
  JournalView view;
  EXPECT_EQ(transaction::write_kernel_projection_json(view), R"({"state":"idle"})");
  ASSERT_TRUE(commit_to_view(view, input(configure_json(), "g"), effects_step()).ok());
  EXPECT_EQ(transaction::write_kernel_projection_json(view), R"({"state":"idle"})");
  ASSERT_TRUE(commit_to_view(view, input(kStartDynamic, "s", 2), effects_step()).ok());
  EXPECT_EQ(transaction::write_kernel_projection_json(view), R"({"state":"idle"})");

  // Published over three steps: step 2 effect 1, step 10 effect 0, step 2 effect 0.
  ASSERT_TRUE(commit_to_view(view, input(kForceCompact, "a", 3),
                             effects_step({effect("op:step:2:effect:1", load_payload_json(), "a")}))
                  .ok());
  ASSERT_TRUE(commit_to_view(view, input(kForceCompact, "b", 4),
                             effects_step({effect("op:step:10:effect:0", spawn_json({"l0"}), "b")}))
                  .ok());
  ASSERT_TRUE(commit_to_view(view, input(kForceCompact, "c", 5),
                             effects_step({effect("op:step:2:effect:0", spawn_json({"l1"}), "c")}))
                  .ok());
  // A spawn without a budget writes only its tasks.
  EXPECT_EQ(transaction::write_kernel_projection_json(view),
            R"({"state":"action","action":{"kind":"spawn_tasks","effect_id":"op:step:2:effect:0",)"
            R"("causation_input_id":"c","payload":{"tasks":[{"task_id":"t0","attempt_id":"a0","launch_token":"l1",)"
            R"("node_id":"n","spec":{"goal":"g"}}]}}})");

  // Resolving it shows the next one; the view is read only.
  ASSERT_TRUE(commit_to_view(view, input(resolve_failed_json("op:step:2:effect:0"), "r", 6), effects_step()).ok());
  const auto pending_before = view.pending_effects;
  EXPECT_EQ(transaction::write_kernel_projection_json(view),
            R"({"state":"action","action":{"kind":"load_payload","effect_id":"op:step:2:effect:1",)"
            R"("causation_input_id":"a","payload":{"handle_id":"h","payload_ref":"p"}}})");
  EXPECT_EQ(view.pending_effects, pending_before);

  // A terminal is shown under "action", even beside an effect still pending.
  JournalView ended = view;
  ended.terminal = effect::KernelTerminal{effect::CancelledTerminal{effect::CancelReason::User, effect::UsageReport{1, 2, 3, std::nullopt}}};
  ASSERT_FALSE(ended.pending_effects.empty());
  EXPECT_EQ(transaction::write_kernel_projection_json(ended),
            R"({"state":"terminal","action":{"kind":"cancelled","reason":"user",)"
            R"("usage":{"input_tokens":"1","output_tokens":"2","turns":3}}})");
  ASSERT_TRUE(commit_to_view(view, input(cancel_json(), "x", 7), cancelled_step()).ok());
  EXPECT_EQ(transaction::write_kernel_projection_json(view).rfind(R"({"state":"terminal","action":{"kind":"cancelled")", 0),
            0u);
}

}  // namespace
}  // namespace tc::transaction::projection_view_test
