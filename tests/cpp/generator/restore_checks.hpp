// The differential restore checks over one generated operation. After every commit the
// live runtime's checkpoint candidate is restored on a fresh runtime (no later records) and
// must give the same candidate byte for byte and the same host views (pending effects,
// projection, lifecycle, terminal). For a few of those checkpoints, chosen by the seed, and
// from genesis (no checkpoint: every record replayed), the restored runtime is then fed the
// rest of the live run's envelopes and acknowledgements and must write the same record
// bytes and end in the same state. Finally the journal and its checkpoints verify offline,
// strictly. At a few points of the run and at its end, correct answers alone (the pending
// effects first-listed first, and last-listed first, children ended from the kernel's launch
// ledger) must reach a terminal, also from the first states of several waits at once (a
// launch deferred, a workflow beside an approval, ...), and from the end the journal they
// extend verifies strictly. Every context a step hands the model must pair each tool call
// with one result right after it. After every action, and every step of a drive, a model
// call or tools may be pending only alone among what the agent's loop waits on, and never
// while the host sees a workflow in flight (the rule of waiting).
// Each failing check is reported with its step and the first difference.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "operation_generator.hpp"
#include "../restore/exact_restore.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/checkpoint/restore.hpp"
#include "runtime/kernel/wire/effect/terminal.hpp"
#include "runtime/kernel/wire/transaction/projection_view.hpp"
#include "runtime/kernel/wire/transaction/replay.hpp"
#include "verifiable/commands.hpp"
#include "verifiable/evidence.hpp"

namespace tc::gen {

// What a host sees of a handle besides its checkpoints, as the Python binding shows it.
using exact_restore::host_views;
using exact_restore::HostViews;

// "at byte N: ...live... | ...restored..." around the first difference of two texts.
inline std::string first_difference(std::string_view live, std::string_view restored) {
  const std::size_t n = std::min(live.size(), restored.size());
  std::size_t at = 0;
  while (at < n && live[at] == restored[at]) ++at;
  const std::size_t from = at > 60 ? at - 60 : 0;
  auto around = [&](std::string_view s) { return std::string(s.substr(std::min(from, s.size()), 140)); };
  return "at byte " + std::to_string(at) + " of " + std::to_string(live.size()) + "/" + std::to_string(restored.size()) +
         ": live ..." + around(live) + "... restored ..." + around(restored) + "...";
}

// The first difference of two planned steps, and when it lies before the rendered turns (a
// digest over them, say), also the first difference of the turns themselves.
inline std::string plan_difference(std::string_view live, std::string_view restored) {
  std::string out = first_difference(live, restored);
  const std::size_t a = live.find("\"turns\":["), b = restored.find("\"turns\":[");
  if (a != std::string_view::npos && b != std::string_view::npos && live.substr(a) != restored.substr(b))
    out += "; turns " + first_difference(live.substr(a), restored.substr(b));
  return out;
}

// One failed check of one seed.
struct CheckFailure {
  std::string check;   // "candidate", "views.projection", "replay.records", "verify", ...
  std::uint64_t step = 0;  // the live step it concerns
  std::string reason;
};

struct SeedReport {
  std::vector<CheckFailure> failures;  // the first failure of each check
  std::uint64_t commits = 0;
  std::uint64_t restores = 0;
  std::uint64_t replays = 0;
  Coverage coverage;
  bool failed(std::string_view check) const {
    return std::any_of(failures.begin(), failures.end(), [&](const CheckFailure& f) { return f.check == check; });
  }
};

// The features the ctest run turns on: every one, since each class of restore they reach
// holds. A switch goes off here only for a class whose restore is known broken, with why.
inline Features restore_gated_features() { return Features{}; }

// The structural comparison of the live and the restored driver (an empty text: equal).
inline std::string structural_difference(const transaction::CanonicalRuntime& live, const transaction::CanonicalRuntime& restored) {
  return exact_restore::driver_difference_text(live.driver, restored.driver);
}

class RestoreChecker {
 public:
  RestoreChecker(std::uint64_t seed, Features features, std::uint64_t max_inputs, std::size_t replay_samples = 3)
      : seed_(seed), features_(features), max_inputs_(max_inputs), replay_samples_(replay_samples) {}

