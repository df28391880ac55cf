/*
 * Exercises the driver's handling of page-out archive receipts and of payload loads. A receipt is
 * accepted only when the kernel has a page-out record in flight and the runtime matched the
 * archive_page_out effect; the receipt's handle, digest and size must equal the published
 * payload's, and a valid receipt marks the handle paged out. A load consumes the kernel's
 * pending_payload_loads entry after checking the handle, declared size, recorded size and
 * recomputed digest. It then makes the handle resident and holds the body as a turn message until
 * the turn's unanswered calls have results. Refusals leave the kernel's handles, in-flight record
 * and ledger as they were.
 */
#include "runtime/kernel/wire/driver/effects/payloads.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/effects/effects_fixture.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace tc::driver::payloads_test {
namespace {

using testing::EffectsFixture;
using testing::outcome_text;

// The body is 26 bytes, which the size checks below rely on.
const std::string kBody = "archived conversation text";

// The driver has a page-out in flight: the kernel's active page-out and the runtime's
// matched archive_page_out effect for handle "h1".
void page_out_in_flight(EffectsFixture& f) {
  // The kernel's side of the in-flight page-out.
  f.kernel().active_host_effect = sched::PageOutRecord{{}, "durable", std::nullopt, 1};
  f.matched =
      effect::KernelEffect{testing::effect_id("op:step:4:effect:0"), wire::InputId::parse("in-4").value(),
                   effect::EffectKind{effect::ArchivePageOutEffect{
                       wire::HandleId::parse("h1").value(),
                       effect::PageOutPayload{kBody, wire::compute_digest(kBody), wire::WireU64{kBody.size()}, ""}}}};
  // The step input points into the fixture's own optional, so the matched effect lives as long as
  // the fixture.
  f.input.matched_effect = &*f.matched;
}

// The receipt always carries kBody's digest, so only the handle, size and reference vary between
// tests.
effect::ArchiveReceipt archive_receipt(std::string handle, std::uint64_t size, std::string payload_ref = "store://archive/1") {
  return effect::ArchiveReceipt{wire::HandleId::parse(std::move(handle)).value(),
                        wire::PayloadRef::parse(std::move(payload_ref)).value(), wire::compute_digest(kBody),
                        wire::WireU64{size}};
}

TEST(DriverPageOut, ReceiptPagesTheHandleOut) {
  EffectsFixture f;
  page_out_in_flight(f);
  auto step = resolve_page_out_receipt(f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"),
                                       archive_receipt("h1", kBody.size(), "any://ref"));
  ASSERT_TRUE(step) << outcome_text(step);
  EXPECT_FALSE(f.kernel().active_host_effect);
  const context::PayloadHandle* handle = context::find_handle_by_source(f.kernel().context.handles, "h1");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->kind, context::PayloadHandleKind::MemoryPage);
  EXPECT_EQ(handle->residency,
            (context::PayloadResidency{
                context::PagedOutPayload{"any://ref", wire::compute_digest(kBody).text(), kBody.size()}}));
  const auto archived = f.observed<obs::PageOutArchived>();
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0].archive_ref, std::optional<std::string>("any://ref"));
  const auto changes = f.observed<obs::PayloadResidencyChanged>();
  ASSERT_EQ(changes.size(), 1u);
  // The handle was not in the registry before, so its residency change starts from nothing.
  EXPECT_EQ(changes[0].from, std::nullopt);
  EXPECT_EQ(changes[0].to, "paged_out");
  EXPECT_EQ(changes[0].original_size, kBody.size());
}

