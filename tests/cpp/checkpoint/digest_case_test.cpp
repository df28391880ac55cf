// A checkpoint has one spelling: the content digests it carries are read in lower-case hex
// only (the kernel writes them so), while a host's own text still takes either case. Each
// content-digest member a checkpoint carries, upper-cased, is refused by restore, rebase and
// the offline verifier, and leaves the handle as it was; and no single-bit flip of a real
// checkpoint restores.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "runtime/kernel/wire/checkpoint/rebase.hpp"
#include "runtime/kernel/wire/checkpoint/restore.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "verifiable/checkpoint_checks.hpp"
#include "verifiable/journal_fixture.hpp"

namespace tc::checkpoint::digest_case_test {
namespace {

using transaction::testing::fault_text;
using verifiable::testing::provider_turn;
using verifiable::testing::RecordedJournal;
using verifiable::testing::succeeded;

// Three digests a host hands in upper case in its configuration.
const std::string kArtifactSet = "sha256:" + std::string(64, 'A');
const std::string kPromotion = "sha256:" + std::string(32, 'b') + std::string(32, 'C');
const std::string kLineage = "sha256:" + std::string(63, '0') + "F";

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A run that reaches every content digest a checkpoint carries: an artifact set binding,
// initial messages (a frozen prefix, so a cache prefix), knowledge, a tool turn, a
// compaction and a signal, ending with a provider call pending (its context candidate).
RecordedJournal context_run() {
  RecordedJournal j(
      "op", R"("tool_catalog":[{"name":"search","description":"find","parameters":{}}],)"
            R"("feature_policy":{"knowledge_enabled":true,"stable_core_tool_ids":["search"]},)"
            R"("artifact_set_binding":{"artifact_set_digest":")" + kArtifactSet + R"(","promotion_decision_digest":")" +
                kPromotion + R"(","lineage_root_digest":")" + kLineage + R"("})");
  j.run(R"({"kind":"start_operation","entry":{"kind":"agent","task":{"goal":"find it"}},"initial_context":{)"
        R"("messages":[{"role":"user","content":"what is it?"},{"role":"assistant","content":"let me look"}],)"
        R"("knowledge":[{"key":"style","content":"Answer in one line.","pinned":true}]}})");
  j.answer("call_provider", provider_turn("looking", R"([{"call_id":"c1","name":"search","arguments":{"q":"x"}}])"));
  j.answer("execute_tools", succeeded(R"({"kind":"tools","results":[{"kind":"inline","call_id":"c1","result":)"
                                      R"({"output":"found it","disposition":"recoverable"}}]})"));
  j.run(R"({"kind":"host_control","command":{"kind":"force_compact"}})");
  j.run(R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal","delivery_id":"d0","attempt":1,)"
        R"("signal":{"signal_id":"s0","source":"cron","urgency":"normal","payload":{"note":"ping"}}}})");
  j.answer("call_provider", provider_turn("again", R"([{"call_id":"c2","name":"search","arguments":{"q":"y"}}])"));
  j.answer("execute_tools", succeeded(R"({"kind":"tools","results":[{"kind":"inline","call_id":"c2","result":)"
                                      R"({"output":"more","disposition":"recoverable"}}]})"));
  return j;
}

// Every member of a checkpoint read as a content digest (wire::ContentDigest), by its path:
// member names, "[]" for an array's elements. (The context state's system[] entries are
// read as its other entries are; nothing fills them in this version.)
const std::set<std::string>& content_digest_members() {
  static const std::set<std::string> members = {
      "logical_state.transition.resolved_config.artifact_set_binding.artifact_set_digest",
      "logical_state.transition.resolved_config.artifact_set_binding.lineage_root_digest",
      "logical_state.transition.resolved_config.artifact_set_binding.promotion_decision_digest",
      "logical_state.syscall.live_config.artifact_set_binding.artifact_set_digest",
      "logical_state.syscall.live_config.artifact_set_binding.lineage_root_digest",
      "logical_state.syscall.live_config.artifact_set_binding.promotion_decision_digest",
      "logical_state.transition.pending_effects[].effect.context_candidate.cache_prefix.digest",
      "logical_state.transition.pending_effects[].effect.context_candidate.policy_digest",
      "logical_state.transition.pending_effects[].effect.context_candidate.rendered_snapshot",
      "logical_state.transition.pending_effects[].effect.context_candidate.runtime_inputs",
      "logical_state.transition.pending_effects[].effect.context_candidate.state.digest",
      "logical_state.transition.pending_effects[].effect.context_candidate.state.history[].content_digest",
      "logical_state.transition.pending_effects[].effect.context_candidate.state.knowledge[].content_digest",
      "logical_state.transition.pending_effects[].effect.context_candidate.state.signals[]",
      "logical_state.transition.pending_effects[].effect.context_candidate.state.state[].content_digest",
      "logical_state.transition.pending_effects[].effect.context_candidate.state.task_state",
  };
  return members;
}

