// The manager's message cache: a repeated assembly answers from it, and every change that
// alters a message's figures (an edit in place, a residency change, a shifted position, a
// float whose sign only the text shows) is seen as a fresh computation would see it.
#include "context/message_cache.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "context/assembly.hpp"
#include "context/context_fixtures.hpp"
#include "context/execution_json.hpp"
#include "context/formats/digests.hpp"
#include "context/measurement.hpp"
#include "context/renderer.hpp"
#include "json/reader.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"

namespace tc::context::message_cache_test {
namespace {

using namespace testing;

ContentDigest policy_digest() { return wire::parse_content_digest("sha256:" + std::string(64, 'b')).value(); }

// The candidate of a manager that has used its cache must equal the one of a copy whose
// cache is empty.
void expect_same_as_uncached(const ContextManager& m) {
  ContextManager fresh = m;
  fresh.message_cache.clear();
  auto cached = assemble_context_candidate(m, "op", "op:step:1", 1, policy_digest());
  auto uncached = assemble_context_candidate(fresh, "op", "op:step:1", 1, policy_digest());
  ASSERT_TRUE(cached.ok() && uncached.ok());
  EXPECT_EQ(cached->candidate, uncached->candidate);
  // The projection, assembled from kept turn texts, is canonical text: writing it again
  // changes nothing.
  auto text = rendered_context_projection_json(cached->rendered);
  ASSERT_TRUE(text.ok());
  auto parsed = json::parse_value_text(*text);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(wire::canonical_json_text(*parsed).value(), *text);
  EXPECT_EQ(cached->candidate.rendered_snapshot.text(), wire::format_sha256_tag(*text));
}

ContextManager small_history() {
  ContextManager m = fresh_manager();
  m.system.messages.push_back(text_message(MessageRole::System, "be brief"));
  append_history_message(m, user("read the config"), 4);
  append_history_message(m, assistant_calling("reading", {"c1"}), 2);
  append_history_message(m, tool_result("c1", "port = 8080"), 5);
  append_history_message(m, text_message(MessageRole::Assistant, "done"), 1);
  m.plain.frozen_history_len = 3;  // a cached prefix over the first turns
  return m;
}

TEST(MessageCache, RepeatedAssemblyFollowsEveryChange) {
  ContextManager m = small_history();
  expect_same_as_uncached(m);
  expect_same_as_uncached(m);  // now answered from the cache

  // An edit in place, without any call that could tell the cache.
  std::get<std::string>(m.history.messages.mut(0).content) = "read the other config";
  expect_same_as_uncached(m);

  // The tool result is paged out: its digest changes, its fingerprint does not.
  const std::string fp = m.message_cache.fingerprint(CachedPartition::History, m.history.messages, 2);
  set_handle_residency(m, "c1", PayloadHandleKind::ToolResult, 5, PagedOutPayload{"ref-1", "sha256:" + std::string(64, 'c'), std::nullopt});
  expect_same_as_uncached(m);
  EXPECT_EQ(m.message_cache.fingerprint(CachedPartition::History, m.history.messages, 2), fp);
  expect_same_as_uncached(m);  // the previewed result's estimate and turn text now from the cache
  std::get<ToolResultPart>(std::get<std::vector<ContentPart>>(m.history.messages.mut(2).content)[0]).output =
      std::string(3000, 'x');  // its source changes, so does its preview
  expect_same_as_uncached(m);

  // Messages move to other positions.
  m.history.messages.erase(0, 1);
  m.history.measurements.erase(0, 1);
  expect_same_as_uncached(m);

  // Knowledge and system messages are cached too.
  m.knowledge.push_back(unkeyed_knowledge("the port is 8080", 5));
  expect_same_as_uncached(m);
  std::get<std::string>(m.knowledge[0].message.content) = "the port is 9090";
  std::get<std::string>(m.system.messages.mut(0).content) = "be thorough";
  expect_same_as_uncached(m);
}

// Every figure the cache gives for the history message at `i` equals a fresh computation.
void expect_fresh_figures(ContextManager& m, std::size_t i, const std::string& route) {
  const ContextMessage& message = m.history.messages[i];
  MessageCache& cache = m.message_cache;
  EXPECT_EQ(cache.fingerprint(CachedPartition::History, m.history.messages, i), message_fingerprint(message)) << route;
  EXPECT_EQ(cache.measured_tokens(CachedPartition::History, m.history, i, m.counter()),
            measured_tokens(m.history, i, m.counter()))
      << route;
  auto cached = cache.execution_digest(CachedPartition::History, m.history.messages, i, m.handles);
  auto fresh = digest_context_value(content_to_execution_json(message, m.handles));
  ASSERT_TRUE(cached.ok() && fresh.ok()) << route;
  EXPECT_EQ(cached->text(), *fresh) << route;
  std::string cached_turn, fresh_turn;
  ASSERT_TRUE(cache.append_projection_turn(CachedPartition::History, m.history.messages, i, cached_turn).ok());
  ASSERT_TRUE(write_projection_turn(message, fresh_turn).ok());
  EXPECT_EQ(cached_turn, fresh_turn) << route;
}

// A history message changed in place after the cache described it, by each route that can
// change one, is never answered with the entry of the message it was.
TEST(MessageCache, AnEditInPlaceNeverGetsTheStaleEntry) {
  using Edit = std::function<void(ContextManager&)>;
  const std::vector<std::pair<std::string, Edit>> edits = {
      {"text changed", [](ContextManager& m) { std::get<std::string>(m.history.messages.mut(0).content) += "!"; }},
      {"tool-call arguments changed",
       [](ContextManager& m) { m.history.messages.mut(1).tool_calls[0].arguments.set("q", json::Json("other")); }},
      {"signed zero only",
       [](ContextManager& m) { m.history.messages.mut(1).tool_calls[0].arguments.set("v", json::Json::f64(-0.0)); }},
      {"tool result shortened",
       [](ContextManager& m) {
         std::get<ToolResultPart>(std::get<std::vector<ContentPart>>(m.history.messages.mut(2).content)[0]).output =
             "port";
       }},
      {"taken out and put back changed",
       [](ContextManager& m) {
         ContextMessage taken = m.history.messages.take(0);
         std::get<std::string>(taken.content) = "something else";
         m.history.messages.mut(0) = std::move(taken);
       }},
      {"changed in a copy, the copy swapped in",
       [](ContextManager& m) {
         ContextManager copy = m;  // shares every message with m
         std::get<std::string>(copy.history.messages.mut(3).content) = "not done";
         m.history.messages = copy.history.messages;
       }},
      {"partition replaced as a restore does",
       [](ContextManager& m) {
         std::vector<ContextMessage> restored = m.history.messages.to_vector();
         std::get<std::string>(restored[0].content) = "restored text";
         m.history.messages = std::move(restored);
       }},
      {"messages shifted",
       [](ContextManager& m) {
         m.history.messages.erase(0, 1);
         m.history.measurements.erase(0, 1);
       }},
  };
  for (const auto& [route, edit] : edits) {
    ContextManager m = small_history();
    m.history.messages.mut(1).tool_calls[0].arguments.set("v", json::Json::f64(0.0));
    for (std::size_t i = 0; i < m.history.messages.size(); ++i) expect_fresh_figures(m, i, route + ", before");
    expect_same_as_uncached(m);
    edit(m);
    for (std::size_t i = 0; i < m.history.messages.size(); ++i) expect_fresh_figures(m, i, route);
    expect_same_as_uncached(m);
  }
}

// The digest of a tool result follows its handle through every change of the table, the
// message itself unchanged: a residency change, a removal and a re-added handle, a handle
// whose source changes, a table put in place by assignment.
TEST(MessageCache, AToolResultsDigestFollowsItsHandle) {
  const std::string digest = "sha256:" + std::string(64, 'c');
  auto handle = [](std::uint32_t id, std::string source, PayloadResidency residency) {
    return PayloadHandle{id, PayloadHandleKind::ToolResult, std::move(residency), {5, std::move(source)}};
  };
  using Change = std::function<void(ContextManager&)>;
  const std::vector<std::pair<std::string, Change>> changes = {
      {"paged out", [&](ContextManager& m) { set_handle_residency(m, "c1", PayloadHandleKind::ToolResult, 5,
                                                                  PagedOutPayload{"ref-1", digest, std::nullopt}); }},
      {"removed, then appended external",
       [&](ContextManager& m) {
         m.handles.erase_if([](const PayloadHandle& h) { return h.plain.source == "c1"; });
         expect_fresh_figures(m, 2, "removed");
         m.handles.push_back(handle(90, "c1", ExternalPayload{"ref-2", digest, 100}));
       }},
      {"source changed",
       [&](ContextManager& m) {
         const std::size_t at = *m.handles.position_of_source("c1");
         m.handles.replace(at, handle(m.handles[at].id, "c9", ResidentPayload{}));
         expect_fresh_figures(m, 2, "source moved away");
         m.handles.push_back(handle(91, "c1", PagedOutPayload{"ref-3", digest, std::nullopt}));
       }},
      {"table assigned",
       [&](ContextManager& m) {
         PayloadHandleTable other;
         other.push_back(handle(92, "c1", ExternalPayload{"ref-4", digest, 7}));
         m.handles = other;
       }},
  };
  for (const auto& [route, change] : changes) {
    ContextManager m = small_history();
    expect_fresh_figures(m, 2, route + ", before");
    change(m);
    expect_fresh_figures(m, 2, route);
    expect_same_as_uncached(m);
  }
}

TEST(MessageCache, SignedZeroArgumentsKeepTheirOwnFingerprints) {
  ContextManager m = fresh_manager();
  ContextMessage call = assistant_calling("x", {"c1"});
  call.tool_calls[0].arguments.set("v", json::Json::f64(0.0));
  append_history_message(m, call, 1);
  const std::string positive = m.message_cache.fingerprint(CachedPartition::History, m.history.messages, 0);
  m.history.messages.mut(0).tool_calls[0].arguments.set("v", json::Json::f64(-0.0));
  const std::string negative = m.message_cache.fingerprint(CachedPartition::History, m.history.messages, 0);
  EXPECT_EQ(positive, message_fingerprint(call));
  EXPECT_EQ(negative, message_fingerprint(m.history.messages[0]));
  EXPECT_NE(positive, negative);
}

TEST(MessageCache, MeasuredTokensMatchesTheUncachedLookup) {
  ContextManager m = small_history();
  const TokenCounting& counter = m.counter();
  m.history.measurements.pop_back();                                  // no measurement: the estimate
  std::get<std::string>(m.history.messages.mut(0).content) += " again";  // stale measurement: the estimate
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i <= m.history.messages.size(); ++i) {
      EXPECT_EQ(m.message_cache.measured_tokens(CachedPartition::History, m.history, i, counter),
                measured_tokens(m.history, i, counter))
          << i;
    }
  }
}

}  // namespace
}  // namespace tc::context::message_cache_test