TEST(DriverPageOut, ReceiptMustMatchThePublishedEffect) {
  const std::string digest = wire::compute_digest(kBody).text();
  {
    EffectsFixture f;
    page_out_in_flight(f);
    // A copy of the kernel lets the test show that the refused receipt left the handles untouched.
    const sched::SemanticKernel before = f.kernel();
    auto step = resolve_page_out_receipt(f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"),
                                         archive_receipt("h1", kBody.size() + 1));
    EXPECT_EQ(outcome_text(step),
              "fault[unexpected_effect_outcome]: the archive receipt for effect op:step:4:effect:0 "
              "names handle h1 / digest " +
                  digest + ", but the kernel published handle h1 / digest " + digest);
    EXPECT_EQ(f.kernel().context.handles, before.context.handles);
    EXPECT_TRUE(f.kernel().active_host_effect);
  }
  {
    EffectsFixture f;
    page_out_in_flight(f);
    auto step = resolve_page_out_receipt(f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"),
                                         archive_receipt("h2", kBody.size()));
    EXPECT_EQ(step.error().code, wire::FaultCode::UnexpectedEffectOutcome);
  }
  const std::string unauthored =
      "fault[record_corrupted]: effect op:step:4:effect:0 resolves a page-out archive this runtime never authored; the "
      "driver's ledger no longer describes the journal \xE2\x80\x94 rebuild from the records";
  {
    EffectsFixture f;  // the runtime matched no effect
    // An active record but no matched effect gives the record_corrupted fault.
    f.kernel().active_host_effect = sched::PageOutRecord{};
    EXPECT_EQ(outcome_text(resolve_page_out_receipt(
                  f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"), archive_receipt("h1", kBody.size()))),
              unauthored);
  }
  {
    EffectsFixture f;  // a kernel without its page-out in flight cannot take the receipt
    page_out_in_flight(f);
    // A matched effect without the kernel's active record gives the same fault as having no
    // matched effect.
    f.kernel().active_host_effect.reset();
    EXPECT_EQ(outcome_text(resolve_page_out_receipt(
                  f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"), archive_receipt("h1", kBody.size()))),
              unauthored);
  }
}

// A read_result asked for handle "c1", stored externally with the body's digest and size.
void load_pending(EffectsFixture& f, std::optional<std::uint64_t> size = kBody.size()) {
  // Ledger entry keyed by effect id: handle "c1" with kBody's digest and an optional recorded
  // size; std::nullopt skips the recorded-size check.
  f.kernel().context.pending_payload_loads["op:step:4:effect:0"] =
      context::PendingPayloadLoad{"c1", wire::compute_digest(kBody).text(), size};
}

// The payload's digest member is always computed from other text, so a load that passes proves the
// driver recomputes the digest from the content.
effect::PayloadLoadedSuccess loaded(std::string content, std::string handle = "c1") {
  const std::uint64_t size = content.size();
  return effect::PayloadLoadedSuccess{
      wire::HandleId::parse(std::move(handle)).value(),
      effect::InlinePayload{std::move(content), wire::compute_digest("not the body"), wire::WireU64{size}}};
}

TEST(DriverPayloadLoad, BodyIsInjectedAndTheTurnResumes) {
  EffectsFixture f;
  // c0 is answered and c9 is not, so the loaded body cannot join the history yet.
  f.open_turn({testing::tool_call("c0", "read_result"), testing::tool_call("c9")});
  sched::append_tool_result_message(f.kernel(), "c0", "page-in requested", false);
  load_pending(f);
  // Registers c1 as an external tool-result payload, so its residency change is reported from
  // "external".
  context::set_handle_residency(
      f.kernel().context, "c1", context::PayloadHandleKind::ToolResult, 0,
      context::ExternalPayload{"store://c1", wire::compute_digest(kBody).text(), kBody.size()});
  const std::uint32_t turn = f.kernel().plain.turn;

  // The payload's own digest member is wrong: only the recomputed digest counts.
  auto step =
      resolve_payload_load(f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"), loaded(kBody));
  ASSERT_TRUE(step) << outcome_text(step);
  EXPECT_TRUE(f.kernel().context.pending_payload_loads.empty());
  // c9 has no result yet: the body follows it into the history, once its result is in.
  EXPECT_EQ(f.history_texts().back(), "c0: page-in requested");
  // The body is held as one message, prefixed by a "[PAYLOAD handle_id=c1]" line, rather than
  // appended to the history.
  EXPECT_EQ(f.kernel().plain.held_turn_messages, std::vector<std::string>{"[PAYLOAD handle_id=c1]\n" + kBody});
  EXPECT_EQ(testing::effect_kinds(*step), std::vector<std::string>{"execute_tools"});
  const context::PayloadHandle* handle = context::find_handle_by_source(f.kernel().context.handles, "c1");
  EXPECT_EQ(handle->residency, context::PayloadResidency{context::ResidentPayload{}});
  // Its tokens are the held message's, as it will be counted.
  EXPECT_EQ(handle->plain.tokens, std::max<std::uint32_t>(1, f.kernel().context.counter().count(
                                                                  "[PAYLOAD handle_id=c1]\n" + kBody)));
  const auto changes = f.observed<obs::PayloadResidencyChanged>();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].turn, turn);
  EXPECT_EQ(changes[0].from, std::optional<std::string>("external"));
  EXPECT_EQ(changes[0].to, "resident");
  EXPECT_EQ(changes[0].payload_ref, std::nullopt);
  // The call the page-in interrupted goes out again.
  ASSERT_EQ(testing::effect_kinds(*step), std::vector<std::string>{"execute_tools"});
  // The replanned execute_tools carries only c9, the call still waiting for a result.
  const auto& calls =
      std::get<effect::ExecuteToolsEffect>(std::get<effect::EffectsDisposition>(step->disposition).effects[0].effect).calls;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].call_id.text(), "c9");
  EXPECT_EQ(step->focus, f.driver.committed.focus);
  // Its result comes, then the body.
  sched::apply_tool_results(
      f.kernel(), {sched::KernelToolResult{Content{"found"}, std::nullopt, calls[0].call_id, false, std::nullopt}}, {});
  EXPECT_EQ(f.history_texts(f.kernel().context.history.messages.size() - 2),
            (std::vector<std::string>{"c9: found", "[PAYLOAD handle_id=c1]\n" + kBody}));
  EXPECT_EQ(f.kernel().context.history.messages.back().role, MessageRole::User);
}

TEST(DriverPayloadLoad, BodyIsCheckedAgainstTheHandle) {
  std::string changed = kBody;
  changed[3] = 'X';
  const std::string prefix =
      "fault[unexpected_effect_outcome]: the payload loaded for effect op:step:4:effect:0 is not the body the kernel "
      "paged out: ";
  // Declares 4 bytes while carrying 26.
  effect::PayloadLoadedSuccess short_declared = loaded(kBody);
  short_declared.payload.original_size = wire::WireU64{4};
  const struct {
    const char* name;
    effect::PayloadLoadedSuccess body;
    std::optional<std::uint64_t> recorded_size;
    std::string expected;
  } cases[] = {
      {"another handle", loaded(kBody, "c2"), kBody.size(), prefix + "it names handle c2, but the effect addressed c1"},
      {"declared size", short_declared, kBody.size(), prefix + "it declares 4 bytes and carries 26"},
      {"recorded size", loaded(kBody + "!"), kBody.size(), prefix + "it carries 27 bytes and the handle records 26"},
      {"one changed byte", loaded(changed), kBody.size(),
       prefix + "its content digests to " + wire::format_sha256_tag(changed) + ", and the handle records " +
           wire::format_sha256_tag(kBody)},
      {"no recorded size", loaded(kBody), std::nullopt, "ok"},
  };
  // One case per check. "!" makes 27 bytes against a recorded 26; one changed byte leaves the size
  // alone but changes the digest; with no recorded size an exact body passes.
  for (const auto& c : cases) {
    EffectsFixture f;
    load_pending(f, c.recorded_size);
    const std::size_t history = f.kernel().context.history.messages.size();
    auto step = resolve_payload_load(f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"), c.body);
    EXPECT_EQ(outcome_text(step), c.expected) << c.name;
    // A refused load keeps its ledger entry, so a correct load for the same effect can still
    // resolve it.
    if (!step) {
      // A refused load keeps its ledger entry and injects nothing.
      EXPECT_EQ(f.kernel().context.pending_payload_loads.size(), 1u) << c.name;
      EXPECT_EQ(f.kernel().context.history.messages.size(), history) << c.name;
    }
  }
}

// With an execute_tools still pending, the load plans nothing new but still holds the body for the
// turn.
TEST(DriverPayloadLoad, WhileAnotherEffectIsPendingNothingNewIsAsked) {
  EffectsFixture f;
  f.open_turn({testing::tool_call("c9")});
  load_pending(f);
  f.another_effect_pending();
  auto step =
      resolve_payload_load(f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"), loaded(kBody));
  ASSERT_TRUE(step) << outcome_text(step);
  EXPECT_TRUE(testing::effect_kinds(*step).empty());
  EXPECT_EQ(f.kernel().plain.held_turn_messages, std::vector<std::string>{"[PAYLOAD handle_id=c1]\n" + kBody});
  // A handle the registry does not know is created resident.
  const auto changes = f.observed<obs::PayloadResidencyChanged>();
  ASSERT_EQ(changes.size(), 1u);
  // c1 was never registered, so it is created as a resident tool-result handle, with no prior
  // residency.
  EXPECT_EQ(changes[0].from, std::nullopt);
  EXPECT_EQ(context::find_handle_by_source(f.kernel().context.handles, "c1")->kind,
            context::PayloadHandleKind::ToolResult);
}

// A load with no pending_payload_loads entry is refused as a payload load this runtime never
// authored.
TEST(DriverPayloadLoad, UnknownLoadIsRefused) {
  EffectsFixture f;
  EXPECT_EQ(
      outcome_text(
          resolve_payload_load(f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"), loaded(kBody))),
      "fault[record_corrupted]: effect op:step:4:effect:0 resolves a payload load this runtime never authored; the "
      "driver's ledger no longer describes the journal \xE2\x80\x94 rebuild from the records");
}

}  // namespace
}  // namespace tc::driver::payloads_test
