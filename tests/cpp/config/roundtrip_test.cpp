// Generated valid configurations: read -> resolve -> write, then the written form read
// again as a configuration and resolved gives the same resolved value and the same
// canonical bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "config/config_fixture.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/config/resolved.hpp"
#include "runtime/kernel/wire/input/normalized.hpp"
#include "runtime/kernel/wire/journal/canonical_input.hpp"

namespace tc::config::roundtrip_test {
namespace {

using json::Json;
using namespace testing;

// Seeded generator of valid configuration documents. Every draw comes from one engine, so a given
// seed always yields the same sequence of documents. Related fields are drawn together so that the
// cross-field rules hold: a lower bound never exceeds its upper bound, and counts stay inside
// their declared limits.
class Gen {
 public:
  // The same seed reproduces the same stream, so a failing document can be regenerated from the
  // seed and its loop index.
  explicit Gen(std::uint32_t seed) : rng_(seed) {}

  // Both ends are inclusive, as with std::uniform_int_distribution. A fresh distribution is made
  // on each call, and each call advances the shared engine.
  std::uint64_t range(std::uint64_t lo, std::uint64_t hi) { return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng_); }
  bool coin() { return range(0, 1) == 1; }
  Json u(std::uint64_t lo, std::uint64_t hi) { return Json::u64(range(lo, hi)); }
  // Carries the drawn value as a decimal string rather than a JSON number; it is used for fields
  // whose ranges reach UINT64_MAX.
  Json dec(std::uint64_t lo, std::uint64_t hi) { return Json(std::to_string(range(lo, hi))); }

  // The index comes before the random suffix, and indices here stay single digits. Names made in
  // one loop therefore differ at the digit and never collide; for example, "t0" with the suffix
  // "\"q\"" still differs from "t1".
  std::string name(std::string_view stem, std::size_t i) {
    // The empty suffix keeps plain names in the mix. The quote, backslash and tab entries need
    // escaping when written as JSON.
    static constexpr std::string_view kOddities[] = {"", "\"q\"", "\\", "\xC3\xA9", "\t", " ", "/", "\xE2\x80\xA8"};
    return std::string(stem) + std::to_string(i) + std::string(kOddities[range(0, std::size(kOddities) - 1)]);
  }

  // Sets `key` on `obj` in a random share of calls.
  template <class F>
  void maybe(Json& obj, std::string key, F make) {
    // `make` runs only when the coin lands true. Draws made inside it therefore happen only for
    // keys that end up present, so later values depend on which keys were chosen.
    if (coin()) obj.set(std::move(key), make());
  }