  // Runs the generated operation with the choices given, checking along the way.
  SeedReport run(Choices& choices) {
    OperationGenerator gen(choices, features_, max_inputs_);
    gen.keep_plans = true;
    std::vector<Point> points;
    std::size_t commits = 0, crowded_drives = 0;
    gen.on_commit = [&](const transaction::CanonicalRuntime& live, std::size_t action) {
      check_after_commit(live, action, points);
      // At a few points chosen by the seed, and at the first two that left several waits at
      // once, correct answers from here reach the end.
      if ((seed_ * 31 + ++commits * 7) % 17 == 0) drive_from(gen, live.view.head->step_seq, nullptr);
      else if (gen.crowded() && crowded_drives < 2 && ++crowded_drives) drive_from(gen, live.view.head->step_seq, nullptr);
    };
    while (gen.advance()) {
    }
    for (const std::string& f : gen.faults()) fail("refusal", 0, f);
    for (const std::string& f : gen.context_faults()) fail("context", 0, f);
    for (const std::string& f : gen.waits_faults()) fail("waits", 0, f);
    report_.coverage = gen.coverage();
    report_.commits = gen.committed_inputs();
    const auto& actions = gen.actions();
    if (actions.empty()) return std::move(report_);
    const HostViews final_views = host_views(gen.runtime());
    const std::string final_candidate = candidate_text(gen.runtime());

    // Restore from genesis: every record replayed.
    {
      transaction::CanonicalRuntime restored;
      std::vector<std::string_view> records;
      for (const HostAction& a : actions)
        if (a.kind == HostAction::Kind::Commit) records.push_back(a.record_bytes);
      auto cost = checkpoint::restore_operation(restored, std::nullopt, records);
      if (!cost) fail("genesis.restore", 0, fault_text(cost.error()));
      else compare_end("genesis", 0, gen.runtime(), restored, final_candidate, final_views);
    }
    // A few checkpoints, fed the rest of the run.
    if (!points.empty()) {
      std::vector<std::size_t> chosen;
      for (std::size_t i = 0; i < replay_samples_; ++i) chosen.push_back((seed_ * 7919 + i * 104729) % points.size());
      std::sort(chosen.begin(), chosen.end());
      chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
      for (std::size_t i : chosen) replay_from(points[i], actions, gen.runtime(), final_candidate, final_views);
    }
    verify(actions, points);
    // From the end of the run, correct answers reach a terminal, and the journal they make
    // verifies strictly.
    if (!gen.runtime().view.terminal) {
      std::vector<std::string> journal;
      for (const HostAction& a : actions)
        if (a.kind == HostAction::Kind::Commit) journal.push_back(a.record_bytes);
      drive_from(gen, gen.runtime().view.head ? gen.runtime().view.head->step_seq : 0, &journal);
    }
    return std::move(report_);
  }

 private:
  struct Point {
    std::size_t action = 0;  // index of the commit it follows
    std::uint64_t step = 0;
    std::string checkpoint;
  };

  static std::string fault_text(const wire::KernelFault& f) {
    return std::string(wire::fault_code_name(f.code)) + ": " + f.message;
  }
  static std::string candidate_text(const transaction::CanonicalRuntime& r) {
    auto c = checkpoint::checkpoint_candidate(r);
    return c ? c->checkpoint_bytes : "no candidate: " + fault_text(c.error());
  }

  void fail(const std::string& check, std::uint64_t step, std::string reason) {
    if (report_.failed(check)) return;
    report_.failures.push_back(CheckFailure{check, step, std::move(reason)});
  }

  void compare_views(const std::string& prefix, std::uint64_t step, const HostViews& live, const HostViews& restored) {
    if (live.pending_effects != restored.pending_effects)
      fail(prefix + "views.pending_effects", step, first_difference(live.pending_effects, restored.pending_effects));
    if (live.projection != restored.projection)
      fail(prefix + "views.projection", step, first_difference(live.projection, restored.projection));
    if (live.lifecycle != restored.lifecycle)
      fail(prefix + "views.lifecycle", step, live.lifecycle + " vs " + restored.lifecycle);
    if (live.terminal != restored.terminal)
      fail(prefix + "views.terminal", step, first_difference(live.terminal, restored.terminal));
  }

  void check_after_commit(const transaction::CanonicalRuntime& live, std::size_t action, std::vector<Point>& points) {
    const std::uint64_t step = live.view.head ? live.view.head->step_seq : 0;
    auto written = checkpoint::checkpoint_candidate(live);
    if (!written) {
      fail("candidate.live", step, fault_text(written.error()));
      return;
    }
    transaction::CanonicalRuntime restored;
    auto cost = checkpoint::restore_operation(restored, written->checkpoint_bytes, {});
    ++report_.restores;
    if (!cost) {
      fail("restore", step, fault_text(cost.error()));
      return;
    }
    const std::string again = candidate_text(restored);
    if (again != written->checkpoint_bytes) fail("candidate", step, first_difference(written->checkpoint_bytes, again));
    compare_views("", step, host_views(live), host_views(restored));
    if (std::string d = structural_difference(live, restored); !d.empty()) fail("structure", step, d);
    points.push_back(Point{action, step, std::move(written->checkpoint_bytes)});
  }

  void compare_end(const std::string& prefix, std::uint64_t from, const transaction::CanonicalRuntime& live,
                   const transaction::CanonicalRuntime& restored, const std::string& final_candidate,
                   const HostViews& final_views) {
    const std::string got = candidate_text(restored);
    if (got != final_candidate) fail(prefix + ".final_candidate", from, first_difference(final_candidate, got));
    compare_views(prefix + ".", from, final_views, host_views(restored));
    if (std::string d = structural_difference(live, restored); !d.empty()) fail(prefix + ".structure", from, d);
  }

