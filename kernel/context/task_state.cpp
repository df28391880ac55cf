/*
 * Turns a TaskState into the "[TASK STATE]" text block and into the JSON value whose digest
 * identifies it. render_task_state writes the goal line and then one labelled section per
 * non-empty field, in a fixed order. task_state_digest_value always writes the core fields and
 * adds directives, preserved refs, recent actions and the compression log only when they are
 * non-empty, so empty ones leave no key at all.
 */
#include "context/task_state.hpp"

namespace tc::context {

namespace {

void join_into(std::string& out, const std::vector<std::string>& items, std::string_view sep) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
}

json::Json string_array(const std::vector<std::string>& items) {
  json::Json a = json::Json::array();
  for (const std::string& s : items) a.push(json::Json(s));
  return a;
}

}  // namespace

std::string render_task_state(const TaskState& t) {
  // Criteria, directives and the other fields alone make no block: without a goal, plan or
  // progress, nothing is rendered.
  if (t.goal.empty() && t.plan.empty() && t.progress.empty()) return {};
  std::string out = "[TASK STATE] goal: ";
  out += t.goal;
  // Each section starts on a new line; the goal line is the only one without a leading line feed.
  auto line = [&out](std::string_view text) {
    out.push_back('\n');
    out += text;
  };
  if (!t.criteria.empty()) {
    line("criteria: ");
    join_into(out, t.criteria, " | ");
  }
  if (!t.directives.empty()) {
    line("active_directives (most recent last):");
    for (const std::string& d : t.directives) {
      line("  - ");
      out += d;
    }
  }
  if (!t.plan.empty()) {
    line("plan:");
    for (std::size_t i = 0; i < t.plan.size(); ++i) {
      const PlanStep& step = t.plan[i];
      // A done step is always "done", even when current_step points at it; current_step only turns
      // a pending step "active". Steps are shown numbered from 1.
      const char* mark = step.done ? "done" : (t.current_step && *t.current_step == i ? "active" : "todo");
      line("  [");
      out += mark;
      out += "] ";
      out += std::to_string(i + 1);
      out += ". ";
      out += step.label;
    }
  }
  if (!t.progress.empty()) {
    line("progress: ");
    out += t.progress;
  }
  if (!t.blocked_on.empty()) {
    line("blocked_on: ");
    join_into(out, t.blocked_on, ", ");
  }
  if (!t.scratchpad.empty()) {
    line("scratchpad: ");
    out += t.scratchpad;
  }
  if (!t.compression_log.empty()) {
    line("compression_history:");
    // Only the last three log entries are rendered, e.g. entries 3 to 5 of five, while the digest
    // value keeps all of them.
    const std::size_t from = t.compression_log.size() > 3 ? t.compression_log.size() - 3 : 0;
    for (std::size_t i = from; i < t.compression_log.size(); ++i) {
      const CompressionLogEntry& e = t.compression_log[i];
      line("  [");
      out += e.action;
      out += "]";
      if (!e.summary.empty()) {
        out.push_back(' ');
        out += e.summary;
      }
    }
  }
  // Recent actions, preserved refs and the dropped-entry count are not part of the rendered block.
  return out;
}

json::Json task_state_digest_value(const TaskState& t) {
  json::Json v = json::Json::object();
  v.set("goal", t.goal);
  v.set("criteria", string_array(t.criteria));
  json::Json plan = json::Json::array();
  for (const PlanStep& step : t.plan) {
    json::Json s = json::Json::object();
    s.set("label", step.label);
    s.set("done", step.done);
    plan.push(std::move(s));
  }
  v.set("plan", std::move(plan));
  // A missing current step is written as JSON null rather than left out, so it stays distinct from
  // step 0.
  v.set("current_step", t.current_step ? json::Json::u64(*t.current_step) : json::Json(nullptr));
  v.set("progress", t.progress);
  v.set("scratchpad", t.scratchpad);
  v.set("blocked_on", string_array(t.blocked_on));
  if (!t.directives.empty()) v.set("directives", string_array(t.directives));
  if (!t.preserved_refs.empty()) v.set("preserved_refs", string_array(t.preserved_refs));
  if (!t.recent_actions.empty()) v.set("recent_actions", string_array(t.recent_actions));
  if (!t.compression_log.empty()) {
    json::Json log = json::Json::array();
    for (const CompressionLogEntry& e : t.compression_log) {
      json::Json entry = json::Json::object();
      entry.set("action", e.action);
      entry.set("summary", e.summary);
      log.push(std::move(entry));
    }
    v.set("compression_log", std::move(log));
  }
  // The dropped-entry count is written only when it is non-zero.
  if (t.compression_log_dropped != 0) v.set("compression_log_dropped", json::Json::u64(t.compression_log_dropped));
  return v;
}

}  // namespace tc::context
