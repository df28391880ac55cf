#include "runtime/kernel/wire/state/logical_state.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "json/record_impl.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"

namespace tc::state {

json::Json write_logical_kernel_state(const LogicalKernelState& state) { return json::to_value(state); }

Result<std::string, std::string> encode_logical_state(const LogicalKernelState& state) {
  auto text = wire::canonical_json_text(write_logical_kernel_state(state));
  if (!text) return Err{std::move(text).error().message};
  return std::move(text).value();
}

namespace {

// A list written one entry at a time: each entry's value is built, written and freed before
// the next, so a list of a hundred thousand entries never stands as one tree.
template <class T>
bool write_each(const std::vector<T>& list, std::uint64_t depth, std::string& out) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    if (!wire::write_canonical_json(json::to_value(list[i]), depth + 1, out)) return false;
  }
  out.push_back(']');
  return true;
}

// Writes the object `value` at `depth` with its members in key order. `write_member(key,
// member, depth)` writes a member's value itself (true, or false when it has no canonical
// form), or returns none to have it written from the tree.
template <class WriteMember>
bool write_object(const json::Json& value, std::uint64_t depth, std::string& out, WriteMember&& write_member) {
  const json::Object& members = value.as_object();
  std::vector<const json::Member*> order;
  order.reserve(members.size());
  for (const json::Member& m : members) order.push_back(&m);
  std::sort(order.begin(), order.end(),
            [](const json::Member* a, const json::Member* b) { return std::string_view(a->key) < std::string_view(b->key); });
  out.push_back('{');
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i) out.push_back(',');
    wire::write_canonical_json_string(order[i]->key, out);
    out.push_back(':');
    const std::optional<bool> own = write_member(std::string_view(order[i]->key), order[i]->value, depth + 1);
    if (!(own ? *own : wire::write_canonical_json(order[i]->value, depth + 1, out).ok())) return false;
  }
  out.push_back('}');
  return true;
}

}  // namespace

bool write_logical_state_text(LogicalKernelState& state, std::uint64_t depth, std::string& out,
                              const EntryListWriter& lists) {
  if (depth + 3 > wire::kCanonicalMaxDepth) return false;
  // The tree is built without the transition's three per-input lists, which are written
  // entry by entry in their places.
  TransitionState& t = state.transition;
  std::vector<ResolvedEffectState> resolved = std::exchange(t.resolved_effects, {});
  std::vector<LaunchTokenState> tokens = std::exchange(t.launch_tokens, {});
  std::vector<AcceptedInputState> accepted = std::exchange(t.accepted_inputs, {});
  const json::Json value = write_logical_kernel_state(state);
  t.resolved_effects = std::move(resolved);
  t.launch_tokens = std::move(tokens);
  t.accepted_inputs = std::move(accepted);
  const auto each_list = [&](std::string_view key, const json::Json&, std::uint64_t at) -> std::optional<bool> {
    if (lists && (key == "resolved_effects" || key == "launch_tokens" || key == "accepted_inputs")) {
      lists(key, out);
      return true;
    }
    if (key == "resolved_effects") return write_each(t.resolved_effects, at, out);
    if (key == "launch_tokens") return write_each(t.launch_tokens, at, out);
    if (key == "accepted_inputs") return write_each(t.accepted_inputs, at, out);
    return std::nullopt;
  };
  return write_object(value, depth, out, [&](std::string_view key, const json::Json& member, std::uint64_t at) {
    return key == "transition" ? std::optional<bool>(write_object(member, at, out, each_list)) : std::nullopt;
  });
}

json::Read<LogicalKernelState> read_logical_kernel_state(const json::Json& value) {
  return json::read_value<LogicalKernelState>(value);
}

json::Json write_canonical_inputs(const std::vector<CanonicalInput>& tail) { return json::to_value(tail); }

json::Read<std::vector<CanonicalInput>> read_canonical_input(const json::Json& value) {
  return json::read_value<std::vector<CanonicalInput>>(value);
}

}  // namespace tc::state

TC_JSON_RECORD_CODEC(tc::state::LogicalKernelState)
TC_JSON_RECORD_CODEC(tc::state::CanonicalInput)
