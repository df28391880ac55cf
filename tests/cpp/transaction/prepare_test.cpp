/*
 * Tests the transaction host's prepare, commit and abort path through whole outcome strings. Raw
 * input is first measured for depth, entries per container and total bytes before it is read, and
 * a randomized test checks the chunked scanner against a byte-by-byte reference. After genesis
 * each input also meets the configured kernel and sub-agent limits. Prepare checks replay,
 * lifecycle, clock, operation id and tail bound in a fixed order, and commit and abort check
 * tokens and heads, poisoning the runtime on a mismatch. Each case builds its own Host, and
 * refused inputs are checked to leave prepare_count and the candidate untouched.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "transaction/host.hpp"
#include "runtime/kernel/wire/checkpoint/checkpoint_error.hpp"

namespace tc::transaction::prepare_test {
namespace {

using namespace testing;

// Runs the raw scan under the absolute bounds and folds the result into "ok" or the full fault
// text, so each expectation compares one whole message.
std::string scan(std::string_view text) {
  auto r = scan_raw_input(text, config::absolute_input_bounds());
  return r ? "ok" : fault_text(r.error());
}

TEST(PrepareRawBounds, DepthAndEntriesAreMeasuredBeforeReading) {
  // 64 openers sit exactly at the depth bound of 64. One more opener is refused as soon as it
  // opens, so no closers are needed for the refusal.
  EXPECT_EQ(scan(std::string(64, '[') + std::string(64, ']')), "ok");
  EXPECT_EQ(scan(std::string(65, '[')), "malformed_envelope: kernel input nests 65 levels deep; the absolute bound is 64");
  EXPECT_EQ(scan(std::string(65, '{')), "malformed_envelope: kernel input nests 65 levels deep; the absolute bound is 64");
  // Brackets in strings do not count, also after an escaped quote.
  EXPECT_EQ(scan("[\"" + std::string(100, '[') + "\\\"" + std::string(100, '[') + "\"]"), "ok");
  // A stray closer stops the scan; what follows is left to the reader.
  EXPECT_EQ(scan("]" + std::string(65, '[')), "ok");

  // Builds "[1,1,...,1]" with n values and n-1 commas. The scan counts entries as separators plus
  // one, so array_of(3) = "[1,1,1]" has 2 commas and 3 entries.
  auto array_of = [](std::size_t n) {
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) s += i ? ",1" : "1";
    return s + "]";
  };
  // 65536 values sit exactly at the entry bound; 65537 exceed it by one.
  EXPECT_EQ(scan(array_of(65536)), "ok");
  EXPECT_EQ(scan(array_of(65537)),
            "malformed_envelope: kernel input has a container with 65537 entries; the absolute bound is 65536");
  // A trailing comma counts as a separator, an empty container as no entries.
  EXPECT_EQ(scan("[" + std::string(65536, ',') + "]"),
            "malformed_envelope: kernel input has a container with 65537 entries; the absolute bound is 65536");
  // A container with nothing inside holds no value, so it has 0 entries rather than 1.
  EXPECT_EQ(scan("{}"), "ok");

  // Escapes, quotes and closers after string bodies and runs of number bytes of many lengths.
  const std::string deep(65, '[');
  const std::string too_deep = "malformed_envelope: kernel input nests 65 levels deep; the absolute bound is 64";
  // k runs from 0 to 17, so string bodies of 0 to 17 letters and digit runs of 1 to 18 bytes end
  // at many offsets, each followed by an escape, a quote or a closer.
  for (std::size_t k = 0; k < 18; ++k) {
    const std::string a(k, 'a'), digits(k + 1, '7');
    EXPECT_EQ(scan("[\"" + a + "\\\"" + deep + "\"]"), "ok") << k;        // an escaped quote
    // The body ends in an escaped backslash, so the next quote closes the string. The outer "["
    // plus 64 of the deep openers then reaches level 65 and is refused.
    EXPECT_EQ(scan("[\"" + a + "\\\\\"," + deep), too_deep) << k;        // an escaped backslash, then the quote
    EXPECT_EQ(scan("[\"" + a + "\"" + deep), too_deep) << k;                  // the quote that closes
    // A string left open at the end of the text is accepted; the scan only measures, and a later
    // parse deals with the text.
    EXPECT_EQ(scan("[\"" + a + "\\"), "ok") << k;                          // an escape at the end
    EXPECT_EQ(scan("[" + digits + deep), too_deep) << k;                      // a run ending at a bracket
    EXPECT_EQ(scan("{\"k\":" + digits + "}" + deep), too_deep) << k;          // at a closer
    // 65535 commas followed by a value give 65535 + 1 = 65536 entries, exactly the bound.
    EXPECT_EQ(scan("[" + std::string(65535, ',') + digits + "]"), "ok") << k;  // commas, then a value
  }

  // 16777216 bytes is the absolute size bound; one blank more is refused by prepare before any
  // parse.
  Host host;
  EXPECT_EQ(outcome_text(host.prepare(std::string(16777217, ' '))),
            "malformed_envelope: kernel input is 16777217 bytes; the absolute bound is 16777216 bytes");
  // Exactly the bound is read: a configure envelope padded with blanks prepares.
  std::string padded = envelope(configure_json());
  // Trailing blanks pad the configure envelope to exactly the size bound. It still prepares, and
  // its token is op:prepare:0:1.
  padded.resize(16777216, ' ');
  EXPECT_EQ(outcome_text(host.prepare(padded)), "prepared op:prepare:0:1");

  // A fresh host, so none of the refusals below count against a candidate.
  Host fresh;
  // Empty text passes the scan because it has no containers, then fails in the parser with an EOF
  // message.
  EXPECT_EQ(outcome_text(fresh.prepare("")), "malformed_envelope: EOF while parsing a value at line 1 column 0");
  // The stray closer ends the scan before the deep openers are counted, so the refusal comes from
  // the parser. Only the 20-character fault prefix is fixed.
  EXPECT_EQ(outcome_text(fresh.prepare("]" + std::string(65, '['))).substr(0, 20), "malformed_envelope: ");
  // A bare JSON array holding "op", "in", "1" and the configure payload also prepares, with the
  // same token as the object form.
  EXPECT_EQ(outcome_text(fresh.prepare(R"(["op","in","1",)" + configure_json() + "]")), "prepared op:prepare:0:1");
}

// The byte-by-byte scan the chunked one replaces: the same answers on any text.
std::string reference_scan(std::string_view text, const config::AbsoluteInputBounds& bounds) {
  // One frame per open container: separators counts commas directly inside it, and holds_value is
  // set once any non-blank byte or nested value appears inside.
  struct Open {
    std::uint64_t separators = 0;
    bool holds_value = false;
  };
  std::vector<Open> open;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A string marks its parent as holding a value. The inner loop skips to the closing quote,
    // jumping one byte past each backslash, and an unterminated string consumes the rest of the
    // text.
    if (c == '"') {
      if (!open.empty()) open.back().holds_value = true;
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      continue;
    } else if (c == '{' || c == '[') {
      if (!open.empty()) open.back().holds_value = true;
      open.push_back({});
      // Depth is checked as each container opens, so with a bound of 4 the fifth opener returns
      // "nests 5" whether or not closers follow.
      if (open.size() > bounds.absolute_max_json_depth)
        return "nests " + std::to_string(open.size());
    } else if (c == '}' || c == ']') {
      // A closer with nothing open ends the scan as "ok" and leaves the rest of the text
      // unexamined, as the test above expects of the real scanner.
      if (open.empty()) return "ok";
      const Open closed = open.back();
      open.pop_back();
      // Entries are separators plus one once anything was inside, else 0. So "[]" has 0 entries,
      // "[1,2]" has 2, and "[,]" has 2, because the comma itself marks a value.
      const std::uint64_t entries = closed.holds_value ? closed.separators + 1 : 0;
      // Entry counts are checked only when a container closes, so a container still open at the
      // end is never refused for its size.
      if (entries > bounds.absolute_max_collection_entries) return "entries " + std::to_string(entries);
    } else if (!open.empty()) {
      // Any other byte inside a container, including ':' and letters, counts as a value. Bytes
      // outside every container are ignored.
      if (c == ',') open.back().separators += 1;
      open.back().holds_value = true;
    }
  }
  // Reaching the end with containers still open is "ok"; only depth and closed entry counts
  // refuse.
  return "ok";
}

TEST(PrepareRawBounds, ChunkedScanAgreesWithTheByteByByteScan) {
  // Small bounds so that both refusals come often; texts from the bytes the scan tells
  // apart, across chunk boundaries, with and without backslashes, blank runs and strings
  // longer than a chunk.
  config::AbsoluteInputBounds bounds;
  // Bounds this small make both refusals frequent in texts of under 300 bytes.
  bounds.absolute_max_json_depth = 4;
  bounds.absolute_max_collection_entries = 3;
  // Rewrites the scanner's message into the reference's short form. 19 and 34 are the lengths of
  // the two message prefixes, so the substring is the number up to the next space. Any other
  // message is passed through unchanged so that a mismatch shows it.
  auto answer = [&](std::string_view text) -> std::string {
    auto r = scan_raw_input(text, bounds);
    if (r) return "ok";
    const std::string m = r.error().message;
    if (m.starts_with("kernel input nests ")) return "nests " + m.substr(19, m.find(' ', 19) - 19);
    if (m.starts_with("kernel input has a container with "))
      return "entries " + m.substr(34, m.find(' ', 34) - 34);
    return m;
  };
  // A fixed seed makes every round, and any failing text, reproducible.
  std::mt19937 rng(26);
  const std::string alphabets[] = {R"([]{},"\ a1)", "[]{},\"\\ \t\n\f\r\v:x", R"([]"",,   aaaaaaa)", R"({}[],"  \\)"};
  std::size_t refused = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string& alphabet = alphabets[round % 4];
    // Text length is 0 to 299 bytes, each byte drawn from the round's alphabet.
    std::string text(rng() % 300, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    // Every seventh round inserts a run of 70 to 139 'q' bytes, giving string bodies longer than a
    // chunk whenever it lands between quotes.
    if (round % 7 == 0) text.insert(rng() % (text.size() + 1), std::string(70 + rng() % 70, 'q'));
    // Every fifth round inserts a run of 64 to 66 blanks at a random spot.
    if (round % 5 == 0) text.insert(rng() % (text.size() + 1), std::string(64 + rng() % 3, ' '));
    const std::string expected = reference_scan(text, bounds);
    refused += expected != "ok";
    ASSERT_EQ(answer(text), expected) << text;
  }
  // At least 2000 of the 20000 texts must be refused, so both refusal paths are exercised and not
  // just "ok".
  EXPECT_GT(refused, 2000u);
}

// After genesis each input meets the operation's own kernel limits: the nesting and the
// container sizes of its canonical form, and the initial messages and knowledge entries it
// brings. A refused input changes nothing: the next one takes the prepare count it would have.
TEST(PrepareOperationLimits, InputsAfterGenesisMeetTheConfiguredLimits) {
  // Operation limits: depth 12, 6 entries per container, 4000 bytes, 2 initial messages, 1
  // knowledge entry.
  const std::string limits =
      R"("kernel_limits":{"max_json_depth":12,"max_collection_entries":6,"max_input_bytes":4000,)"
      R"("collection_limits":{"initial_messages":2,"knowledge_entries":1}})";
  // The canonical start nests the task's metadata four levels down.
  auto start = [](std::size_t metadata_depth, std::size_t messages, std::size_t knowledge) {
    // metadata_depth 0 writes "{}", and otherwise writes that many nested arrays. Since metadata
    // sits four levels down, start(8) reaches depth 12 and passes, while start(9) opens a
    // container at depth 13.
    std::string messages_json, knowledge_json;
    for (std::size_t i = 0; i < messages; ++i) messages_json += std::string(i ? "," : "") + R"({"role":"user","content":"m"})";
    for (std::size_t i = 0; i < knowledge; ++i)
      knowledge_json += std::string(i ? "," : "") + R"({"key":"k)" + std::to_string(i) + R"(","content":"c"})";
    return R"({"kind":"start_operation","entry":{"kind":"agent","task":{"goal":"g","metadata":)" +
           (metadata_depth ? std::string(metadata_depth, '[') + std::string(metadata_depth, ']') : "{}") +
           R"(}},"initial_context":{"messages":[)" + messages_json + R"(],"knowledge":[)" + knowledge_json + "]}}";
  };
  // Puts n strings into the task's criteria, so entries(6) meets the entry limit and entries(7)
  // exceeds it by one.
  auto entries = [](std::size_t n) {
    std::string list;
    for (std::size_t i = 0; i < n; ++i) list += std::string(i ? "," : "") + "\"c" + std::to_string(i) + "\"";
    return R"({"kind":"start_operation","entry":{"kind":"agent","task":{"goal":"g","criteria":[)" + list +
           R"(]}},"initial_context":{}})";
  };
  // Builds a seed_knowledge or apply_knowledge_mutation command with n upserts. The mutation also
  // removes three keys, and those removals are not counted as knowledge entries: one upsert passes
  // even with three removals.
  auto knowledge_command = [](std::string_view kind, std::size_t n) {
    std::string list;
    for (std::size_t i = 0; i < n; ++i) list += std::string(i ? "," : "") + R"({"key":"k","content":"c"})";
    if (kind == "seed_knowledge")
      return R"({"kind":"host_control","command":{"kind":"seed_knowledge","entries":[)" + list + "]}}";
    return R"({"kind":"host_control","command":{"kind":"apply_knowledge_mutation","mutation":{"upsert":[)" + list +
           R"(],"remove":["a","b","c"]}}})";
  };
  const std::string limit = "resource_limit_exceeded: ";
  struct Case {
    bool started;  // prepared after a committed agent start
    std::string input;
    std::string expect;  // empty: prepared
  };
  const std::vector<Case> cases = {
      {false, start(8, 2, 1), ""},
      {false, start(9, 0, 0),
       limit + "canonical input opens a container at depth 13; the operation limit kernel_limits.max_json_depth is 12"},
      {false, entries(6), ""},
      {false, entries(7),
       limit + "canonical input has a container with 7 entries; the operation limit "
               "kernel_limits.max_collection_entries is 6"},
      {false, start(0, 3, 0),
       limit + "start_operation carries 3 initial messages; the operation limit "
               "kernel_limits.collection_limits.initial_messages is 2"},
      {false, start(0, 0, 2),
       limit + "start_operation carries 2 knowledge entries; the operation limit "
               "kernel_limits.collection_limits.knowledge_entries is 1"},
      {false, start(0, 0, 0).replace(start(0, 0, 0).find(R"("goal":"g")") + 10, 0, R"(,"lane":")" + std::string(4000, 'x') + "\""),
       limit + "canonical input carries 4182 bytes; the operation limit is 4000"},
      {true, knowledge_command("seed_knowledge", 1), ""},
      {true, knowledge_command("seed_knowledge", 2),
       limit + "seed_knowledge carries 2 knowledge entries; the operation limit "
               "kernel_limits.collection_limits.knowledge_entries is 1"},
      {true, knowledge_command("apply_knowledge_mutation", 1), ""},
      {true, knowledge_command("apply_knowledge_mutation", 2),
       limit + "apply_knowledge_mutation carries 2 knowledge entries; the operation limit "
               "kernel_limits.collection_limits.knowledge_entries is 1"},
  };
  // A fresh host per case, so each input meets a runtime that has seen only genesis and, when
  // started, one agent start.
  for (const Case& c : cases) {
    Host host;
    // The genesis input nests deeper than its own max_json_depth would allow a later input.
    host.run(envelope(configure_json(R"("call_provider","execute_tools","load_payload")", limits + R"(,"tool_catalog":[{"name":"t",)"
                                     R"("description":"d","parameters":{"a":{"b":{"c":{"d":{"e":{"f":{"g":{"h":{}}}}}}}}}}])"),
                      "g", 1));
    // Commits an agent start at observed time 2, moving the next prepare's step from 1 to 2.
    if (c.started) host.run(envelope(kStartAgent, "s", 2));
    // Taken before the prepare, so success expects count + 1 and a refusal expects count
    // unchanged.
    const std::size_t count = host.runtime.prepare_count;
    const std::string answer = outcome_text(host.prepare(envelope(c.input, "x", 3)));
    if (c.expect.empty()) {
      // The token's third field is 1 after genesis alone and 2 after the committed start; its last
      // field is the running prepare count.
      EXPECT_EQ(answer, "prepared op:prepare:" + std::string(c.started ? "2" : "1") + ":" + std::to_string(count + 1))
          << c.input.substr(0, 200);
    } else {
      EXPECT_EQ(answer, c.expect) << c.input.substr(0, 200);
      // A refused input neither advances the prepare count nor leaves a candidate behind.
      EXPECT_EQ(host.runtime.prepare_count, count);
      EXPECT_FALSE(host.runtime.candidate.has_value());
    }
  }
}

// A workflow start that the budget grant or the resource quota can never serve (no
// sub-agent in total, none allowed to run) is refused naming the member, before the plan; a
// start that can run at least one node prepares.
TEST(PrepareOperationLimits, AWorkflowStartTheSubagentLimitsCannotServe) {
  // Two nodes, with b depending on a, so the root spawns two sub-agents in total.
  const std::string workflow =
      R"({"kind":"start_operation","entry":{"kind":"workflow","spec":{"name":"w","nodes":[)"
      R"({"node_id":"a","task":{"goal":"g"}},{"node_id":"b","task":{"goal":"g"},"depends_on":["a"]}]}},)"
      R"("initial_context":{}})";
  const std::string dynamic(kStartDynamic);
  // Wraps one member in a budget grant whose reservation id is "r"; quota wraps one member in a
  // resource quota.
  auto grant = [](std::string_view member) { return R"("budget_grant":{"reservation_id":"r",)" + std::string(member) + "}"; };
  auto quota = [](std::string_view member) { return R"("resource_quota":{)" + std::string(member) + "}"; };
  const std::string limit = "resource_limit_exceeded: ";
  struct Case {
    std::string members;
    std::string start;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {grant(R"("subagents":0)"), workflow,
       limit + "budget_grant.subagents is 0: a workflow root spawns a sub-agent for each of its 2 nodes"},
      // A total above 0 and below the node count starts: the nodes beyond it fail later.
      {grant(R"("subagents":1)"), workflow, "prepared op:prepare:1:2"},
      {grant(R"("subagents":2)"), workflow, "prepared op:prepare:1:2"},
      {grant(R"("subagents":0)"), dynamic,
       limit + "budget_grant.subagents is 0: a dynamic workflow root spawns its nodes as sub-agents, and the grant "
               "allows none"},
      {grant(R"("subagents":1)"), dynamic, "prepared op:prepare:1:2"},
      {grant(R"("subagents":5)") + "," + quota(R"("max_total_subagents":0)"), workflow,
       limit + "resource_quota.max_total_subagents is 0: a workflow root spawns a sub-agent for each of its 2 nodes"},
      {quota(R"("max_total_subagents":1)"), workflow, "prepared op:prepare:1:2"},
      {quota(R"("max_total_subagents":0)"), dynamic,
       limit + "resource_quota.max_total_subagents is 0: a dynamic workflow root spawns its nodes as sub-agents, and "
               "the quota allows none"},
      {quota(R"("max_concurrent_subagents":0)"), workflow,
       limit + "resource_quota.max_concurrent_subagents is 0: a workflow root spawns its nodes as sub-agents, and the "
               "quota lets none run"},
      {quota(R"("max_concurrent_subagents":0)"), dynamic,
       limit + "resource_quota.max_concurrent_subagents is 0: a dynamic workflow root spawns its nodes as sub-agents, "
               "and the quota lets none run"},
      {quota(R"("max_concurrent_subagents":1)"), workflow, "prepared op:prepare:1:2"},
      // An agent root spawns nothing to start with.
      {grant(R"("subagents":0)") + "," + quota(R"("max_concurrent_subagents":0)"), std::string(kStartAgent),
       "prepared op:prepare:1:2"},
  };
  // Genesis carries the case's grant and quota members; the start follows at observed time 2.
  for (const Case& c : cases) {
    Host host;
    host.run(envelope(configure_json(kAllSupport, c.members), "g", 1));
    EXPECT_EQ(outcome_text(host.prepare(envelope(c.start, "s", 2))), c.expected) << c.members << "\n" << c.start;
    // Genesis used the first prepare, so a refused start must leave prepare_count at 1.
    if (!c.expected.starts_with("prepared")) {
      EXPECT_EQ(host.runtime.prepare_count, 1u);
      EXPECT_FALSE(host.runtime.candidate.has_value());
    }
  }
}

TEST(PrepareOrder, GenesisReplayConflictAndLifecycleGate) {
  Host host;
  // Before genesis only a configure input is admissible; start and host_control inputs are refused
  // by lifecycle.
  EXPECT_EQ(outcome_text(host.prepare(envelope(kStartDynamic))),
            "invalid_lifecycle: a start_operation input is not admissible while the operation is Created");
  EXPECT_EQ(outcome_text(host.prepare(envelope(kForceCompact))),
            "invalid_lifecycle: a host_control input is not admissible while the operation is Created");

  const std::string genesis = envelope(configure_json(), "in", 1);
  PrepareOutcome prepared = host.prepare(genesis);
  ASSERT_TRUE(prepared.prepared()) << outcome_text(prepared);
  // Genesis is step 0 and has no previous record digest.
  EXPECT_EQ(prepared.prepared()->record->step_seq, 0u);
  EXPECT_FALSE(prepared.prepared()->record->previous_record_digest);
  // Commit names the candidate's token and the journal head after the append, which here is the
  // record's own digest.
  ASSERT_EQ(host.commit(prepared.prepared()->prepare_token.text(), prepared.prepared()->record->record_digest.text()),
            "committed 0");

  // The same envelope answers replayed with the record and its plan.
  PrepareOutcome again = host.prepare(genesis);
  // The same committed envelope is answered as replayed with the identical record, plan and
  // digest, not prepared again.
  ASSERT_TRUE(again.replayed()) << outcome_text(again);
  EXPECT_EQ(again.replayed()->record, *prepared.prepared()->record);
  EXPECT_EQ(*again.replayed()->planned_step, *prepared.prepared()->planned_step);
  EXPECT_EQ(again.replayed()->record_digest, prepared.prepared()->record->record_digest);
  // Only observed_at_ms differs: another payload.
  EXPECT_EQ(outcome_text(host.prepare(envelope(configure_json(), "in", 2))),
            "duplicate_input_conflict: input in was already accepted at step 0 with a different payload");
  // A new input id reaches the lifecycle check, and a second configure is refused once the
  // operation is Configured.
  EXPECT_EQ(outcome_text(host.prepare(envelope(configure_json(), "in2", 2))),
            "invalid_lifecycle: a configure_operation input is not admissible while the operation is Configured");
  EXPECT_EQ(outcome_text(host.prepare(envelope(kStartDynamic, "s", 0))),
            "clock_regression: input observed at 0 precedes the last accepted input at 1");
  EXPECT_EQ(outcome_text(host.prepare(envelope(kStartDynamic, "s", 1, "other"))),
            "operation_mismatch: input belongs to operation other, but this runtime is bound to op");
  // A replay is answered before the clock and the tail bounds.
  for (int i = 0; i < 2047; ++i) host.runtime.view.tail.push_back(JournalTailEntry{{}, digest("d"), 1, 1});
  host.runtime.view.last_observed_at_ms = 99;
  // The genesis envelope at observed time 1 would now fail the clock check and the tail bound, yet
  // it is still replayed, so replay is answered first.
  EXPECT_TRUE(host.prepare(genesis).replayed());
  // At observed time 100 the clock passes and the full tail refuses the new input.
  EXPECT_EQ(outcome_text(host.prepare(envelope(kStartDynamic, "s", 100))),
            "checkpoint_required: the journal tail already holds 2048 records; its hard limit is 2048; take a checkpoint "
            "candidate, install and ack it, then retry this input unchanged \u2014 it was never accepted");
}

TEST(PrepareOrder, OperationIdBoundAndInvalidConfiguration) {
  Host host;
  // Operation ids may be at most 152 bytes; 153 is refused and 152 prepares.
  EXPECT_EQ(outcome_text(host.prepare(envelope(configure_json(), "in", 1, std::string(153, 'o')))),
            "malformed_envelope: operation id is 153 bytes; the bound for derived identifiers is 152");
  // A tail_bounds setting built from 5, 4, 1 and 2 is refused as invalid_config; only the first 70
  // characters are compared.
  EXPECT_EQ(outcome_text(host.prepare(envelope(configure_json(R"("call_provider")", tail_bounds_json(5, 4, 1, 2)))))
                .substr(0, 70),
            "invalid_config: recovery_policy.tail_bounds watermark (5 records / 1 b");
  EXPECT_EQ(outcome_text(host.prepare(envelope(configure_json(), "in", 1, std::string(152, 'o')))),
            "prepared " + std::string(152, 'o') + ":prepare:0:1");
}

TEST(CommitAndAbort, ArgumentChecksTokensHeadsAndPoisoning) {
  Host host;
  PrepareOutcome p = host.prepare(envelope(configure_json()));
  ASSERT_TRUE(p.prepared());
  const std::string token = p.prepared()->prepare_token.text();
  const std::string head = p.prepared()->record->record_digest.text();

  // Argument checks run first: an empty token and a 257-byte digest, one over the 256 bound, are
  // rejected as wire scalars.
  EXPECT_EQ(host.commit("", head), "wire scalar rejected: prepare token must not be empty");
  EXPECT_EQ(host.commit(token, std::string(257, 'h')), "wire scalar rejected: digest is 257 bytes; the bound is 256");
  // Aborting with a token that names no outstanding candidate is refused. The candidate survives,
  // as the next prepare still sees it outstanding.
  EXPECT_EQ(host.abort("op:prepare:0:9"), "transaction_conflict: token op:prepare:0:9 does not name the outstanding "
                                          "candidate op:prepare:0:1");
  // A second prepare while the candidate is outstanding.
  EXPECT_EQ(outcome_text(host.prepare(envelope(kStartDynamic, "s"))),
            "transaction_conflict: transaction candidate op:prepare:0:1 is still outstanding at step 0; commit or abort it "
            "before preparing another input");
  // Aborting the genesis candidate leaves a driver without kernel; preparing again counts on.
  EXPECT_EQ(host.abort(token), "aborted");
  EXPECT_FALSE(host.runtime.driver.kernel);
  EXPECT_FALSE(host.runtime.restore_slot);
  EXPECT_EQ(host.runtime.view.lifecycle, effect::OperationLifecycle::Created);
  PrepareOutcome p2 = host.prepare(envelope(configure_json()));
  ASSERT_TRUE(p2.prepared());
  // The prepare count carries on to 2 after the abort, and the new record equals the aborted one,
  // so the earlier head digest commits it.
  EXPECT_EQ(p2.prepared()->prepare_token.text(), "op:prepare:0:2");
  EXPECT_EQ(*p2.prepared()->record, *p.prepared()->record);
  EXPECT_EQ(host.commit("op:prepare:0:2", head), "committed 0");
  EXPECT_TRUE(host.runtime.driver.kernel);
  // Abort after commit is refused without poisoning.
  EXPECT_EQ(host.abort("op:prepare:0:2"), "transaction_conflict: no candidate is outstanding for token op:prepare:0:2; a "
                                          "record that reached the journal is never abortable");
  EXPECT_FALSE(host.runtime.poison);

  // Committing the same token again poisons; everything answers that fault from then on.
  const std::string poisoned =
      "transaction_conflict: commit reports a durable append for token op:prepare:0:2, but no candidate is outstanding; "
      "a committed record is never re-committed and never aborted";
  // Re-committing a committed token poisons the runtime. From then on commit, abort and prepare
  // all return the same fault text.
  EXPECT_EQ(host.commit("op:prepare:0:2", head), poisoned);
  EXPECT_EQ(host.commit("other", "x"), poisoned);
  EXPECT_EQ(host.abort("other"), poisoned);
  EXPECT_EQ(outcome_text(host.prepare(envelope(kStartDynamic, "s"))), poisoned);
  // The argument checks still come first.
  EXPECT_EQ(host.commit("", "x"), "wire scalar rejected: prepare token must not be empty");
}

TEST(CommitAndAbort, WrongTokenOrHeadPoisonsAndDiscardsTheCandidate) {
  {
    Host host;
    PrepareOutcome p = host.prepare(envelope(configure_json()));
    const std::string head = p.prepared()->record->record_digest.text();
    const std::string fault = "transaction_conflict: the journal head after the append is sha256:x, but this candidate is " +
                              head + "; the append did not place this record, so the runtime must be rebuilt from the journal";
    // A head that does not match the candidate's digest poisons the runtime and discards the
    // candidate. A later commit with the right head gets the same fault, and the lifecycle stays
    // Created.
    EXPECT_EQ(host.commit("op:prepare:0:1", "sha256:x"), fault);
    EXPECT_FALSE(host.runtime.candidate);
    EXPECT_EQ(host.commit("op:prepare:0:1", head), fault);
    EXPECT_EQ(host.runtime.view.lifecycle, effect::OperationLifecycle::Created);
  }
  {
    Host host;
    PrepareOutcome p = host.prepare(envelope(configure_json()));
    // A token that differs from the outstanding one also poisons the runtime and discards the
    // candidate.
    EXPECT_EQ(host.commit("op:prepare:0:7", p.prepared()->record->record_digest.text()),
              "transaction_conflict: commit names token op:prepare:0:7, but the outstanding candidate is op:prepare:0:1; "
              "the runtime no longer describes what the journal holds");
    EXPECT_FALSE(host.runtime.candidate);
  }
}

TEST(CommitAndAbort, GenesisCommitCarriesAdviceOnlyWhenItsBoundsAreReached) {
  Host quiet;
  // Default tail bounds give a genesis commit no checkpoint advice.
  EXPECT_FALSE(quiet.run(envelope(configure_json())).checkpoint_advice_json);
  Host eager;
  // With tail bounds built from 1, 10, 100000 and 200000, the single genesis record already yields
  // advice through step 0. The advice JSON writes the step as a string.
  CanonicalCommit c = eager.run(envelope(configure_json(R"("call_provider")", tail_bounds_json(1, 10, 100000, 200000))));
  EXPECT_EQ(c.step_seq, 0u);
  ASSERT_TRUE(c.checkpoint_advice_json);
  EXPECT_NE(c.checkpoint_advice_json->find(R"("through_step_seq":"0","usage":{"bytes":")"), std::string::npos);
  ASSERT_TRUE(c.planned_step);
  // The genesis commit's planned step is the bare effects disposition.
  EXPECT_EQ(effect::write_planned_step_json(*c.planned_step), R"({"disposition":{"kind":"effects"}})");
}

TEST(CheckpointErrors, MapToFaultsWithTheirCodeName) {
  // Each checkpoint error kind maps to a fault code: Corrupted and Incompatible map to their own
  // codes, and Malformed maps to MalformedEnvelope. The message is prefixed with "kernel
  // checkpoint rejected" and the code name in parentheses.
  EXPECT_EQ(checkpoint::checkpoint_error_to_fault({checkpoint::CheckpointError::Kind::Corrupted, "m"}),
            (KernelFault{wire::FaultCode::CheckpointCorrupted, "kernel checkpoint rejected (checkpoint_corrupted): m"}));
  EXPECT_EQ(checkpoint::checkpoint_error_to_fault({checkpoint::CheckpointError::Kind::Incompatible, "x y"}),
            (KernelFault{wire::FaultCode::CheckpointIncompatible, "kernel checkpoint rejected (checkpoint_incompatible): x y"}));
  EXPECT_EQ(checkpoint::checkpoint_error_to_fault({checkpoint::CheckpointError::Kind::Malformed, "w"}),
            (KernelFault{wire::FaultCode::MalformedEnvelope, "kernel checkpoint rejected (malformed_envelope): w"}));
}

}  // namespace
}  // namespace tc::transaction::prepare_test