  // execution_policy, tool_catalog and host_effect_support are always set. Every other top-level
  // section is optional, and cross-references only name tools or skills that this same document
  // defines.
  Json document() {
    Json d = Json::object();
    // Drawn even when kernel_limits is left out, so the engine advances the same way either way.
    // It bounds the collection limits below, so none of them exceeds max_collection_entries.
    const std::uint32_t entries = static_cast<std::uint32_t>(range(20, 65536));
    if (coin()) {
      Json kl = Json::object();
      kl.set("max_collection_entries", Json::u64(entries));
      maybe(kl, "max_input_bytes", [&] { return u(1, 16777216); });
      maybe(kl, "max_json_depth", [&] { return u(1, 64); });
      Json cl = Json::object();
      for (const char* k : {"knowledge_entries", "initial_messages"}) maybe(cl, k, [&] { return u(0, entries); });
      // The lower bound of 12 stays within `entries`, whose minimum is 20.
      maybe(cl, "governance_rules", [&] { return u(12, entries); });
      kl.set("collection_limits", cl);
      d.set("kernel_limits", kl);
    }
    Json exec = Json::object();
    // Kept outside the section so that the prompt budget under context_policy can be sized against
    // it.
    const std::uint32_t ctx = static_cast<std::uint32_t>(range(1000, 400000));
    exec.set("max_context_tokens", Json::u64(ctx));
    maybe(exec, "max_turns", [&] { return u(1, 1000); });
    maybe(exec, "max_total_tokens", [&] { return dec(1, UINT64_MAX); });
    maybe(exec, "max_wall_ms", [&] { return dec(1, UINT64_MAX); });
    maybe(exec, "criteria_gate_enabled", [&] { return Json(coin()); });
    maybe(exec, "repeat_fuse", [&] {
      Json f = Json::object();
      // terminate_after is deny_after plus 1 to 100. For example, deny_after 5 gives
      // terminate_after between 6 and 105, so it is always strictly greater.
      std::uint64_t deny = range(1, 100);
      f.set("enabled", Json(coin()));
      f.set("deny_after", Json::u64(deny));
      f.set("terminate_after", Json::u64(deny + range(1, 100)));
      return f;
    });
    maybe(exec, "entropy_watch", [&] {
      Json w = Json::object();
      std::uint64_t th = range(0, 1000000);
      w.set("enabled", Json(coin()));
      w.set("threshold_ppm", Json::u64(th));
      // Hysteresis is drawn up to the threshold, so it never exceeds it; a threshold of 0 forces a
      // hysteresis of 0.
      w.set("hysteresis_ppm", Json::u64(range(0, th)));
      maybe(w, "notify_model", [&] { return Json(coin()); });
      return w;
    });
    d.set("execution_policy", exec);

    maybe(d, "governance_policy", [&] {
      Json g = Json::object();
      static constexpr const char* kActions[] = {"allow", "deny", "ask_user"};
      maybe(g, "default_action", [&] { return Json(kActions[range(0, 2)]); });
      Json rules = Json::array();
      // `n` is fixed when the loop starts. Zero iterations are allowed, so an empty rules array is
      // generated too.
      for (std::uint64_t i = 0, n = range(0, 3); i < n; ++i) {
        Json r = Json::object();
        r.set("tool_pattern", Json(name("p", i)));
        r.set("action", Json(kActions[range(0, 2)]));
        rules.push(r);
      }
      g.set("rules", rules);
      Json limits = Json::array();
      for (std::uint64_t i = 0, n = range(0, 3); i < n; ++i) {
        Json l = Json::object();
        l.set("tool", Json(name("t", i)));
        l.set("max_calls", u(0, 4294967295));
        l.set("window_ms", dec(1, UINT64_MAX));
        limits.push(l);
      }
      g.set("rate_limits", limits);
      Json cons = Json::array();
      for (std::uint64_t i = 0, n = range(0, 3); i < n; ++i) {
        Json c = Json::object();
        c.set("tool", Json(name("t", i)));
        c.set("param_path", Json(name("p", i)));
        // Picks one of three constraint kinds. An enum constraint gets a single value; a range
        // constraint gets a minimum, a maximum, or both.
        switch (range(0, 2)) {
          case 0: c.set("kind", Json("required")); break;
          case 1: c.set("kind", Json("enum")); c.set("values", Json(json::Array{Json(name("v", i))})); break;
          default: {
            c.set("kind", Json("range"));
            // Gives a lower bound between -1000000 and 1000000.
            std::int64_t lo = static_cast<std::int64_t>(range(0, 2000000)) - 1000000;
            if (coin()) c.set("min_micros", Json::i64(lo));
            // The maximum is forced when the minimum was skipped, so every range constraint has at
            // least one bound. The maximum is never below `lo`; for example, lo = -5 gives a
            // maximum between -5 and 4999995.
            if (coin() || !c.get("min_micros")) c.set("max_micros", Json::i64(lo + static_cast<std::int64_t>(range(0, 5000000))));
          }
        }
        cons.push(c);
      }
      g.set("constraints", cons);
      // These names are not taken from the tool catalog.
      maybe(g, "vetoed_tools", [&] { return Json(json::Array{Json(name("x", 0))}); });
      maybe(g, "hide_denied_tools", [&] { return Json(coin()); });
      return g;
    });
    maybe(d, "scheduler_policy", [&] {
      Json s = Json::object();
      for (const char* k : {"critical_path_weight", "age_weight", "budget_pressure_weight"}) maybe(s, k, [&] { return u(0, 1000000000); });
      return s;
    });
    maybe(d, "resource_quota", [&] {
      Json q = Json::object();
      // Drawn even when max_total_subagents is absent, so that max_concurrent_subagents never
      // exceeds it.
      std::uint64_t total = range(0, 50);
      maybe(q, "max_total_subagents", [&] { return Json::u64(total); });
      maybe(q, "max_concurrent_subagents", [&] { return u(0, total); });
      maybe(q, "max_spawn_depth", [&] { return u(1, 9); });
      maybe(q, "max_workflow_nodes", [&] { return u(0, 99); });
      maybe(q, "memory_writes_per_window", [&] {
        Json w = Json::object();
        w.set("max_events", u(0, 9));
        w.set("window_ms", dec(1, 1u << 30));
        return w;
      });
      return q;
    });
    maybe(d, "budget_grant", [&] {
      Json b = Json::object();
      // reservation_id is the only member that is always present in a budget grant.
      b.set("reservation_id", Json(name("r", 1)));
      maybe(b, "tokens", [&] { return dec(1, UINT64_MAX); });
      maybe(b, "subagents", [&] { return u(0, 9); });
      maybe(b, "rounds", [&] { return u(0, 9); });
      return b;
    });
    maybe(d, "signal_policy", [&] {
      Json s = Json::object();
      s.set("queue_max", u(1, 4294967295));
      maybe(s, "ttl_ms", [&] { return dec(1, UINT64_MAX); });
      maybe(s, "deadline_escalation", [&] { return Json(coin()); });
      return s;
    });
    maybe(d, "context_policy", [&] {
      Json c = Json::object();
      std::uint64_t snip = range(1000, 900000);
      // The five thresholds strictly increase: each adds 1 to 20000 to the one before. The largest
      // possible value is 900000 + 4 × 20000 = 980000, which stays within one million ppm.
      std::uint64_t v[5] = {snip, 0, 0, 0, 0};
      for (int i = 1; i < 5; ++i) v[i] = v[i - 1] + range(1, 20000);
      Json th = Json::object();
      const char* keys[] = {"snip", "micro", "collapse", "auto", "renewal"};
      for (int i = 0; i < 5; ++i) th.set(keys[i], Json::u64(v[i]));
      c.set("pressure_thresholds_ppm", th);
      // The target stays below the snip threshold; snip is at least 1000, so the bound is at least
      // 999.
      c.set("target_after_compress_ppm", u(0, snip - 1));
      maybe(c, "preserve_recent_turns", [&] { return u(1, 10); });
      std::uint64_t k = range(0, 1000000);
      c.set("knowledge_budget_ppm", Json::u64(k));
      // knowledge_budget_ppm and renewal_carryover_ppm together never exceed one million.
      c.set("renewal_carryover_ppm", u(0, 1000000 - k));
      maybe(c, "collapse_old_assistant_narration", [&] { return Json(coin()); });
      Json pb = Json::object();
      // Each of the three token reserves is at most a third of ctx, and the last is one less. For
      // example, ctx = 1000 allows at most 333 + 333 + 332 = 998 tokens, which is under the
      // window.
      pb.set("prompt_overhead_tokens", u(0, ctx / 3));
      pb.set("output_reserve_tokens", u(0, ctx / 3));
      pb.set("safety_margin_tokens", u(0, ctx / 3 - 1));
      c.set("prompt_budget", pb);
      return c;
    });
    maybe(d, "recovery_policy", [&] {
      Json r = Json::object();
      maybe(r, "provider_recovery_attempts", [&] { return u(0, 16); });
      maybe(r, "output_recovery_attempts", [&] { return u(0, 16); });
      Json tb = Json::object();
      // Both hard bounds are at least 1. Each soft bound is drawn up to its hard bound, and all
      // four are written as decimal strings.
      std::uint64_t hr = range(1, UINT64_MAX), hb = range(1, UINT64_MAX);
      tb.set("hard_records", Json(std::to_string(hr)));
      tb.set("soft_records", Json(std::to_string(range(0, hr))));
      tb.set("hard_bytes", Json(std::to_string(hb)));
      tb.set("soft_bytes", Json(std::to_string(range(0, hb))));
      r.set("tail_bounds", tb);
      return r;
    });
    maybe(d, "payload_policy", [&] {
      Json p = Json::object();
      std::uint64_t inl = range(1, 4294967295);
      p.set("inline_threshold_bytes", Json::u64(inl));
      // preview_bytes never exceeds inline_threshold_bytes.
      p.set("preview_bytes", u(1, inl));
      return p;
    });
    maybe(d, "memory_policy", [&] {
      Json m = Json::object();
      maybe(m, "retrieval_top_k", [&] { return u(1, 50); });
      maybe(m, "stale_warning_days", [&] { return u(0, 50); });
      maybe(m, "promotion_recall_threshold", [&] { return dec(1, UINT64_MAX); });
      return m;
    });

    Json tools = Json::array();
    // Catalog names are kept so that skills, contracts and feature_policy refer only to tools that
    // exist.
    std::vector<std::string> tool_names;
    for (std::uint64_t i = 0, n = range(0, 5); i < n; ++i) {
      Json t = Json::object();
      tool_names.push_back(name("tool", i));
      t.set("name", Json(tool_names.back()));
      // Covers both an empty description and a non-empty one.
      maybe(t, "description", [&] { return Json(coin() ? "" : "does things"); });
      maybe(t, "parameters", [&] {
        Json p = Json::object();
        p.set("type", Json("object"));
        // The parameter schema carries a fractional number and a negative integer, so f64 and i64
        // values go through the round trip.
        p.set("n", Json::f64(0.5));
        p.set("neg", Json::i64(-3));
        return p;
      });
      tools.push(t);
    }
    d.set("tool_catalog", tools);
    Json skills = Json::array();
    std::vector<std::string> skill_names;
    for (std::uint64_t i = 0, n = range(0, 3); i < n; ++i) {
      Json s = Json::object();
      skill_names.push_back(name("skill", i));
      s.set("name", Json(skill_names.back()));
      maybe(s, "description", [&] { return Json("d"); });
      maybe(s, "when_to_use", [&] { return Json("w"); });
      maybe(s, "effort", [&] { return u(1, 5); });
      maybe(s, "estimated_tokens", [&] { return u(0, 4294967295); });
      // allowed_tools is only generated when the catalog has tools, and it picks one of them at
      // random.
      if (!tool_names.empty()) maybe(s, "allowed_tools", [&] { return Json(json::Array{Json(tool_names[range(0, tool_names.size() - 1)])}); });
      maybe(s, "capability_grants", [&] {
        Json grants = Json::array();
        for (std::uint64_t g = 0, m = range(1, 3); g < m; ++g) {
          Json c = Json::object();
          c.set("id", Json(name("cap", g)));
          // The index runs from 0 to 6, so only the first seven entries of kCapabilityKindNames
          // are drawn.
          c.set("kind", Json(std::string(kCapabilityKindNames[range(0, 6)])));
          c.set("resource", Json(coin() ? "files/**" : "x"));
          // The actions are unsorted and repeat "read". The test therefore compares only resolved
          // and written forms with each other, never with this input text.
          c.set("actions", Json(json::Array{Json("write"), Json("read"), Json("read")}));
          c.set("constraints", Json::array());
          // The lease is absent, an empty object, or an object with expires_at_turn.
          switch (range(0, 2)) {
            case 0: break;
            case 1: c.set("lease", Json::object()); break;
            default: { Json l = Json::object(); l.set("expires_at_turn", u(0, 4294967295)); c.set("lease", l); }
          }
          c.set("delegatable", Json(coin()));
          c.set("issuer", Json("op"));
          grants.push(c);
        }
        return grants;
      });
      skills.push(s);
    }
    // Skills are always generated, which keeps the engine's draws consistent. When the catalog is
    // left out, its names are cleared so that no contract phase unlocks a skill the document
    // lacks.
    if (coin()) d.set("skill_catalog", skills);
    else skill_names.clear();
    if (coin()) {
      Json contracts = Json::array();
      for (std::uint64_t i = 0, n = range(1, 3); i < n; ++i) {
        Json c = Json::object();
        c.set("contract_id", Json(name("contract", i)));
        Json phases = Json::array();
        for (std::uint64_t p = 0, m = range(1, 3); p < m; ++p) {
          Json ph = Json::object();
          ph.set("phase_id", Json(name("phase", p)));
          // Unlocks the first tool when one exists and the coin allows. Otherwise it may unlock
          // the first skill, drawing a second coin only then. A phase can also unlock nothing.
          if (!tool_names.empty() && coin()) ph.set("unlocks", Json(json::Array{Json(tool_names[0])}));
          else if (!skill_names.empty() && coin()) ph.set("unlocks", Json(json::Array{Json(skill_names[0])}));
          phases.push(ph);
        }
        c.set("phases", phases);
        contracts.push(c);
      }
      d.set("verification_contracts", contracts);
    }
    // Records whether memory_access was added, so that memory_enabled is only generated alongside
    // a memory binding.
    bool memory = false;
    maybe(d, "memory_access", [&] {
      memory = true;
      Json m = Json::object();
      // The first four characters of name("mem", 0) are always "mem0", so the random suffix is
      // dropped even though it was still drawn.
      m.set("binding_id", Json(name("mem", 0).substr(0, 4)));
      Json caps = Json::object();
      maybe(caps, "read", [&] { return Json(coin()); });
      maybe(caps, "write", [&] { return Json(coin()); });
      m.set("capabilities", caps);
      return m;
    });
    maybe(d, "feature_policy", [&] {
      Json f = Json::object();
      if (memory) maybe(f, "memory_enabled", [&] { return Json(coin()); });
      maybe(f, "knowledge_enabled", [&] { return Json(coin()); });
      maybe(f, "plan_tool_enabled", [&] { return Json(coin()); });
      if (!tool_names.empty()) maybe(f, "stable_core_tool_ids", [&] { return Json(json::Array{Json(tool_names.back())}); });
      return f;
    });
    maybe(d, "artifact_set_binding", [&] {
      Json a = Json::object();
      // Both choices are "sha256:" followed by 64 repeated characters, either 'F' or '0'.
      a.set("artifact_set_digest", Json("sha256:" + std::string(64, coin() ? 'F' : '0')));
      maybe(a, "lineage_root_digest", [&] { return Json("sha256:" + std::string(64, 'c')); });
      return a;
    });
    // Every kind, in a random order: what a host declares beyond the needs is accepted.
    std::vector<std::string_view> kinds(kEffectKindNames.begin(), kEffectKindNames.end());
    std::shuffle(kinds.begin(), kinds.end(), rng_);
    Json supported = Json::array();
    for (std::string_view k : kinds) supported.push(Json(k));
    Json hes = Json::object();
    hes.set("supported", supported);
    d.set("host_effect_support", hes);
    return d;
  }

