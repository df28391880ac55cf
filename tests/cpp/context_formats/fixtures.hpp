// Sample context documents shared by the context format tests.
#pragma once

#include <string>

#include "context/formats/candidate.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace ctxtest {

// 64 copies of one character after sha256:, for example digest_of('f'); with lower-case hex it is
// valid digest text.
inline std::string digest_of(char c) { return "sha256:" + std::string(64, c); }

// Callers pass hex characters, so that the digest text parses.
inline tc::context::ContentDigest cd(char c) {
  auto d = tc::wire::parse_content_digest(digest_of(c));
  return std::move(d).value();
}

// One state entry carries 4294967295, the largest 32-bit unsigned value, and knowledge is left
// empty, so an empty list is written too.
inline tc::context::ContextState sample_state() {
  using namespace tc::context;
  ContextState s;
  s.schema = "context/v1";
  s.generation = 7;
  s.system = {{"sys:0", cd('1'), ContextEntrySource::System, 0}};
  s.knowledge = {};
  s.history = {{"h:1", cd('2'), ContextEntrySource::History, 1}, {"h:2", cd('3'), ContextEntrySource::Signal, 2}};
  s.state = {{"task", cd('4'), ContextEntrySource::State, 4294967295u}};
  s.task_state = cd('5');
  s.signals = {cd('6')};
  s.digest = cd('7');
  return s;
}

// The cache prefix and two selections are set, so optional and list members all carry values;
// tests clear them when they need null or [].
inline tc::context::ContextCandidate sample_candidate() {
  using namespace tc::context;
  ContextCandidate c;
  c.schema = "context/v1";
  c.operation_id = "op";
  c.step_id = "op:step:3";
  c.input_sequence = 3;
  c.state = sample_state();
  c.runtime_inputs = cd('8');
  c.policy_digest = cd('9');
  c.rendered_snapshot = cd('a');
  c.selections = {{"h:1", ContextSelectionAction::Include, "history_rendered"},
                  {"h:2", ContextSelectionAction::PageOut, "history_payload_paged_out"}};
  c.input_budget_tokens = 1000;
  c.projected_tokens = 250;
  c.pressure_ppm = 250000;
  c.cache_prefix = CachePrefixBoundary{cd('b'), 2};
  return c;
}

// The prefix {"context_candidate": is 21 characters, so the substr starts at 21 and takes size
// minus 22 characters, which drops that prefix and the closing brace.
inline std::string candidate_text(const tc::context::ContextCandidate& c) {
  tc::json::CompactWriter w;
  w.begin_object();
  tc::context::write_context_candidate_json(w, c);
  w.end_object();
  std::string s = w.take();
  // The member's value alone: strip {"context_candidate": ... }.
  return s.substr(std::string("{\"context_candidate\":").size(), s.size() - 1 - std::string("{\"context_candidate\":").size());
}

// A written document as content, with member `name` replaced by `value` (removed when
// `value` is empty) or, when the document has no such member, added at the end.
inline std::string with_member(std::string_view document, const std::string& name, const std::string& value) {
  // The document is read as content and copied member by member, so an edited member keeps its
  // place.
  tc::json::Json doc = tc::json::parse_content_text(document).value();
  tc::json::Json out = tc::json::Json::object();
  bool found = false;
  // An empty value drops the member; a name the document lacks is appended after the loop.
  for (auto& m : doc.as_object()) {
    if (m.key != name) {
      out.push_member(m.key, m.value);
      continue;
    }
    found = true;
    if (!value.empty()) out.push_member(m.key, tc::json::parse_content_text(value).value());
  }
  if (!found) out.push_member(name, tc::json::parse_content_text(value).value());
  return tc::json::to_compact_json(out);
}

}  // namespace ctxtest
