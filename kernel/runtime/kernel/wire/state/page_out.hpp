// A compaction's page-out in the scheduler member of the logical state: the history it
// archived (in the stored message form), its tier, summary, turn and compaction action, and
// the request the scheduler held back while a page-out is in flight. A provider call held
// back is rendered again when it resumes, so only its kind is kept; a terminal keeps its
// loop result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "context/formats/measurement.hpp"
#include "json/record.hpp"
#include "json/member_readers.hpp"
#include "runtime/kernel/wire/state/stored_message.hpp"
#include "scheduler/graph/loop_result.hpp"
#include "util/variant_members.hpp"

namespace tc::state {

// One archived message: role, body and tool calls (no partition, no token count).
struct ArchivedMessageState {
  std::string role;
  StoredMessageBody body;
  std::vector<LogicalToolCall> tool_calls;  // always written
  friend bool operator==(const ArchivedMessageState&, const ArchivedMessageState&) = default;
};

struct PageOutState {
  std::vector<ArchivedMessageState> messages;  // always written
  std::string tier;                            // "semantic" or "durable"
  std::optional<std::string> summary;          // written as null when absent
  std::uint32_t turn = 0;
  context::CompactionAction action = context::CompactionAction::None;
  friend bool operator==(const PageOutState&, const PageOutState&) = default;
};

struct HeldProviderCallState {
  friend bool operator==(const HeldProviderCallState&, const HeldProviderCallState&) = default;
};
struct HeldTerminalState {
  sched::LoopResult result;
  friend bool operator==(const HeldTerminalState&, const HeldTerminalState&) = default;
};
struct HeldAwaitingResumeState {
  friend bool operator==(const HeldAwaitingResumeState&, const HeldAwaitingResumeState&) = default;
};

// Tag "kind": call_provider, terminal, awaiting_resume.
struct HeldRequestState : std::variant<HeldProviderCallState, HeldTerminalState, HeldAwaitingResumeState> {
  using variant::variant;
  TC_VARIANT_MEMBERS(HeldRequestState);
};

}  // namespace tc::state

namespace tc::json {

template <>
struct RecordSpec<tc::state::ArchivedMessageState> {
  using R = tc::state::ArchivedMessageState;
  static constexpr std::string_view name = "ArchivedMessageState";
  static constexpr auto fields =
      Fields{req("role", &R::role), req("body", &R::body).read_with(&tc::json::as_content<tc::state::StoredMessageBody>),
             def("tool_calls", &R::tool_calls).always()};
};
template <>
struct RecordSpec<tc::state::PageOutState> {
  using R = tc::state::PageOutState;
  static constexpr std::string_view name = "PageOutState";
  static constexpr auto fields =
      Fields{def("messages", &R::messages).always(), req("tier", &R::tier), opt("summary", &R::summary).always(),
             req("turn", &R::turn), req("action", &R::action)};
};
template <>
struct RecordSpec<tc::state::HeldProviderCallState> {
  static constexpr std::string_view name = "HeldProviderCallState";
  static constexpr auto fields = Fields{};
};
template <>
struct RecordSpec<tc::state::HeldTerminalState> {
  using R = tc::state::HeldTerminalState;
  static constexpr std::string_view name = "HeldTerminalState";
  static constexpr auto fields = Fields{req("result", &R::result)};
};
template <>
struct RecordSpec<tc::state::HeldAwaitingResumeState> {
  static constexpr std::string_view name = "HeldAwaitingResumeState";
  static constexpr auto fields = Fields{};
};
template <>
struct UnionSpec<tc::state::HeldRequestState> {
  static constexpr std::string_view name = "HeldRequestState";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 3> names = {"call_provider", "terminal", "awaiting_resume"};
  static constexpr TagIndex index = TagIndex::Never;
};

}  // namespace tc::json