 private:
  // The one engine behind every draw, including the catalog-kind shuffle.
  std::mt19937 rng_;
};

// Four hundred documents from a fixed seed. Each is resolved, written in canonical form, then
// resolved again from what was written.
TEST(ConfigRoundTrip, GeneratedConfigurationsResolveWriteAndReadBackStable) {
  Gen gen(20261212);
  for (int i = 0; i < 400; ++i) {
    const std::string text = json::to_compact_json(gen.document());
    auto first = resolve_text(text);
    // Every generated document must resolve; on failure the input text and the error are printed.
    ASSERT_TRUE(first.ok()) << text << "\n" << first.error().message;
    const std::string bytes = canonical_config(*first);
    // The written form is itself a valid configuration document.
    auto second = resolve_text(bytes);
    ASSERT_TRUE(second.ok()) << bytes << "\n" << second.error().message;
    // The second resolution must equal the first. Writing the second result must reproduce the
    // same bytes, so the canonical form is a fixed point.
    EXPECT_EQ(*second, *first) << text;
    EXPECT_EQ(canonical_config(*second), bytes) << text;
    // The members the two forms share read back equal from the written value.
    Json written = json::parse_value_text(bytes).value();
    // Dereferences without a check, so it relies on the written form carrying each of these
    // sections even when the generated input omitted skill_catalog or verification_contracts.
    EXPECT_EQ(read_skill_metadata_value(*written.get("skill_catalog")).value(), first->skill_catalog);
    EXPECT_EQ(read_tool_schema_value(*written.get("tool_catalog")).value(), first->tool_catalog);
    EXPECT_EQ(read_verification_contract_value(*written.get("verification_contracts")).value(),
              first->verification_contracts);
    EXPECT_EQ(read_host_effect_support_value(*written.get("host_effect_support")).value(), first->host_effect_support);
  }
}

// The resolved readers bring every generated configuration back from its written form:
// as buffered content (a record's canonical input), as a parsed value (checkpoint state),
// and inside a whole normalized input decoded from its canonical bytes.
TEST(ConfigRoundTrip, GeneratedConfigurationsReadBackInBothForms) {
  // Uses a different seed from the first test, so other documents are covered.
  Gen gen(61212026);
  for (int i = 0; i < 300; ++i) {
    const std::string text = json::to_compact_json(gen.document());
    auto resolved = resolve_text(text);
    ASSERT_TRUE(resolved.ok()) << text << "\n" << resolved.error().message;
    const std::string bytes = canonical_config(*resolved);
    // Parsed as content, the form a record's canonical input takes, and read with the record
    // reader.
    auto record = read_resolved_operation_config(json::parse_content_text(bytes).value());
    ASSERT_TRUE(record.ok()) << bytes << "\n" << record.error().to_string();
    EXPECT_EQ(*record, *resolved) << text;
    // Parsed as a plain value, the form checkpoint state takes, and read with the value reader.
    auto state = read_resolved_operation_config_value(json::parse_value_text(bytes).value());
    ASSERT_TRUE(state.ok()) << bytes << "\n" << state.error().to_string();
    EXPECT_EQ(*state, *resolved) << text;

    // Wraps the resolved configuration as the payload of a normalized input with fixed identifiers
    // and the number 9.
    input::NormalizedInput input{*wire::OperationId::parse("op"), *wire::InputId::parse("in"), 9,
                          input::NormalizedPayload{ResolvedConfiguration{*resolved}}};
    // Writes the input, canonicalises the text and decodes it again. The whole input,
    // configuration included, must come back equal.
    auto decoded = wire::decode_canonical_input(wire::canonical_json_text(input::write_normalized_input(input)).value());
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(*decoded, input);
  }
}

}  // namespace
}  // namespace tc::config::roundtrip_test