bool is_digest_text(const std::string& s) {
  return s.size() == 71 && s.starts_with("sha256:") &&
         std::all_of(s.begin() + 7, s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Every string of the document that is a digest's text, with its member's path.
void digest_sites(json::Json& value, const std::string& path, std::vector<std::pair<std::string, json::Json*>>& out) {
  if (value.is_object()) {
    for (json::Member& m : value.as_object()) digest_sites(m.value, path.empty() ? m.key : path + "." + m.key, out);
  } else if (value.is_array()) {
    for (json::Json& element : value.as_array()) digest_sites(element, path + "[]", out);
  } else if (value.is_string() && is_digest_text(value.as_string())) {
    out.emplace_back(path, &value);
  }
}

// The digest with its first hex letter upper-cased (its first digit made a letter first
// when it has none: "0" -> "a" is another digest, "a" -> "A" the same one in upper case).
std::string upper_cased(std::string digest) {
  auto letter = std::find_if(digest.begin() + 7, digest.end(), [](char c) { return c >= 'a' && c <= 'f'; });
  if (letter == digest.end()) return {};
  *letter = static_cast<char>(*letter - 'a' + 'A');
  return digest;
}

std::string restore_text(transaction::CanonicalRuntime& runtime, std::string_view bytes) {
  auto cost = restore_operation(runtime, bytes, {});
  return cost ? "restored" : fault_text(cost.error());
}

TEST(CheckpointDigestCase, EveryContentDigestMemberIsReadInLowerCaseOnly) {
  RecordedJournal j = context_run();
  const std::string bytes = j.checkpoint();
  // The host's upper-case configuration was taken, and the checkpoint writes it lower-cased.
  EXPECT_NE(bytes.find(lower(kArtifactSet)), std::string::npos);
  EXPECT_EQ(bytes.find(kArtifactSet), std::string::npos);

  // A handle restored from the checkpoint, which every refused restore must leave as it is.
  transaction::CanonicalRuntime handle;
  ASSERT_EQ(restore_text(handle, bytes), "restored");
  const std::string handle_bytes = checkpoint_candidate(handle).value().checkpoint_bytes;
  ASSERT_EQ(handle_bytes, bytes);

  json::Json doc = json::parse_value_text(bytes).value();
  std::vector<std::pair<std::string, json::Json*>> sites;
  digest_sites(doc, "", sites);
  std::map<std::string, int> tried;
  for (const auto& [path, value] : sites) {
    if (tried[path] >= 2) continue;
    const std::string original = value->as_string();
    const std::string upper = upper_cased(original);
    if (upper.empty()) continue;
    ++tried[path];
    *value = json::Json(upper);
    const std::string altered = wire::canonical_json_text(doc).value();
    *value = json::Json(original);
    SCOPED_TRACE(path);
    ASSERT_EQ(altered.size(), bytes.size());

    const std::string refused = restore_text(handle, altered);
    EXPECT_EQ(checkpoint_candidate(handle).value().checkpoint_bytes, handle_bytes);
    if (!content_digest_members().contains(path)) {
      // Any other digest is kept as written and bound by the checkpoint's own digests (and a
      // content digest missing from the table would show here).
      EXPECT_NE(refused, "restored");
      EXPECT_EQ(refused.find("invalid content digest"), std::string::npos) << refused;
      continue;
    }
    const std::string fault = "malformed_envelope: kernel checkpoint rejected (malformed_envelope): checkpoint does not "
                              "decode: invalid content digest: " + upper +
                              " (a checkpoint's content digests are lower-case hex)";
    EXPECT_EQ(refused, fault);
    auto rebased = checkpoint_rebase(j.runtime, altered);
    EXPECT_EQ(rebased ? "rebased" : fault_text(rebased.error()), fault);
    const verifiable::CheckpointCheck check = verifiable::check_checkpoint(altered, false, {});
    EXPECT_FALSE(check.decoded);
    ASSERT_EQ(check.outcomes.size(), 1u);
    EXPECT_NE(check.outcomes[0].detail.find("invalid content digest: " + upper), std::string::npos)
        << check.outcomes[0].detail;
  }
  // The run reaches every content-digest member of the table.
  for (const std::string& member : content_digest_members()) EXPECT_GT(tried[member], 0) << "never reached: " << member;
}

// A seeded run of single-bit flips over a real checkpoint: each flipped checkpoint is refused.
TEST(CheckpointDigestCase, NoSingleBitFlipOfACheckpointRestores) {
  const RecordedJournal j = context_run();
  const std::string bytes = j.checkpoint();
  std::mt19937_64 rng(20261214);
  std::map<std::string, int> by_code;
  std::string accepted;
  constexpr int kFlips = 4000;
  for (int i = 0; i < kFlips; ++i) {
    const std::size_t at = static_cast<std::size_t>(rng() % bytes.size());
    const int bit = static_cast<int>(rng() % 8);
    std::string flipped = bytes;
    flipped[at] = static_cast<char>(static_cast<unsigned char>(flipped[at]) ^ (1u << bit));
    transaction::CanonicalRuntime runtime;
    auto cost = restore_operation(runtime, std::string_view(flipped), {});
    if (cost) {
      accepted += "\n  byte " + std::to_string(at) + " bit " + std::to_string(bit) + ": ..." +
                  bytes.substr(at > 40 ? at - 40 : 0, 60) + "...";
      continue;
    }
    ++by_code[std::string(wire::fault_code_name(cost.error().code))];
  }
  EXPECT_TRUE(accepted.empty()) << "flipped checkpoints restored:" << accepted;
  // The flips land all over the document: undecodable text and failed claims alike.
  EXPECT_GT(by_code["malformed_envelope"], 0);
  EXPECT_GT(by_code["checkpoint_corrupted"], 0);
}

}  // namespace
}  // namespace tc::checkpoint::digest_case_test
