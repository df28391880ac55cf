// The payloads of the persist_memory and query_memory effects: the record to store or the
// search to run, the memory binding the host acts under and the causation (the tool call
// or child request behind the effect). Readers over parsed JSON values, canonical value
// writers and compact text writers; a few small writers shared with other records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/config/binding_types.hpp"
#include "runtime/kernel/wire/config/codecs.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "types/memory_kind.hpp"
#include "util/variant_members.hpp"

namespace tc::effect {

struct ProviderToolCausation {
  wire::EffectId provider_effect_id;
  wire::CallId call_id;
  wire::TaskId task_id;
  friend bool operator==(const ProviderToolCausation&, const ProviderToolCausation&) = default;
};
struct ChildAttemptCausation {
  wire::TaskId task_id;
  wire::AttemptId attempt_id;
  std::uint32_t request_seq = 0;
  friend bool operator==(const ChildAttemptCausation&, const ChildAttemptCausation&) = default;
};
// Tag "kind": provider_tool, child_attempt.
struct SyscallCausation : std::variant<ProviderToolCausation, ChildAttemptCausation> {
  using variant::variant;
  TC_VARIANT_MEMBERS(SyscallCausation);
};

struct CanonicalMemoryWrite {
  std::string name;
  MemoryKind kind = MemoryKind::User;
  std::string content;
  std::string description;                 // empty: none; left out
  std::vector<std::string> evidence_refs;  // empty: none; left out
  std::uint64_t accepted_at_ms = 0;
  SyscallCausation causation;
  friend bool operator==(const CanonicalMemoryWrite&, const CanonicalMemoryWrite&) = default;
};

struct CanonicalMemoryQuery {
  std::string text;               // empty: none; left out
  std::vector<MemoryKind> kinds;  // empty: none; left out
  std::uint64_t accepted_at_ms = 0;
  SyscallCausation causation;
  friend bool operator==(const CanonicalMemoryQuery&, const CanonicalMemoryQuery&) = default;
};

struct PersistMemoryEffect {
  config::MemoryAccessBinding binding;
  CanonicalMemoryWrite memory;
  friend bool operator==(const PersistMemoryEffect&, const PersistMemoryEffect&) = default;
};
struct QueryMemoryEffect {
  config::MemoryAccessBinding binding;
  CanonicalMemoryQuery query;
  std::uint32_t requested_k = 0;
  friend bool operator==(const QueryMemoryEffect&, const QueryMemoryEffect&) = default;
};

// Readers over a parsed JSON value.
json::Read<PersistMemoryEffect> read_persist_memory_effect(const json::Json& value);
json::Read<QueryMemoryEffect> read_query_memory_effect(const json::Json& value);
json::Read<CanonicalMemoryWrite> read_canonical_memory_write(const json::Json& value);
json::Read<CanonicalMemoryQuery> read_canonical_memory_query(const json::Json& value);
json::Read<SyscallCausation> read_syscall_causation(const json::Json& value);

// Canonical value writers.
// Inserts "binding" with the binding object (write_memory_access_binding).
void write_memory_binding_field(json::Json& obj, const config::MemoryAccessBinding& binding);
// Inserts "causation" with the causation object, tag "kind" first.
void write_syscall_causation(json::Json& obj, const SyscallCausation& causation);
// Inserts `key` with null for an absent list, else the array of strings (possibly []).
void write_optional_string_list_field(json::Json& obj, std::string key,
                                      const std::optional<std::vector<std::string>>& list);

// Compact text writers: each appends one member to the object being written.
void write_memory_binding_json(json::CompactWriter& w, const config::MemoryAccessBinding& binding);
void write_memory_write_json(json::CompactWriter& w, const CanonicalMemoryWrite& memory);
void write_memory_query_json(json::CompactWriter& w, const CanonicalMemoryQuery& query);
void write_syscall_causation_json(json::CompactWriter& w, const SyscallCausation& causation);
void write_causation_input_id_field_json(json::CompactWriter& w, const wire::InputId& id);

}  // namespace tc::effect

namespace tc::json {

template <>
struct RecordSpec<effect::ProviderToolCausation> {
  static constexpr std::string_view name = "ProviderToolCausation";
  static constexpr auto fields = Fields{req("provider_effect_id", &effect::ProviderToolCausation::provider_effect_id),
                                        req("call_id", &effect::ProviderToolCausation::call_id),
                                        req("task_id", &effect::ProviderToolCausation::task_id)};
};
template <>
struct RecordSpec<effect::ChildAttemptCausation> {
  static constexpr std::string_view name = "ChildAttemptCausation";
  static constexpr auto fields = Fields{req("task_id", &effect::ChildAttemptCausation::task_id),
                                        req("attempt_id", &effect::ChildAttemptCausation::attempt_id),
                                        req("request_seq", &effect::ChildAttemptCausation::request_seq)};
};
template <>
struct UnionSpec<effect::SyscallCausation> {
  static constexpr std::string_view name = "SyscallCausation";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 2> names = {"provider_tool", "child_attempt"};
  static constexpr TagIndex index = TagIndex::Never;
};
template <>
struct RecordSpec<effect::CanonicalMemoryWrite> {
  using R = effect::CanonicalMemoryWrite;
  static constexpr std::string_view name = "CanonicalMemoryWrite";
  static constexpr auto fields =
      Fields{req("name", &R::name),
             req("kind", &R::kind),
             req("content", &R::content),
             def("description", &R::description),
             def("evidence_refs", &R::evidence_refs),
             config::fields::u64("accepted_at_ms", &R::accepted_at_ms),
             req("causation", &R::causation)};
};
template <>
struct RecordSpec<effect::CanonicalMemoryQuery> {
  using R = effect::CanonicalMemoryQuery;
  static constexpr std::string_view name = "CanonicalMemoryQuery";
  static constexpr auto fields = Fields{def("text", &R::text), def("kinds", &R::kinds),
                                        config::fields::u64("accepted_at_ms", &R::accepted_at_ms),
                                        req("causation", &R::causation)};
};
template <>
struct RecordSpec<effect::PersistMemoryEffect> {
  static constexpr std::string_view name = "PersistMemoryEffect";
  static constexpr auto fields =
      Fields{req("binding", &effect::PersistMemoryEffect::binding), req("memory", &effect::PersistMemoryEffect::memory)};
};
template <>
struct RecordSpec<effect::QueryMemoryEffect> {
  static constexpr std::string_view name = "QueryMemoryEffect";
  static constexpr auto fields = Fields{req("binding", &effect::QueryMemoryEffect::binding),
                                        req("query", &effect::QueryMemoryEffect::query),
                                        req("requested_k", &effect::QueryMemoryEffect::requested_k)};
};

}  // namespace tc::json
