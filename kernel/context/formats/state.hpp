// The context state (the inventory of the model's context at one step) and the entry
// references it lists, with their readers over buffered content and JSON text and the
// compact writer of an entry list.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "context/formats/common.hpp"
#include "context/formats/digest.hpp"
#include "util/special_members.hpp"

namespace tc::context {

// The part of the context an entry comes from. Nothing ties it to the list that holds it.
enum class ContextEntrySource : std::uint8_t { System, Knowledge, History, State, Signal };

struct ContextEntryRef {
  std::string entry_id;
  ContentDigest content_digest;
  ContextEntrySource source = ContextEntrySource::System;
  std::uint32_t ordinal = 0;
  friend bool operator==(const ContextEntryRef&, const ContextEntryRef&) = default;
};

struct ContextState {
  std::string schema;
  std::uint64_t generation = 0;
  std::vector<ContextEntryRef> system;
  std::vector<ContextEntryRef> knowledge;
  std::vector<ContextEntryRef> history;
  std::vector<ContextEntryRef> state;
  ContentDigest task_state;
  std::vector<ContentDigest> signals;
  ContentDigest digest;
  TC_COPY_RECORD_MEMBERS(ContextState);
};

json::Read<ContextState> read_context_state(const json::Json& content);
json::Read<ContextState> parse_context_state(json::TextReader& r);
json::Read<std::vector<ContextEntryRef>> read_context_entry_refs(const json::Json& content);
json::Read<std::vector<ContextEntryRef>> parse_context_entry_refs(json::TextReader& r);

// Appends the member `name` holding the entry list as a compact array of entry objects.
void write_context_entries_json(json::CompactWriter& w, std::string_view name, const std::vector<ContextEntryRef>& entries);

// The compact text of a whole state (members in declaration order).
void write_context_state_json(json::CompactWriter& w, const ContextState& state);
// The value form of a state (all nine members; integers as JSON integers).
json::Json context_state_to_json(const ContextState& state);

std::string_view context_entry_source_name(ContextEntrySource s);

}  // namespace tc::context

namespace tc::json {

template <>
struct EnumSpec<tc::context::ContextEntrySource> {
  static constexpr std::array<std::string_view, 5> names = {"system", "knowledge", "history", "state", "signal"};
};
template <>
struct Codec<tc::context::ContextEntrySource> : tc::context::ContextWordCodec<tc::context::ContextEntrySource> {};

template <>
struct RecordSpec<tc::context::ContextEntryRef> {
  using E = tc::context::ContextEntryRef;
  static constexpr std::string_view name = "ContextEntryRef";
  static constexpr auto fields = Fields{req("entry_id", &E::entry_id), req("content_digest", &E::content_digest),
                                        req("source", &E::source), req("ordinal", &E::ordinal)};
};
template <>
struct Codec<tc::context::ContextEntryRef> : tc::context::StrictRecordCodec<tc::context::ContextEntryRef> {};

template <>
struct RecordSpec<tc::context::ContextState> {
  using S = tc::context::ContextState;
  static constexpr std::string_view name = "ContextState";
  static constexpr auto fields =
      Fields{req("schema", &S::schema),       req("generation", &S::generation), req("system", &S::system),
             req("knowledge", &S::knowledge), req("history", &S::history),       req("state", &S::state),
             req("task_state", &S::task_state), req("signals", &S::signals),     req("digest", &S::digest)};
};
template <>
struct Codec<tc::context::ContextState> : tc::context::StrictRecordCodec<tc::context::ContextState> {};

}  // namespace tc::json
