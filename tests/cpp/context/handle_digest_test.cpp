// The digest of the runtime inputs resumed from kept hash states equals the digest of the
// whole value written out, after every kind of change to the handle table, and a state kept
// for a chunk is never reused once that chunk (or one before it) changed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "context/handle_digest.hpp"
#include "context/resumable_digest.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace tc::context::handle_digest_test {
namespace {

PayloadHandle mixed_handle(std::uint32_t id) {
  PayloadResidency residency = ResidentPayload{};
  if (id % 3 == 1) residency = ExternalPayload{"store/" + std::to_string(id), "sha256:x", id * 10ull};
  if (id % 5 == 2) residency = PagedOutPayload{"page/" + std::to_string(id), "sha256:y", std::nullopt};
  std::optional<std::string> source;
  if (id % 7 != 0) source = "call-" + std::to_string(id);
  return PayloadHandle{id, static_cast<PayloadHandleKind>(id % 4), residency, {id + 1, source}};
}

json::Json rest_value() {
  json::Json rest = json::Json::array();
  rest.push(json::Json::array());
  rest.push(json::Json::u64(3));
  rest.push(json::Json(true));
  return rest;
}

std::string whole_value_digest(const PayloadHandleTable& table, const json::Json& rest) {
  json::Json handles = json::Json::array();
  for (const PayloadHandle& h : table) handles.push(payload_handle_value(h));
  json::Json first = json::Json::object();
  first.set("handles", std::move(handles));
  json::Json all = json::Json::array();
  all.push(std::move(first));
  for (const json::Json& v : rest.as_array()) all.push(v);
  return wire::digest_canonical_value(all).value();
}

void push_until(PayloadHandleTable& t, std::size_t n) {
  while (t.size() < n) t.push_back(mixed_handle(static_cast<std::uint32_t>(t.size() + 1000)));
}

// A table of n handles with a cache that has digested it once.
struct Digested {
  explicit Digested(std::size_t n) {
    push_until(table, n);
    EXPECT_TRUE(cache.digest(table, rest));
  }
  PayloadHandleTable table;
  HandleListDigest cache;
  json::Json rest = rest_value();
};

TEST(HandleListDigest, EqualsTheWholeValueThroughEveryChange) {
  PayloadHandleTable table;
  HandleListDigest cache;
  const json::Json rest = rest_value();
  PayloadHandleTable saved;
  const struct {
    std::string step;
    std::function<void(PayloadHandleTable&)> change;
  } steps[] = {
      {"empty", [](auto&) {}},
      {"one handle", [](auto& t) { t.push_back(mixed_handle(0)); }},
      {"two full chunks and some", [](auto& t) { push_until(t, 150); }},
      {"unchanged", [](auto&) {}},
      {"residency in the first chunk", [](auto& t) { t.set_residency(5, PagedOutPayload{"p", "d", std::nullopt}); }},
      {"tokens in the second chunk", [](auto& t) { t.set_tokens(100, 12345); }},
      {"residency of the newest", [](auto& t) { t.set_residency(t.size() - 1, CollapsedPayload{}); }},
      {"same residency again", [](auto& t) { t.set_residency(7, t[7].residency); }},
      {"replace in the first chunk", [](auto& t) { t.replace(1, mixed_handle(77777)); }},
      {"erase from the second chunk", [](auto& t) { t.erase_if([](const PayloadHandle& h) { return h.id == 1080; }); }},
      {"fill to a chunk boundary", [](auto& t) { push_until(t, 192); }},
      {"one past the boundary", [](auto& t) { push_until(t, 193); }},
      {"saved, then a change in the first chunk", [&](auto& t) { saved = t; t.set_tokens(0, 1); }},
      {"the saved copy put back", [&](auto& t) { t = saved; }},
      {"erase all but ten", [](auto& t) { t.erase_if([&](const PayloadHandle& h) { return t.position_of_id(h.id) >= 10u; }); }},
      {"erase everything", [](auto& t) { t.erase_if([](const PayloadHandle&) { return true; }); }},
  };
  for (const auto& s : steps) {
    s.change(table);
    EXPECT_EQ(cache.digest(table, rest), whole_value_digest(table, rest)) << s.step;
    HandleListDigest fresh;
    EXPECT_EQ(fresh.digest(table, rest), whole_value_digest(table, rest)) << s.step;
  }
}

TEST(HandleListDigest, KeepsOneStatePerFullChunkAndCopiesStartEmpty) {
  Digested d(150);
  auto& [table, cache, rest] = d;
  EXPECT_EQ(cache.kept_states(), 2u);
  table.set_residency(3, CollapsedPayload{});
  ASSERT_TRUE(cache.digest(table, rest));
  EXPECT_EQ(cache.kept_states(), 2u);
  HandleListDigest copy = cache;
  EXPECT_EQ(copy.kept_states(), 0u);
  EXPECT_EQ(copy.digest(table, rest), cache.digest(table, rest));
  EXPECT_EQ(cache.digest(table, json::Json::array()), whole_value_digest(table, json::Json::array()));
}

// A value without canonical form is no digest: the caller writes the whole value for the refusal.
TEST(HandleListDigest, NoDigestForAValueWithoutCanonicalForm) {
  Digested d(70);
  auto& [table, cache, rest] = d;
  table.set_residency(66, ExternalPayload{"r", "d", 1ull << 60});
  EXPECT_EQ(cache.digest(table, rest), std::nullopt);
  json::Json bad_rest = json::Json::array();
  bad_rest.push(json::Json::u64(1ull << 60));
  table.set_residency(66, ResidentPayload{});
  EXPECT_EQ(cache.digest(table, bad_rest), std::nullopt);
  EXPECT_EQ(cache.digest(table, rest), whole_value_digest(table, rest));
}

// A text hashed from the kept state nearest before where it differs from the previous one
// gives the digest of the whole text, whatever the previous text was. The texts cross,
// meet and stop short of the 4 KiB steps the states are kept at.
TEST(ResumableDigest, EqualsTheDigestOfTheWholeText) {
  std::string base;
  for (int i = 0; base.size() < 20000; ++i) base += "entry " + std::to_string(i) + ";";
  const auto changed_at = [&](std::size_t at) {
    std::string t = base;
    t[at] = '#';
    return t;
  };
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"first", base},
      {"same again", base},
      {"appended", base + "tail"},
      {"cut to a step", base.substr(0, 8192)},
      {"one byte past a step", base.substr(0, 8193)},
      {"changed in the last step", changed_at(8192)},
      {"changed in the first byte", changed_at(0)},
      {"changed just before a step", changed_at(4095)},
      {"changed at a step", changed_at(4096)},
      {"whole again", base},
      {"empty", ""},
      {"shorter than a step", base.substr(0, 100)},
      {"whole once more", base},
  };
  ResumableDigest kept;
  for (const auto& [name, text] : texts) EXPECT_EQ(kept.digest(text), wire::format_sha256_tag(text)) << name;
}

}  // namespace
}  // namespace tc::context::handle_digest_test
