/*
 * Tests how host tool results are checked against a payload policy and folded into the kernel.
 * check() runs check_tool_results on its own with a 4096-byte threshold and a 64-byte preview
 * bound. It turns the result into "ok" or "code: message", so each table row compares a single
 * string. The later tests run resolve_tool_results on an EffectsFixture built with the same
 * policy, after open_turn has registered the pending tool calls. They then inspect history texts,
 * payload handles, observed residency events and the planned effects. The inline_result and
 * external_result helpers build the two payload arms from parsed ids, so every id they are given
 * must parse.
 */
#include "runtime/kernel/wire/driver/effects/tool_results.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/effects/effects_fixture.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "scheduler/rounds.hpp"
#include "scheduler/state_machine/provider_call.hpp"

namespace tc::driver::tool_results_test {
namespace {

using testing::EffectsFixture;
using testing::outcome_text;

// Policy fragment for EffectsFixture, carrying the same threshold (4096) and preview bound (64)
// that check() builds directly, so the table cases and the resolution tests judge sizes alike.
constexpr std::string_view kPolicy = R"("payload_policy":{"inline_threshold_bytes":4096,"preview_bytes":64})";

// Builds the inline arm: the call id parsed from id, the output as result text, no durable
// content, and the given disposition and error flag (recoverable and not an error by default).
ToolResultPayload inline_result(std::string id, std::string output,
                                ToolResultDisposition disposition = ToolResultDisposition::Recoverable,
                                bool is_error = false) {
  return InlineToolResult{wire::CallId::parse(std::move(id)).value(),
                          ToolResult{std::move(output), std::nullopt, is_error, disposition}};
}

ToolResultPayload external_result(std::string id, std::uint64_t size,
                                  std::string digest = wire::format_sha256_tag("body"),
                                  std::string preview = "first lines") {
  wire::PayloadRef ref = wire::PayloadRef::parse("store://" + id).value();
  return ExternalToolResult{wire::CallId::parse(std::move(id)).value(),
                            std::move(ref),
                            wire::Digest::parse(std::move(digest)).value(),
                            wire::WireU64{size},
                            std::move(preview),
                            false,
                            ToolResultDisposition::Recoverable};
}

// One durable text block of text_bytes 'd' characters. Its measured size is its encoded JSON,
// which is longer than text_bytes: 4096 characters measure as 4134 bytes in the threshold case
// below.
DurableContent durable_text(std::size_t text_bytes) {
  return DurableContent{{DurableContentBlock{DurableTextBlock{std::string(text_bytes, 'd')}}}};
}

// Wraps the payload as a one-result batch with no measurements and reports the first refusal as
// "fault_code_name: message".
std::string check(const ToolResultPayload& payload) {
  config::ResolvedPayloadPolicy policy{4096, 64};
  auto r = check_tool_results(ToolsSuccess{{payload}, {}}, policy);
  if (r) return "ok";
  return std::string(wire::fault_code_name(r.error().code)) + ": " + r.error().message;
}

// The table walks each bound in turn: the inline/external split at exactly 4096, the digest form,
// the preview length, and the size and validity of durable content.
TEST(DriverToolResults, PayloadPolicyDecidesTheArm) {
  const std::string digest = wire::format_sha256_tag("body");
  std::string upper = digest;
  // An uppercase character in the digest text gives a digest the check refuses as unverifiable,
  // while its length stays correct.
  upper[10] = 'A';
  // The output is only 5 bytes, but the durable text alone measures 4134 bytes, so the result is
  // refused on the durable size by itself.
  ToolResultPayload durable_heavy = inline_result("c", "short");
  std::get<InlineToolResult>(durable_heavy).result.durable_content = durable_text(4096);
  // Output of 4000 and durable text of 4000 are each under 4096, and the case passes even though
  // their sum is over it, which shows the two sizes are judged separately.
  ToolResultPayload durable_light = inline_result("c", std::string(4000, 'o'));
  std::get<InlineToolResult>(durable_light).result.durable_content = durable_text(4000);
  // An image block whose URL source is empty, which the check must refuse as invalid durable
  // content before it measures anything.
  ToolResultPayload durable_invalid = inline_result("c", "x");
  std::get<InlineToolResult>(durable_invalid).result.durable_content = DurableContent{
      {DurableContentBlock{DurableImageBlock{{DurableSource{DurableUrlSource{""}}, std::nullopt, std::nullopt}}}}};

  const struct {
    const char* name;
    ToolResultPayload payload;
    std::string expected;
  } cases[] = {
      {"inline 4095", inline_result("c", std::string(4095, 'x')), "ok"},
      {"inline 4096", inline_result("c", std::string(4096, 'x')),
       "resource_limit_exceeded: tool result c is 4096 bytes and this operation's payload policy externalises at 4096; "
       "the host persists the body and submits an external result \xE2\x80\x94 the kernel does not spool on its behalf "
       "(\xC2\xA7" "7.10)"},
      {"external 4096", external_result("c", 4096), "ok"},
      {"external 4095", external_result("c", 4095),
       "malformed_envelope: external tool result c declares 4095 bytes but this operation's payload policy inlines "
       "below 4096; the threshold is the single arbiter of which arm a result takes (\xC2\xA7" "7.10)"},
      {"uppercase digest", external_result("c", 5000, upper),
       "malformed_envelope: external tool result c carries digest " + upper +
           ", which this kernel cannot verify; a paged-in body is checked by recomputing sha256:<64 hex> over it"},
      {"63 hex digits", external_result("c", 5000, digest.substr(0, 70)),
       "malformed_envelope: external tool result c carries digest " + digest.substr(0, 70) +
           ", which this kernel cannot verify; a paged-in body is checked by recomputing sha256:<64 hex> over it"},
      {"preview at the bound", external_result("c", 5000, digest, std::string(64, 'p')), "ok"},
      {"preview one byte over", external_result("c", 5000, digest, std::string(65, 'p')),
       "resource_limit_exceeded: external tool result c carries a 65-byte preview and this operation keeps 64 bytes "
       "resident"},
      // The durable content's JSON text alone reaches the threshold; the two sizes are never added.
      {"durable text reaches threshold", durable_heavy,
       "resource_limit_exceeded: tool result c is 4134 bytes and "
       "this operation's payload policy externalises at 4096; the "
       "host persists the body and submits an external result "
       "\xE2\x80\x94 the kernel does not spool on its behalf "
       "(\xC2\xA7" "7.10)"},
      {"output and durable under threshold", durable_light, "ok"},
      {"invalid durable content", durable_invalid,
       "malformed_envelope: inline tool result c carries invalid durable content: content URL must be a non-empty "
       "string"},
  };
  // Each row's name is streamed on mismatch, so a failure names the case and not just the
  // differing strings.
  for (const auto& c : cases) EXPECT_EQ(check(c.payload), c.expected) << c.name;
}

// Builds 70 nested objects, past the depth of 64 in the expected message. The nesting rides in the
// image block's third field, and the refusal comes from encoding, not from the size check.
TEST(DriverToolResults, DurableContentBeyondPayloadBoundsIsRefused) {
  json::Json deep = json::Json::object();
  for (int i = 0; i < 70; ++i) {
    json::Json outer = json::Json::object();
    // Each pass moves the tree built so far under key "n" of a fresh object, so the depth grows by
    // one per iteration without copying the tree.
    outer.set("n", std::move(deep));
    deep = std::move(outer);
  }
  ToolResultPayload payload = inline_result("c", "x");
  std::get<InlineToolResult>(payload).result.durable_content = DurableContent{
      {DurableContentBlock{DurableImageBlock{{DurableSource{DurableUrlSource{"https://x"}}, std::nullopt, deep}}}}};
  EXPECT_EQ(check(payload),
            "malformed_envelope: inline tool result c durable content cannot be encoded: payload nests "
            "deeper than 64");
}

// Three calls are pending but the host answers only c1 and c2, and c2 is fatal. The unanswered c3
// must be given kFatalBatchAnswer, and the step must still plan exactly one call_provider effect.
TEST(DriverToolResults, FatalResultAnswersTheRestOfTheBatch) {
  EffectsFixture f(kPolicy);
  f.open_turn({testing::tool_call("c1"), testing::tool_call("c2"), testing::tool_call("c3")});
  // Taken after open_turn, so history_texts(before) yields only the messages the resolution
  // appends.
  const std::size_t before = f.kernel().context.history.messages.size();
  ToolsSuccess success{{inline_result("c1", "one"), inline_result("c2", "broke", ToolResultDisposition::Fatal, true)},
                       {}};

  auto step = resolve_tool_results(f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"), success);
  ASSERT_TRUE(step) << outcome_text(step);
  EXPECT_EQ(f.history_texts(before),
            (std::vector<std::string>{"c1: one", "c2: broke", "c3: " + std::string(kFatalBatchAnswer)}));
  EXPECT_EQ(testing::effect_kinds(*step), std::vector<std::string>{"call_provider"});
  // The planned step keeps the focus the driver has committed.
  EXPECT_EQ(step->focus, f.driver.committed.focus);

  // Without a fatal result a call the answer leaves out is answered as left out.
  EffectsFixture g(kPolicy);
  g.open_turn({testing::tool_call("c1"), testing::tool_call("c2"), testing::tool_call("c3")});
  ToolsSuccess recoverable{
      {inline_result("c1", "one"), inline_result("c2", "oops", ToolResultDisposition::Recoverable, true)}, {}};
  ASSERT_TRUE(
      resolve_tool_results(g.driver, g.input, g.scratch, testing::effect_id("op:step:4:effect:0"), recoverable));
  // Reuses f's message count as the starting index; g is set up exactly as f was, so the count
  // marks the same point in g's history.
  EXPECT_EQ(g.history_texts(before),
            (std::vector<std::string>{"c1: one", "c2: oops", "c3: " + std::string(kLeftOutAnswer)}));
}

// An external result of 9000 bytes, with the host measuring c1 at 42 tokens.
TEST(DriverToolResults, ExternalResultBecomesAPayloadHandle) {
  EffectsFixture f(kPolicy);
  f.open_turn({testing::tool_call("c1")});
  ToolsSuccess success{{external_result("c1", 9000)}, {ToolMeasurement{"c1", 42}}};

  auto step = resolve_tool_results(f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"), success);
  ASSERT_TRUE(step) << outcome_text(step);
  // Handles are looked up by their source call id, which here is the tool call id c1.
  const context::PayloadHandle* handle = context::find_handle_by_source(f.kernel().context.handles, "c1");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->residency,
            (context::PayloadResidency{context::ExternalPayload{"store://c1", wire::format_sha256_tag("body"), 9000}}));
  // The handle now refers to an external body, and its plain token count is 0.
  EXPECT_EQ(handle->plain.tokens, 0u);
  const auto changes = f.observed<obs::PayloadResidencyChanged>();
  // Exactly one residency change is observed for the batch, from resident to external.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].handle_id, "c1");
  // The transition's history append registers every tool result as a resident handle first.
  EXPECT_EQ(changes[0].from, std::optional<std::string>("resident"));
  EXPECT_EQ(changes[0].to, "external");
  EXPECT_EQ(changes[0].payload_ref, std::optional<std::string>("store://c1"));
  EXPECT_EQ(changes[0].original_size, 9000u);
  // The preview is what the conversation holds, counted with the host's measurement.
  EXPECT_EQ(f.history_texts().back(), "c1: first lines");
  // The host's measurement is kept with the history entry. No per-result token measurement is left
  // pending in measured_result_tokens.
  EXPECT_EQ(f.kernel().context.history.measurements.back().tokens, 42u);
  EXPECT_TRUE(f.kernel().measured_result_tokens.empty());
}

// The provider call that follows a tool batch is rendered again only when a result's new
// residency changes what the rendering shows; either way it must be what a full rebuild
// of the request gives (the state machine's own check refuses a stale rendering).
TEST(DriverToolResults, FollowingProviderCallEqualsAFullRebuild) {
  // Each row lists the batch's results, an optional older handle for c1 set before the turn opens,
  // and whether the first rendering showed c1 as a preview.
  const struct {
    const char* name;
    std::vector<ToolResultPayload> results;
    std::optional<context::PayloadResidency> earlier_c1;  // an older handle of source c1
    bool previewed_before;  // whether the first rendering showed c1's result as a preview
  } cases[] = {
      {"inline only", {inline_result("c1", "one"), inline_result("c2", "two")}, std::nullopt, false},
      {"external over the result's resident handle", {external_result("c1", 9000), inline_result("c2", "two")},
       std::nullopt, false},
      {"external over a paged-out handle", {external_result("c1", 9000), external_result("c2", 9000)},
       context::PayloadResidency{context::PagedOutPayload{"store://old", wire::format_sha256_tag("old"), std::nullopt}}, true},
      {"external over a collapsed handle", {inline_result("c2", "two"), external_result("c1", 9000)},
       context::PayloadResidency{context::CollapsedPayload{}}, true},
      {"inline beside a paged-out handle", {inline_result("c1", "one"), inline_result("c2", "two")},
       context::PayloadResidency{context::PagedOutPayload{"store://old", wire::format_sha256_tag("old"), std::nullopt}}, true},
  };
  for (const auto& c : cases) {
    // A fresh fixture per row, so residencies set by one row never reach the next.
    EffectsFixture f(kPolicy);
    if (c.earlier_c1) {
      // The first handle of a source is the one the rendering and the residency change find.
      context::set_handle_residency(f.kernel().context, "c1", context::PayloadHandleKind::ToolResult, 0, *c.earlier_c1);
    }
    f.open_turn({testing::tool_call("c1"), testing::tool_call("c2")});
    auto step = resolve_tool_results(f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"),
                                     ToolsSuccess{c.results, {}});
    ASSERT_TRUE(step) << c.name << ": " << outcome_text(step);
    const auto& effects = std::get<effect::EffectsDisposition>(step->disposition).effects;
    ASSERT_EQ(effects.size(), 1u) << c.name;
    const auto& call = std::get<context::CallProviderEffect>(effects[0].effect);

    // The rebuild runs on a copy, so the fixture's kernel stays exactly as the step committed it.
    sched::SemanticKernel copy = f.kernel();
    const sched::CallProviderRequest rebuilt = sched::rebuild_call_provider_request(copy);
    // The call the step planned must equal the projections of a request rebuilt from scratch, for
    // both the rendered context and the tool schemas.
    EXPECT_EQ(call.context, sched::project_rendered_context(rebuilt.context)) << c.name;
    EXPECT_EQ(call.tools, sched::project_tool_schemas(rebuilt.tools)) << c.name;

    // The c1 result as the call shows it: previewed unless an external residency replaced
    // the handle that previewed it; read_result is offered once a payload left the context.
    bool c1_external = false;
    // c1_external is true when any result in the batch is an external arm for call c1.
    for (const ToolResultPayload& r : c.results) {
      const auto* ext = std::get_if<ExternalToolResult>(&r);
      c1_external = c1_external || (ext && ext->call_id.text() == "c1");
    }
    // Finds the provider turn that carries c1's tool result.
    const auto turn = std::find_if(call.context.turns.begin(), call.context.turns.end(), [](const ProviderMessage& m) {
      return m.tool_call_id && m.tool_call_id->text() == "c1";
    });
    ASSERT_NE(turn, call.context.turns.end()) << c.name;
    // The truncation marker means c1 was rendered as a preview. It is expected only when the
    // earlier handle was previewed and this batch did not make c1 external, as in "inline beside a
    // paged-out handle".
    EXPECT_EQ(turn->content.find("[Output truncated") != std::string::npos, c.previewed_before && !c1_external)
        << c.name;
    const bool offers_read_result = std::any_of(call.tools.begin(), call.tools.end(),
                                                [](const ToolSchema& t) { return t.name == "read_result"; });
    // read_result is expected whenever an older handle exists or any result is external. For
    // example, "inline only" offers no read_result, while "external over the result's resident
    // handle" does.
    bool external = c.earlier_c1.has_value();
    for (const ToolResultPayload& r : c.results) external = external || std::holds_alternative<ExternalToolResult>(r);
    EXPECT_EQ(offers_read_result, external) << c.name;
  }
}

// c2's 5000-byte inline result is at or above 4096, so the whole batch is refused. Even c1's
// acceptable result must leave no trace in the history, the turn or the pending calls.
TEST(DriverToolResults, RefusedResultChangesNothing) {
  EffectsFixture f(kPolicy);
  f.open_turn({testing::tool_call("c1"), testing::tool_call("c2")});
  // Snapshot taken by value, so later changes to the kernel cannot alter it.
  const sched::SemanticKernel before = f.kernel();
  ToolsSuccess success{{inline_result("c1", "fine"), inline_result("c2", std::string(5000, 'x'))}, {}};
  auto step = resolve_tool_results(f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"), success);
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().code, wire::FaultCode::ResourceLimitExceeded);
  EXPECT_EQ(f.kernel().context.history.messages, before.context.history.messages);
  EXPECT_EQ(f.kernel().plain.turn, before.plain.turn);
  EXPECT_EQ(f.kernel().plain.pending_tool_calls, before.plain.pending_tool_calls);
}

// No turn is opened and no results are given, yet the resolution still runs and the turn counter
// advances by exactly one.
TEST(DriverToolResults, EmptyResultsStillRunTheTransition) {
  EffectsFixture f(kPolicy);
  const std::uint32_t turn = f.kernel().plain.turn;
  auto step =
      resolve_tool_results(f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"), ToolsSuccess{});
  ASSERT_TRUE(step) << outcome_text(step);
  EXPECT_EQ(f.kernel().plain.turn, turn + 1);
}

TEST(DriverToolResults, NoRootNoAdvance) {
  EffectsFixture f(kPolicy);
  // Clearing root_kind leaves the driver with no started root, and resolution must refuse with
  // invalid_lifecycle.
  f.driver.committed.root_kind.reset();
  auto step =
      resolve_tool_results(f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"), ToolsSuccess{});
  EXPECT_EQ(outcome_text(step), "fault[invalid_lifecycle]: no root has started, so there is nothing to advance");
}

}  // namespace
}  // namespace tc::driver::tool_results_test
