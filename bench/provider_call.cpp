// Preparing a provider call end to end: next_turn_or_terminate (limits, checkpoint,
// governance notice, render, tool list) and advance_state_machine (context candidate
// assembly, projection comparison, provider form, request and cache-prefix digests) over a
// 200-message history of about 100k tokens with 100 catalogue tools. "First" gives the
// history new elements and clears the manager's message cache before each call, as a
// restored operation's first call finds them; "repeated" prepares the same call again.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "context/measurement.hpp"
#include "context/token_counter.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/rounds.hpp"
#include "scheduler/state_machine/machine.hpp"

namespace {

using namespace tc;
using namespace tc::sched;

std::string filler(std::mt19937_64& rng, std::size_t bytes) {
  static const char* const words[] = {"the ", "build ", "failed ", "because ", "config.yaml ", "was ", "missing ",
                                      "src/main.cpp:42 ", "error: ", "expected ", "token ", "retry ", "later ",
                                      "{\"ok\": true} ", "12345 ", "\n"};
  std::string s;
  while (s.size() < bytes) s += words[rng() % std::size(words)];
  return s;
}

struct Operation {
  config::ResolvedOperationConfig config = config::default_operation_config();
  SemanticKernel kernel;
  StepContext step;
};

std::unique_ptr<Operation> operation_of_200() {
  auto op = std::make_unique<Operation>();
  op->config.execution_policy.max_context_tokens = 400000;
  op->config.host_effect_support.supported = {HostEffectKind::CallProvider};
  std::mt19937_64 rng(11);
  for (int i = 0; i < 100; ++i) {
    json::Json params = json::Json::object();
    params.set("type", json::Json("object"));
    json::Json props = json::Json::object();
    json::Json path = json::Json::object();
    path.set("type", json::Json("string"));
    props.set("path", path);
    params.set("properties", props);
    op->config.tool_catalog.push_back(ToolSchema{"tool_" + std::to_string(i), filler(rng, 120), params});
    op->config.feature_policy.stable_core_tool_ids.push_back("tool_" + std::to_string(i));
  }
  op->kernel = build_genesis_kernel(op->config, context::load_cl100k_counter());
  context::ContextManager& m = op->kernel.context;
  m.plain.task_state.goal = "fix the build";
  for (int i = 0; i < 200; i += 4) {
    const std::string id = "call-" + std::to_string(i);
    CoreMessage ask{MessageRole::User, Content(filler(rng, 1500)), {}};
    CoreMessage call{MessageRole::Assistant, Content(filler(rng, 500)), {}};
    json::Json args = json::Json::object();
    args.set("path", json::Json("src/main.cpp"));
    call.tool_calls.push_back(CoreToolCall{id, "tool_1", args});
    CoreMessage result{MessageRole::Tool,
                       Content(std::vector<ContentPart>{ToolResultPart{id, filler(rng, 4800), false, std::nullopt}}), {}};
    CoreMessage answer{MessageRole::Assistant, Content(filler(rng, 1000)), {}};
    for (CoreMessage* msg : {&ask, &call, &result, &answer}) {
      const std::uint32_t tokens = context::estimate_content_tokens(m.counter(), *msg);
      context::append_history_message(m, std::move(*msg), tokens);
    }
  }
  op->step.operation_id = wire::OperationId::parse("op").value();
  op->step.input_id = wire::InputId::parse("in").value();
  op->step.step_seq = 1;
  op->step.config = &op->config;
  return op;
}

void run(benchmark::State& state, bool repeated) {
  std::unique_ptr<Operation> op = operation_of_200();
  std::size_t tools = 0;
  for (auto _ : state) {
    if (!repeated) {
      state.PauseTiming();
      // As after a restore: the history's messages are new elements (no memo keyed by
      // their stamps applies) and the manager's message cache is empty.
      op->kernel.context.history.messages = op->kernel.context.history.messages.to_vector();
      op->kernel.context.message_cache.clear();
      state.ResumeTiming();
    }
    std::uint32_t index = 0;
    EffectRequest request = next_turn_or_terminate(op->kernel);
    auto published = advance_state_machine(&op->kernel, op->step, std::move(request), false, index);
    if (!published) {
      state.SkipWithError(published.error().message.c_str());
      break;
    }
    const auto& effects = std::get<effect::EffectsDisposition>(*published).effects;
    tools = std::get<context::CallProviderEffect>(effects.at(0).effect).tools.size();
    benchmark::DoNotOptimize(published);
    op->kernel.outbox.clear();
  }
  state.counters["history_tokens"] = op->kernel.context.history.total_tokens;
  state.counters["tools"] = static_cast<double>(tools);
}

void BM_PrepareProviderCallFirst(benchmark::State& state) { run(state, false); }
void BM_PrepareProviderCallRepeated(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_PrepareProviderCallFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareProviderCallRepeated)->Unit(benchmark::kMillisecond);

}  // namespace
