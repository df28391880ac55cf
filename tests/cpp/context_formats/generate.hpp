// Random context documents for round-trip tests: texts with escapes and non-ASCII, integers
// at and between their extremes, lists of every length up to a few, optional members both
// present and absent.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "context/dispatch_request.hpp"
#include "context/formats/call_provider.hpp"
#include "context/formats/candidate.hpp"
#include "context/formats/execution_input.hpp"
#include "context/formats/measurement.hpp"
#include "context/formats/plan.hpp"
#include "context_formats/fixtures.hpp"

namespace ctxtest {

// Builds pseudo-random context records for round-trip tests from one seeded 64-bit Mersenne
// Twister, so a seed gives the same values each run on a given standard library. Scalar helpers
// (below, coin, text, u32, u64, digest) feed the record builders, and list repeats any builder
// zero to three times. The builders nest: candidate draws a state, call_provider draws a candidate
// and a rendered context whose turns are messages, and preparation draws an execution input, a
// plan, a state and a measurement. Each builder draws its members in a fixed order, so reordering
// or adding a call shifts every later value a seed produces.
class Gen {
 public:
  explicit Gen(unsigned seed) : rng_(seed) {}

  // Uniform over 0..n-1 inclusive, with a fresh distribution per call drawing from the shared
  // engine; n must be at least 1, e.g. below(2) gives 0 or 1.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool coin() { return below(2) == 1; }

  std::string text() {
    // The pieces cover JSON escapes (quote, backslash, newline, tab), other control bytes, DEL,
    // two-, three- and four-byte UTF-8 characters, a slash and a colon-wrapped word.
    static const char* pieces[] = {"a", "Z", " ", "\"", "\\", "\n", "\t", "\x01", "\x1f", "\x7f", "é", "€", "𝄞", "/", ":step:"};
    std::string s;
    // Zero to five pieces, so the empty text comes up about one draw in six.
    std::size_t n = below(6);
    // sizeof pieces / sizeof *pieces counts the fifteen entries, so each piece is equally likely.
    for (std::size_t i = 0; i < n; ++i) s += pieces[below(sizeof pieces / sizeof *pieces)];
    return s;
  }
  std::uint64_t u64() {
    // Half the draws hit an extreme: 0 and UINT64_MAX each take a quarter, and the other half is
    // uniform over the whole range.
    switch (below(4)) {
      case 0: return 0;
      case 1: return UINT64_MAX;
      default: return std::uniform_int_distribution<std::uint64_t>()(rng_);
    }
  }
  std::uint32_t u32() {
    // Same split as u64: 0 and UINT32_MAX a quarter each, otherwise uniform.
    switch (below(4)) {
      case 0: return 0;
      case 1: return UINT32_MAX;
      default: return std::uniform_int_distribution<std::uint32_t>()(rng_);
    }
  }
  // Always yields 64 lower-case hex digits after the sha256 tag, the shape the digest parser
  // takes, so the parse is expected to succeed.
  tc::context::ContentDigest digest() {
    static const char* hex = "0123456789abcdef";
    std::string s = "sha256:";
    for (int i = 0; i < 64; ++i) s += hex[below(16)];
    return tc::wire::parse_content_digest(s).value();
  }
  template <class F>
  auto list(F make) {
    // The element type is whatever make returns, so the passed lambda decides what kind of list is
    // built.
    std::vector<decltype(make())> v;
    std::size_t n = below(4);
    for (std::size_t i = 0; i < n; ++i) v.push_back(make());
    return v;
  }

  tc::context::ContextEntryRef entry() {
    // The source is one of the enum values 0..4 by cast, and the position comes from u32, so both
    // of its extremes occur.
    return {text(), digest(), static_cast<tc::context::ContextEntrySource>(below(5)), u32()};
  }
  tc::context::ContextSelection selection() {
    return {text(), static_cast<tc::context::ContextSelectionAction>(below(5)), text()};
  }
  std::optional<tc::context::CachePrefixBoundary> boundary() {
    // Absent half the time, so writers and readers see the optional member both present and
    // absent.
    if (coin()) return std::nullopt;
    return tc::context::CachePrefixBoundary{digest(), u32()};
  }
  tc::context::ContextState state() {
    tc::context::ContextState s;
    s.schema = text();
    s.generation = u64();
    // One lambda serves all four entry lists; each list still draws its own length, up to twelve
    // entries in all.
    auto e = [&] { return entry(); };
    s.system = list(e);
    s.knowledge = list(e);
    s.history = list(e);
    s.state = list(e);
    s.task_state = digest();
    s.signals = list([&] { return digest(); });
    s.digest = digest();
    return s;
  }
  tc::context::ContextCandidate candidate() {
    tc::context::ContextCandidate c;
    c.schema = text();
    c.operation_id = text();
    c.step_id = text();
    c.input_sequence = u64();
    c.state = state();
    c.runtime_inputs = digest();
    c.policy_digest = digest();
    c.rendered_snapshot = digest();
    c.selections = list([&] { return selection(); });
    c.input_budget_tokens = u32();
    c.projected_tokens = u32();
    c.pressure_ppm = u32();
    c.cache_prefix = boundary();
    return c;
  }

