// A scripted host of the benchmarks: one operation driven through prepare and commit on one
// runtime, keeping the envelopes and record bytes it appended, with the outcomes it answers
// effects by (provider turns that call a tool, inline and external tool results, page-out
// receipts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/transaction/commit.hpp"
#include "runtime/kernel/wire/transaction/prepare.hpp"
#include "types/effect_kind.hpp"

#include "texts.hpp"

namespace tc::bench {

// Prose of about `chars` characters (some 4 characters a token), different per seed.
inline std::string prose(std::size_t chars, std::size_t seed) {
  static const char* words[] = {"the ", "kernel ", "journal ", "record ", "replay ", "state ", "token ", "digest "};
  std::string s;
  for (std::size_t i = 0; s.size() < chars; ++i) s += words[(i * 7 + seed) % 8];
  return s;
}

inline std::string succeeded(std::string_view result) {
  return cat({R"({"status":"succeeded","result":)", result, "}"});
}

// A completed provider turn: the assistant's text and its tool calls (JSON array text).
inline std::string provider_turn(std::string_view text, std::string_view calls) {
  return succeeded(cat({R"({"kind":"provider","outcome":{"kind":"completed","message":{"role":"assistant","content":")",
                        text, R"(","tool_calls":)", calls, R"(},"stop_reason":"tool_use"}})"}));
}

inline std::string tool_call(std::string_view call_id, std::string_view name, std::string_view query) {
  return cat({R"({"call_id":")", call_id, R"(","name":")", name, R"(","arguments":{"q":")", query, R"("}})"});
}

// One result of a tool batch, held in the record, or kept by the host under `payload_ref`
// with a preview in the record.
inline std::string inline_result(std::string_view call_id, std::string_view output) {
  return cat({R"({"kind":"inline","call_id":")", call_id, R"(","result":{"output":")", output,
              R"(","disposition":"recoverable"}})"});
}
inline std::string external_result(std::string_view call_id, std::string_view body, std::string_view payload_ref) {
  return cat({R"({"kind":"external","call_id":")", call_id, R"(","payload_ref":")", payload_ref, R"(","digest":")",
              wire::compute_digest(body).text(), R"(","original_size":")", std::to_string(body.size()),
              R"(","preview":")", body.substr(0, 40), R"(","disposition":"recoverable"})"});
}
inline std::string tool_results(std::string_view results) {
  return succeeded(cat({R"({"kind":"tools","results":[)", results, "]}"}));
}

// The receipt of a page-out the host archived under `payload_ref`.
inline std::string page_out_archived(const effect::ArchivePageOutEffect& archive, std::string_view payload_ref) {
  return succeeded(cat({R"({"kind":"page_out_archived","receipt":{"handle_id":")", archive.handle_id.text(),
                        R"(","payload_ref":")", payload_ref, R"(","digest":")", archive.payload.digest.text(),
                        R"(","original_size":")", std::to_string(archive.payload.original_size.value), R"("}})"}));
}

inline std::string resolve_input(std::string_view effect_id, std::string_view outcome) {
  return cat({R"({"kind":"resolve_effect","effect_id":")", effect_id, R"(","outcome":)", outcome, "}"});
}

inline std::string signal_input(std::uint64_t n) {
  const std::string id = std::to_string(n);
  return cat({R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal","delivery_id":"d)", id,
              R"(","attempt":1,"signal":{"signal_id":"s)", id, R"(","payload":{"n":)", id, "}}}}"});
}

struct Operation {
  transaction::CanonicalRuntime runtime;
  std::uint64_t clock = 1000;
  std::uint64_t next_id = 0;
  std::vector<std::string> inputs;   // every envelope appended, in order
  std::vector<std::string> records;  // every record's bytes, in order
  std::optional<std::string> advice;  // the checkpoint advice of the last commit, if it gave one

  std::string refusal;  // the first input refused, with its fault

  bool run(const std::string& text) {
    transaction::PrepareOutcome o = transaction::prepare_input(runtime, text);
    const auto* p = o.prepared();
    if (!p) {
      if (const auto* r = o.rejected()) refusal = r->fault.message + " for " + text.substr(0, 200);
      return false;
    }
    inputs.push_back(text);
    records.push_back(p->record_bytes);
    auto c = transaction::commit_transaction(runtime, p->prepare_token.text(), p->record->record_digest.text());
    if (!c) {
      refusal = "commit refused";
      return false;
    }
    advice = std::move(c->checkpoint_advice_json);
    return true;
  }

  // Envelope of the next input, ten milliseconds after the last.
  bool submit(std::string_view input_json) {
    clock += 10;
    return run(envelope(input_json, cat({"i", std::to_string(next_id++)}), clock));
  }

  const effect::KernelEffect* first_pending() {
    if (runtime.view.pending_effects.empty()) {
      refusal = "nothing pending after " + std::to_string(records.size()) + " records; lifecycle " +
                std::to_string(static_cast<int>(runtime.view.lifecycle));
      return nullptr;
    }
    return &runtime.view.pending_effects.begin()->second;
  }

  // Answers the one pending effect: a provider turn with a tool call, the tool's result, or
  // a page-out's archive receipt.
  bool answer(std::size_t text_chars) {
    const effect::KernelEffect* pending = first_pending();
    if (!pending) return false;
    const effect::KernelEffect effect = *pending;
    const std::string id = std::to_string(next_id);
    const std::string text = prose(text_chars, next_id + 1);
    std::string outcome;
    if (std::holds_alternative<context::CallProviderEffect>(effect.effect)) {
      outcome = provider_turn(text, cat({"[", tool_call(cat({"c", id}), "search", id), "]"}));
    } else if (const auto* tools = std::get_if<effect::ExecuteToolsEffect>(&effect.effect)) {
      outcome = tool_results(inline_result(tools->calls.front().call_id.text(), text));
    } else if (const auto* archive = std::get_if<effect::ArchivePageOutEffect>(&effect.effect)) {
      outcome = page_out_archived(*archive, cat({"store://a", id}));
    } else {
      refusal = "an effect this loop does not answer";
      return false;
    }
    return submit(resolve_input(effect.effect_id.text(), outcome));
  }
};

}  // namespace tc::bench
