// One large input: a resolve_effect answering an execute_tools with one inline tool result of
// 100 KB, 1 MB and 4 MB of English words, of one repeated character, or of random
// multilingual text (Latin, Greek, Cyrillic, CJK, Hangul, Arabic, emoji), and of 12.5 MB,
// near the largest input the default bounds accept (its record, the canonical input in
// base64, must stay under the default 16 MiB hard tail bound). The operation raises the
// inline threshold to 16 MiB and the window to 100M tokens, so that the result stays inline
// and whole in the provider call that the prepare plans next.
//
// PrepareAbort prepares the input and aborts it, so that the same pending effect is answered
// again on one handle (the prepare holds all the planning; abort puts the driver back).
// PrepareCommit prepares and commits it on a fresh operation each iteration, built and
// released off the clock. Bytes per second are of the envelope handed to prepare; the label
// names the effect the committed step left pending.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/kernel/wire/transaction/commit.hpp"
#include "runtime/kernel/wire/transaction/prepare.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"

#include "operation.hpp"

namespace {

using namespace tc;
using bench::cat;

constexpr std::string_view kConfigure =
    R"({"kind":"configure_operation","config":{"host_effect_support":{"supported":["call_provider","execute_tools",)"
    R"("archive_page_out","load_payload"]},)"
    R"("tool_catalog":[{"name":"search","description":"find","parameters":{}}],)"
    R"("feature_policy":{"stable_core_tool_ids":["search"]},"payload_policy":{"inline_threshold_bytes":16777216},)"
    R"("execution_policy":{"max_context_tokens":100000000,"max_turns":1000,"max_total_tokens":"1000000000000000"}}})";
constexpr std::string_view kAgentStart =
    R"({"kind":"start_operation","entry":{"kind":"agent","task":{"goal":"read the large result"}},"initial_context":{}})";

// The canonical input of the largest case is this text plus some 200 bytes of envelope; its
// record (4/3 of it plus about 470 bytes, after the few records of the setup) stays under
// 16,777,216 bytes.
constexpr std::size_t kLargest = 12'500'000;

enum class Text { Words, Repeated, Multilingual };

std::string text_of(Text kind, std::size_t bytes) {
  switch (kind) {
    case Text::Words: return bench::prose(bytes, 3).substr(0, bytes);
    case Text::Repeated: return std::string(bytes, 'a');
    case Text::Multilingual: return bench::multiscript_words(bytes, 7, ".\\n");  // the escape keeps it a JSON string
  }
  return {};
}

// Configured and started, the provider's first call answered with one tool call: the
// execute_tools of that call is pending.
std::unique_ptr<bench::Operation> awaiting_tool(std::string& refusal) {
  auto op = std::make_unique<bench::Operation>();
  if (!op->submit(kConfigure) || !op->submit(kAgentStart) || !op->answer(200)) {
    refusal = op->refusal;
    return nullptr;
  }
  const effect::KernelEffect* pending = op->first_pending();
  if (!pending || !std::holds_alternative<effect::ExecuteToolsEffect>(pending->effect)) {
    refusal = "the setup left no execute_tools pending";
    return nullptr;
  }
  return op;
}

// The envelope answering the pending execute_tools with one inline result of `output`.
std::string answer_envelope(bench::Operation& op, const std::string& output) {
  const effect::KernelEffect& pending = *op.first_pending();
  const auto& tools = std::get<effect::ExecuteToolsEffect>(pending.effect);
  const std::string outcome = bench::tool_results(bench::inline_result(tools.calls.front().call_id.text(), output));
  return bench::envelope(bench::resolve_input(pending.effect_id.text(), outcome), "large", op.clock + 10);
}

std::string_view pending_kind(bench::Operation& op) {
  if (op.runtime.view.pending_effects.empty()) return "nothing pending";
  const auto& effect = op.runtime.view.pending_effects.begin()->second.effect;
  if (std::holds_alternative<context::CallProviderEffect>(effect)) return "call_provider";
  if (std::holds_alternative<effect::ArchivePageOutEffect>(effect)) return "archive_page_out";
  return "another effect";
}

void BM_PrepareAbort(benchmark::State& state, Text kind, std::size_t bytes) {
  std::string refusal;
  std::unique_ptr<bench::Operation> op = awaiting_tool(refusal);
  if (!op) {
    state.SkipWithError(refusal.c_str());
    return;
  }
  const std::string text = answer_envelope(*op, text_of(kind, bytes));
  std::size_t record_bytes = 0;
  for (auto _ : state) {
    transaction::PrepareOutcome o = transaction::prepare_input(op->runtime, text);
    const auto* p = o.prepared();
    if (!p) {
      refusal = o.rejected() ? o.rejected()->fault.message : "not prepared";
      state.SkipWithError(refusal.c_str());
      return;
    }
    record_bytes = p->record_bytes.size();
    if (!transaction::abort_transaction(op->runtime, p->prepare_token.text())) {
      state.SkipWithError("abort refused");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["input_bytes"] = static_cast<double>(text.size());
  state.counters["record_bytes"] = static_cast<double>(record_bytes);
}

void BM_PrepareCommit(benchmark::State& state, Text kind, std::size_t bytes) {
  std::string refusal;
  std::unique_ptr<bench::Operation> op = awaiting_tool(refusal);
  if (!op) {
    state.SkipWithError(refusal.c_str());
    return;
  }
  // Every fresh operation is the same, so one envelope answers each of them.
  const std::string text = answer_envelope(*op, text_of(kind, bytes));
  for (auto _ : state) {
    state.PauseTiming();
    op = awaiting_tool(refusal);
    state.ResumeTiming();
    if (!op || !op->run(text)) {
      refusal = op ? op->refusal : refusal;
      state.SkipWithError(refusal.c_str());
      return;
    }
    state.PauseTiming();
    state.SetLabel(std::string(pending_kind(*op)));
    op.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["input_bytes"] = static_cast<double>(text.size());
}

constexpr std::pair<Text, std::string_view> kTexts[] = {
    {Text::Words, "words"}, {Text::Repeated, "repeated"}, {Text::Multilingual, "multilingual"}};
constexpr std::pair<std::size_t, std::string_view> kSizes[] = {
    {100'000, "100KB"}, {1'000'000, "1MB"}, {4'000'000, "4MB"}, {kLargest, "12.5MB"}};

// The cases are registered by name, kind and size: BM_PrepareAbort/words/1MB and so on.
const bool registered = [] {
  for (const auto& [kind, kind_name] : kTexts) {
    for (const auto& [bytes, size_name] : kSizes) {
      const std::string suffix = cat({"/", kind_name, "/", size_name});
      benchmark::RegisterBenchmark(cat({"BM_PrepareAbort", suffix}).c_str(), BM_PrepareAbort, kind, bytes)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(cat({"BM_PrepareCommit", suffix}).c_str(), BM_PrepareCommit, kind, bytes)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
