// Damaged documents: every reader either refuses with a message or reads a document that
// writes back and reads again to the same value. Nothing else may happen.
#include <gtest/gtest.h>

#include <random>

#include "context/dispatch_request.hpp"
#include "context/formats/call_provider.hpp"
#include "context/formats/execution_input.hpp"
#include "context/formats/measurement.hpp"
#include "context/formats/plan.hpp"
#include "context_formats/fixtures.hpp"
#include "context_formats/generate.hpp"
#include "context_formats/helpers.hpp"

namespace robustness_test {
namespace {

using namespace tc::context;

// Applies one to three random edits to a copy of the text, and stops early if the text becomes
// empty. Each edit picks a position and then does one of three things: it erases up to 8
// characters there, inserts one token from the list, or inserts a copy of 1 to 24 characters taken
// from elsewhere in the same text. Because the rng is seeded, every run sees the same damaged
// texts.
std::string mutate(std::string s, std::mt19937& rng) {
  static const char* inserts[] = {"[", "]", "{", "}", ",", ":", "\"", "null", "-", "0", "1e9", "\\u0000", "é", " "};
  // The distribution's range is 0..n-1, so n must be nonzero; that is why the loop below stops on
  // an empty string before it picks a position.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::size_t edits = 1 + pick(3);
  for (std::size_t e = 0; e < edits && !s.empty(); ++e) {
    std::size_t at = pick(s.size());
    switch (pick(3)) {
      // std::string::erase clamps the count at the end of the string, so an erase near the end
      // removes fewer characters.
      case 0: s.erase(at, 1 + pick(8)); break;
      case 1: s.insert(at, inserts[pick(sizeof inserts / sizeof *inserts)]); break;
      default: {
        std::size_t from = pick(s.size());
        s.insert(at, s.substr(from, 1 + pick(24)));
      }
    }
  }
  return s;
}

// For 400 damaged copies of a good document, one of two things must hold. A parse that succeeds
// must write back and parse again to an equal value. A refusal must carry a nonempty message with
// a position. When Read is not nullptr, the same text is also parsed as JSON content and read by
// the content family, and any value that both families accept must be equal.
template <class T, class Parse, class Read, class Write>
void check_damaged(const std::string& good, Parse parse, Read read, Write write, unsigned seed) {
  std::mt19937 rng(seed);
  for (int i = 0; i < 400; ++i) {
    std::string text = mutate(good, rng);
    auto a = ctxtest::parse_doc(text, parse);
    if (a) {
      std::string again = write(*a);
      auto b = ctxtest::parse_doc(again, parse);
      ASSERT_TRUE(b) << again;
      EXPECT_EQ(*b, *a);
    } else {
      EXPECT_FALSE(a.error().message.empty());
      EXPECT_TRUE(a.error().has_position()) << a.error().message;
    }
    if constexpr (!std::is_same_v<Read, std::nullptr_t>) {
      auto content = tc::json::parse_content_text(text);
      // Text that is not even valid JSON content gives the content family nothing to read, so only
      // the text-family checks apply to it.
      if (!content) continue;
      auto c = read(*content);
      // Both families accept the same documents, but for the forms where they are known to differ.
      if (c && a) {
        EXPECT_EQ(*c, *a) << text;
      }
    }
  }
}

// Runs a writer that emits a whole document into a fresh CompactWriter and returns its text.
template <class T>
std::string compact(void (*w)(tc::json::CompactWriter&, const T&), const T& v) {
  tc::json::CompactWriter cw;
  w(cw, v);
  return cw.take();
}

TEST(DamagedContextDocuments, CandidateAndPayload) {
  ctxtest::Gen gen(5);
  CallProviderEffect e;
  e.context_candidate = gen.candidate();
  e.context.system_stable = "s";
  e.context.turns = {tc::ProviderMessage{tc::MessageRole::Assistant, "x", {}, std::nullopt, true, 4u}};
  e.tools = {tc::ToolSchema{"t", "d", tc::json::parse_value_text(R"({"a":[1]})").value()}};
  // write_call_provider_effect_json writes members only, so this lambda opens and closes the
  // enclosing object itself.
  auto write_effect = [](const CallProviderEffect& v) {
    tc::json::CompactWriter w;
    w.begin_object();
    write_call_provider_effect_json(w, v);
    w.end_object();
    return w.take();
  };
  check_damaged<CallProviderEffect>(write_effect(e), parse_call_provider_effect, read_call_provider_effect,
                                    write_effect, 1);
  check_damaged<ContextCandidate>(ctxtest::candidate_text(e.context_candidate), parse_context_candidate,
                                  read_context_candidate,
                                  [](const ContextCandidate& c) { return ctxtest::candidate_text(c); }, 2);
}

TEST(DamagedContextDocuments, PlanInputAndMeasurement) {
  ctxtest::Gen gen(6);
  // Passing nullptr as Read skips the content-family comparison for these documents.
  check_damaged<ContextPlan>(compact(write_context_plan_json, gen.plan()), parse_context_plan, nullptr,
                             [](const ContextPlan& p) { return compact(write_context_plan_json, p); }, 3);
  check_damaged<ContextExecutionInput>(
      compact(write_context_execution_input_json, gen.execution_input()), parse_context_execution_input, nullptr,
      [](const ContextExecutionInput& x) { return compact(write_context_execution_input_json, x); }, 4);
  check_damaged<ContextPromptMeasurement>(
      compact(write_context_prompt_measurement_json, gen.measurement()), parse_context_prompt_measurement, nullptr,
      [](const ContextPromptMeasurement& m) { return compact(write_context_prompt_measurement_json, m); }, 5);
}

TEST(DamagedContextDocuments, Preparation) {
  ctxtest::Gen gen(9);
  ContextDispatchPreparation p;
  p.execution_input = gen.execution_input();
  p.plan = gen.plan();
  // The binding is computed from the execution input, so the execution input must be set first.
  p.binding = tc::evolution::digest_context_input_projection(p.execution_input);
  p.state = gen.state();
  // The route is a free JSON value with an array, an object and null nested inside, so mutations
  // can reach those shapes too.
  p.provider_route = tc::json::parse_value_text(R"({"provider":"p","limits":[1,{"a":null}]})").value();
  p.prompt_measurement = gen.measurement();
  auto write = [](const ContextDispatchPreparation& v) {
    tc::json::CompactWriter w;
    write_context_dispatch_preparation_json(w, v);
    return w.take();
  };
  check_damaged<ContextDispatchPreparation>(write(p), parse_context_dispatch_preparation, nullptr, write, 7);
}

}  // namespace
}  // namespace robustness_test