  // Restores from the point's checkpoint and feeds it every later action of the live run.
  void replay_from(const Point& point, const std::vector<HostAction>& actions, const transaction::CanonicalRuntime& live,
                   const std::string& final_candidate, const HostViews& final_views) {
    transaction::CanonicalRuntime restored;
    if (!checkpoint::restore_operation(restored, point.checkpoint, {})) return;  // reported by the restore check
    ++report_.replays;
    for (std::size_t i = point.action + 1; i < actions.size(); ++i) {
      const HostAction& a = actions[i];
      if (a.kind == HostAction::Kind::Ack) {
        // The checkpoint restored from covers what this acknowledgement drops.
        if (a.through <= point.step) continue;
        auto written = checkpoint::checkpoint_candidate(restored);
        if (!written || written->checkpoint_bytes != a.checkpoint_bytes) {
          fail("replay.ack_candidate", point.step,
               "before the acknowledgement of step " + std::to_string(a.through) + ": " +
                   (written ? first_difference(a.checkpoint_bytes, written->checkpoint_bytes) : fault_text(written.error())));
          return;
        }
        if (!checkpoint::ack_checkpoint(restored, a.through, a.head).ok()) {
          fail("replay.ack", point.step, "acknowledgement of step " + std::to_string(a.through) + " refused");
          return;
        }
        continue;
      }
      transaction::PrepareOutcome o = transaction::prepare_input(restored, a.envelope);
      const transaction::PreparedOutcome* p = o.prepared();
      if (!p) {
        fail("replay.prepare", point.step,
             a.label + " refused: " + (o.rejected() ? fault_text(o.rejected()->fault) : std::string("replayed")));
        return;
      }
      if (p->record_bytes != a.record_bytes) {
        const std::string plan = effect::write_planned_step_json(*p->planned_step);
        fail("replay.records", point.step,
             a.label + " at step " + std::to_string(p->record->step_seq) + ", planned step " +
                 (plan == a.planned_step ? "equal, record " + first_difference(a.record_bytes, p->record_bytes)
                                         : plan_difference(a.planned_step, plan)));
        return;
      }
      if (!transaction::commit_transaction(restored, p->prepare_token.text(), p->record->record_digest.text())) {
        fail("replay.commit", point.step, a.label + " commit refused");
        return;
      }
    }
    compare_end("replay", point.step, live, restored, final_candidate, final_views);
  }

  // Drives a copy of the handle to its end with correct answers, in both orders; with the
  // journal so far, the records of the first-listed-first drive are verified strictly too.
  void drive_from(const OperationGenerator& gen, std::uint64_t step, const std::vector<std::string>* journal) {
    std::vector<std::string> context_faults;
    for (const bool last_first : {false, true}) {
      OperationGenerator::Drive drive = gen.drive_to_terminal(last_first, context_faults);
      if (!drive.failure.empty()) fail(last_first ? "drive.last_first" : "drive.first_first", step, drive.failure);
      if (!drive.waits.empty()) fail("drive.waits", step, drive.waits);
      if (journal && !last_first && drive.failure.empty()) {
        std::vector<std::string> all = *journal;
        all.insert(all.end(), drive.records.begin(), drive.records.end());
        verify_journal("drive.verify", step, all, {});
      }
    }
    for (const std::string& f : context_faults) fail("drive.context", step, f);
  }

  void verify_journal(const std::string& check, std::uint64_t step, const std::vector<std::string>& journal,
                      const std::vector<std::string>& checkpoints) {
    const verifiable::VerificationResult r = verifiable::verify_checkpoint_evidence(journal, {}, checkpoints, true);
    const auto verdict = verifiable::decide_report_verdict(r, "op", false);
    if (verdict == verifiable::ReportVerdict::Pass) return;
    std::string why = std::string(verifiable::report_verdict_name(verdict)) + ":";
    auto add = [&](const verifiable::RuleOutcome& o) {
      if (o.verdict != verifiable::RuleVerdict::Pass) why += " [" + o.rule + "] " + o.detail.substr(0, 300);
    };
    for (const auto& o : r.checkpoint_checks) add(o);
    for (const auto& s : r.segments)
      for (const auto& o : s.rules) add(o);
    fail(check, step, why);
  }

  // Strict offline verification of the journal with the acknowledged checkpoints and a few
  // of the others.
  void verify(const std::vector<HostAction>& actions, const std::vector<Point>& points) {
    std::vector<std::string> journal, checkpoints;
    for (const HostAction& a : actions) {
      if (a.kind == HostAction::Kind::Commit) journal.push_back(a.record_bytes);
      else checkpoints.push_back(a.checkpoint_bytes);
    }
    for (std::size_t i = 0; i < points.size() && checkpoints.size() < 6; i += std::max<std::size_t>(1, points.size() / 3))
      checkpoints.push_back(points[i].checkpoint);
    verify_journal("verify", 0, journal, checkpoints);
  }

  std::uint64_t seed_;
  Features features_;
  std::uint64_t max_inputs_;
  std::size_t replay_samples_;
  SeedReport report_;
};

}  // namespace tc::gen