  // plan_id is a random digest unrelated to the other members, unlike sample_plan in the plan
  // tests, so round trips check the format and not the identity.
  tc::context::ContextPlan plan() {
    tc::context::ContextPlan p;
    p.schema = text();
    p.plan_id = digest();
    p.operation_id = text();
    p.step_id = text();
    p.state_digest = digest();
    p.state_generation = u64();
    p.runtime_inputs = digest();
    p.policy_digest = digest();
    p.provider_profile_digest = digest();
    p.measurement_fingerprints = list([&] { return digest(); });
    p.selections = list([&] { return selection(); });
    p.input_budget_tokens = u32();
    p.projected_tokens = u32();
    p.pressure_ppm = u32();
    p.cache_prefix = boundary();
    return p;
  }
  tc::context::ContextExecutionInput execution_input() {
    tc::context::ContextExecutionInput x;
    x.schema = text();
    x.input_digest = digest();
    x.operation_id = text();
    x.step_id = text();
    x.input_sequence = u64();
    x.state_digest = digest();
    x.policy_digest = digest();
    x.plan_digest = digest();
    x.rendered_snapshot = digest();
    x.prompt_measurement = digest();
    x.provider_route = digest();
    x.cache_prefix = boundary();
    return x;
  }
  tc::context::MeasurementSource source() {
    using namespace tc::context;
    // Only the first two variants carry text, which is random, so escapes and non-ASCII reach the
    // provider and tokenizer members.
    switch (below(5)) {
      case 0: return NativeMeasurement{text()};
      case 1: return LocalExactMeasurement{text()};
      case 2: return PostflightMeasurement{};
      case 3: return HeuristicMeasurement{};
      default: return HostProvidedMeasurement{};
    }
  }
  tc::context::ContextPromptMeasurement measurement() {
    // Confidence is drawn as 0..2, the three names the confidence reader accepts.
    return {digest(), u64(), source(), static_cast<tc::context::MeasurementConfidence>(below(3))};
  }

  tc::ProviderMessage message() {
    // CallId::parse refuses empty, over-long and control-character ids, as the rendered tests
    // show; the ids built here avoid all three, so value() is expected to succeed.
    auto id = [](std::string t) { return tc::wire::CallId::parse(std::move(t)).value(); };
    tc::ProviderMessage m;
    // Role drawn as 0..3, the four names system, user, assistant and tool.
    m.role = static_cast<tc::MessageRole>(below(4));
    m.content = text();
    m.tool_calls = list([&] {
      // Arguments are null or a fixed object with unsorted keys and a list mixing signs, a
      // fraction and an escaped string.
      tc::json::Json args = coin() ? tc::json::Json() : tc::json::parse_value_text(R"({"b":[1,-2,0.5,"x\n"],"a":{}})").value();
      // The id ends in a two-byte UTF-8 character, so non-ASCII ids are covered.
      return tc::ToolCall{id("call_" + std::to_string(below(1000)) + "é"), text(), args};
    });
    // The tool call id, like tokens below, is present only half the time.
    if (coin()) m.tool_call_id = id("c" + std::to_string(below(99)));
    m.is_error = coin();
    if (coin()) m.tokens = u32();
    return m;
  }
  tc::context::RenderedContext rendered() {
    tc::context::RenderedContext c;
    c.system_stable = text();
    c.system_knowledge = text();
    c.turns = list([&] { return message(); });
    // Each optional member is unset half the time; empty texts and lists also occur, which the
    // writer leaves out.
    if (coin()) c.state_turn = message();
    if (coin()) c.frozen_prefix_len = u32();
    return c;
  }
  tc::context::CallProviderEffect call_provider() {
    tc::context::CallProviderEffect e;
    e.context_candidate = candidate();
    e.context = rendered();
    e.tools = list([&] {
      // Parameters are null or a minimal object schema.
      return tc::ToolSchema{text(), text(), coin() ? tc::json::Json() : tc::json::parse_value_text(R"({"type":"object"})").value()};
    });
    return e;
  }
  tc::context::ContextDispatchPreparation preparation() {
    tc::context::ContextDispatchPreparation p;
    p.execution_input = execution_input();
    p.plan = plan();
    // The binding is derived from the execution input assigned just above, not drawn, so this line
    // must come after that assignment.
    p.binding = tc::evolution::digest_context_input_projection(p.execution_input);
    p.state = state();
    // The route is null or a fixed object with unsorted keys and an escaped control character.
    p.provider_route = coin() ? tc::json::Json() : tc::json::parse_value_text(R"({"z":[true,{"y":-1}],"a":"\u0001"})").value();
    p.prompt_measurement = measurement();
    return p;
  }

 private:
  // The only state; every draw advances it, so the order of calls fixes which values a seed gives.
  std::mt19937_64 rng_;
};

}  // namespace ctxtest
