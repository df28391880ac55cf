// Context selections: the context engine's decision about one entry of the context state
// (which entry, what the rendered context does with it, and why), and selection lists.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/formats/common.hpp"

namespace tc::context {

enum class ContextSelectionAction : std::uint8_t { Include, Excerpt, Collapse, PageOut, Omit };

struct ContextSelection {
  std::string entry_id;
  ContextSelectionAction action = ContextSelectionAction::Include;
  std::string reason;
  friend bool operator==(const ContextSelection&, const ContextSelection&) = default;
};

// The action named by `name` (exact, case-sensitive), or the unknown-variant refusal
// listing the five names.
json::Read<ContextSelectionAction> identify_context_selection_action(std::string_view name);
std::string_view context_selection_action_name(ContextSelectionAction a);

// One action from buffered content / from JSON text.
json::Read<ContextSelectionAction> read_context_selection_action(const json::Json& content);
json::Read<ContextSelectionAction> parse_context_selection_action(json::TextReader& r);

// A selection list from buffered content / from JSON text.
json::Read<std::vector<ContextSelection>> read_context_selections(const json::Json& content);
json::Read<std::vector<ContextSelection>> parse_context_selections(json::TextReader& r);

// The next element of an enclosing positional array read as a selection list; nullopt when
// that array has no further element. The first serves buffered content, the second text;
// both take the enclosing record's source.
json::Read<std::optional<std::vector<ContextSelection>>> next_context_selections_element(json::Source& s);
json::Read<std::optional<std::vector<ContextSelection>>> parse_next_context_selections_element(json::Source& s);

// The value form {"action","entry_id","reason"} (keys sorted, as every value tree holds them).
json::Json context_selection_to_json(const ContextSelection& s);

}  // namespace tc::context

template <>
struct tc::json::EnumSpec<tc::context::ContextSelectionAction> {
  static constexpr std::array<std::string_view, 5> names = {"include", "excerpt", "collapse", "page_out", "omit"};
};
template <>
struct tc::json::Codec<tc::context::ContextSelectionAction>
    : tc::context::ContextWordCodec<tc::context::ContextSelectionAction> {};

template <>
struct tc::json::RecordSpec<tc::context::ContextSelection> {
  using S = tc::context::ContextSelection;
  static constexpr std::string_view name = "ContextSelection";
  static constexpr auto fields =
      Fields{req("entry_id", &S::entry_id), req("action", &S::action), req("reason", &S::reason)};
};
template <>
struct tc::json::Codec<tc::context::ContextSelection>
    : tc::context::StrictRecordCodec<tc::context::ContextSelection> {};
