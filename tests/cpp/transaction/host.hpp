// A scripted host over one runtime: prepare an envelope, commit what was prepared with the
// record's digest as the appended head, and show outcomes as short texts.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "runtime/kernel/wire/transaction/commit.hpp"
#include "runtime/kernel/wire/transaction/prepare.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"
#include "transaction/fixture.hpp"

namespace tc::transaction::testing {

inline std::string fault_text(const KernelFault& f) { return std::string(wire::fault_code_name(f.code)) + ": " + f.message; }

inline std::string refusal_text(const TransactionRefusal& r) {
  if (const auto* s = r.scalar()) return "wire scalar rejected: " + s->message;
  return fault_text(*r.fault());
}

// "prepared <token>", "replayed <step>" or "<code>: <message>".
inline std::string outcome_text(const PrepareOutcome& o) {
  if (const auto* p = o.prepared()) return "prepared " + p->prepare_token.text();
  if (const auto* r = o.replayed()) return "replayed " + std::to_string(r->step_seq);
  return fault_text(o.rejected()->fault);
}

struct Host {
  CanonicalRuntime runtime;

  PrepareOutcome prepare(std::string_view text) { return prepare_input(runtime, text); }

  // Prepares and commits; the test fails when either refuses.
  CanonicalCommit run(std::string_view text) {
    PrepareOutcome o = prepare(text);
    const auto* p = o.prepared();
    if (!p) {
      ADD_FAILURE() << "not prepared: " << outcome_text(o) << "\n  for " << text.substr(0, 300);
      return {};
    }
    auto c = commit_transaction(runtime, p->prepare_token.text(), p->record->record_digest.text());
    if (!c) {
      ADD_FAILURE() << "commit refused: " << refusal_text(c.error());
      return {};
    }
    return std::move(*c);
  }

  std::string commit(std::string_view token, std::string_view head) {
    auto c = commit_transaction(runtime, token, head);
    return c ? "committed " + std::to_string(c->step_seq) : refusal_text(c.error());
  }
  std::string abort(std::string_view token) {
    auto a = abort_transaction(runtime, token);
    return a ? "aborted" : refusal_text(a.error());
  }
};

}  // namespace tc::transaction::testing
