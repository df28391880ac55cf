#include "runtime/kernel/wire/input/kernel_input.hpp"

#include <cstring>

#include "json/record_impl.hpp"

namespace tc::input {

TC_VARIANT_MEMBERS_DEFINE(KernelInput)

namespace {

// The common envelopes read straight from the text. Tagged unions are otherwise read by
// buffering each object without its tag as content and reading the variant from that; when
// the tag is the object's first member the variant's members can be read in place instead.
// Every refusal, and anything this reading does not take (the tag elsewhere, a configuration,
// a repeated member), leaves the answer to the declared reader, which reads the text again:
// so this path only ever answers what that reader would, and never a refusal of its own.
// Reading in place is never more lenient than reading buffered content (the same scalars, the
// same member rules; the few word readers take less from text), so a success here is the
// value the declared reader gives. Nothing read here skips unknown members: the records that
// do are observation variants, which sit under other unions and so are still read from
// buffered content, where the nesting count covers what a skip would not.

// Whether a key is `name` (lengths first; no library compare call per name).
bool is_key(std::string_view key, std::string_view name) {
  return key.size() == name.size() && std::memcmp(key.data(), name.data(), name.size()) == 0;
}

// The variant records read in place: declared records that refuse unknown members and have
// no member named like the tag, so that a repeated tag is refused as it is from content.
template <class R>
constexpr bool readable_in_place() {
  if constexpr (json::detail::unknown_rule<json::RecordSpec<R>>() != json::Unknown::Refuse) {
    return false;
  } else {
    return !json::record_has_field<R>("kind");
  }
}

// The members of a variant record, the object begun and its tag read; then the object's end.
template <class R>
bool variant_members_in_place(json::TextSource& s, R& out) {
  static_assert(readable_in_place<R>());
  return json::read_record_members(s, out).ok() && s.end_object().ok();
}

// An object whose first member is the union's "kind" tag, the object begun; answers the
// variant index, or nullopt when the tag is not first or does not name a variant.
template <class U>
std::optional<std::size_t> tag_first(json::TextSource& s) {
  static_assert(json::UnionSpec<U>::tag == "kind");
  auto t = s.peek();
  if (!t || *t != json::Type::Object || !s.begin_object()) return std::nullopt;
  auto key = s.next_key();
  if (!key || !*key || !is_key(**key, "kind")) return std::nullopt;
  auto idx = json::UnionCodec<U>::read_tag(s);
  if (!idx) return std::nullopt;
  return *idx;
}

// Union U, every variant a plain declared record.
template <class U, std::size_t I = 0>
bool variant_in_place(json::TextSource& s, std::size_t idx, U& out) {
  if constexpr (I == std::variant_size_v<typename U::variant>) {
    return false;
  } else {
    using R = std::variant_alternative_t<I, typename U::variant>;
    if (idx != I) return variant_in_place<U, I + 1>(s, idx, out);
    if constexpr (!readable_in_place<R>()) return false;
    else return variant_members_in_place(s, out.template emplace<I>());
  }
}
template <class U>
bool union_in_place(json::TextSource& s, U& out) {
  auto idx = tag_first<U>(s);
  return idx && variant_in_place(s, *idx, out);
}

// The one member `name` of a variant record, read with `read`, after the tag in the object
// begun; then the object's end.
template <class F>
bool single_member_in_place(json::TextSource& s, std::string_view name, F&& read) {
  auto key = s.next_key();
  if (!key || !*key || !is_key(**key, name) || !read()) return false;
  auto end = s.next_key();
  return end && !*end && s.end_object().ok();
}

// The position of alternative T in union U's variant.
template <class T, class U, std::size_t I = 0>
constexpr std::size_t alternative_index() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, typename U::variant>, T>) return I;
  else return alternative_index<T, U, I + 1>();
}

bool kernel_input_in_place(json::TextSource& s, KernelInput& out) {
  auto idx = tag_first<KernelInput>(s);
  if (!idx) return false;
  switch (*idx) {
    case alternative_index<StartOperation, KernelInput>(): return variant_members_in_place(s, out.emplace<StartOperation>());
    case alternative_index<ResolveEffect, KernelInput>(): return variant_members_in_place(s, out.emplace<ResolveEffect>());
    case alternative_index<DeliverExternalEvent, KernelInput>(): {
      auto& event = out.emplace<DeliverExternalEvent>().event;
      return single_member_in_place(s, "event", [&] { return union_in_place(s, event); });
    }
    case alternative_index<HostControl, KernelInput>(): {
      auto& command = out.emplace<HostControl>().command;
      // The command is read with null described as the unit value, as its declared reader does.
      const json::NullWord saved = s.null_word;
      s.null_word = json::NullWord::UnitValue;
      const bool read = single_member_in_place(s, "command", [&] { return union_in_place(s, command); });
      s.null_word = saved;
      return read;
    }
    default: return false;  // a configuration: the declared reader's own rules
  }
}

bool read_wire_envelope_in_place(std::string_view text, WireEnvelope& out) {
  json::TextReader reader(text);
  json::TextSource s(reader);
  auto t = s.peek();
  if (!t || *t != json::Type::Object || !s.begin_object()) return false;
  bool seen[4] = {false, false, false, false};
  for (;;) {
    auto key = s.next_key();
    if (!key) return false;
    if (!*key) break;
    const std::string_view name = **key;
    std::size_t i = 0;
    bool read = false;
    if (is_key(name, "operation_id")) {
      i = 0;
      read = !seen[i] && json::Codec<wire::OperationId>::read(s, out.operation_id).ok();
    } else if (is_key(name, "input_id")) {
      i = 1;
      read = !seen[i] && json::Codec<wire::InputId>::read(s, out.input_id).ok();
    } else if (is_key(name, "observed_at_ms")) {
      i = 2;
      read = !seen[i] && wire::read_u64_decimal_member(s, out.observed_at_ms).ok();
    } else if (is_key(name, "input")) {
      i = 3;
      read = !seen[i] && kernel_input_in_place(s, out.input);
    }
    if (!read) return false;
    seen[i] = true;
  }
  return seen[0] && seen[1] && seen[2] && seen[3] && s.end_object() && reader.end_document();
}

}  // namespace

json::Read<WireEnvelope> read_wire_envelope(std::string_view text) {
  // The record keeps the input's canonical text, and every step works from the values that
  // text reads back as: free JSON values take their canonical numbers as they are read.
  const json::CanonicalNumbers canonical_numbers;
  // One result object, read into in place and returned as it is (no move of the input).
  // Its placeholder input is a host control, not the first alternative: a default
  // configuration is large to make, move and drop, and the reading replaces it anyway.
  json::Read<WireEnvelope> out{WireEnvelope{{}, {}, 0, KernelInput{std::in_place_type<HostControl>}}};
  if (!read_wire_envelope_in_place(text, *out)) out = json::read_text<WireEnvelope>(text);
  return out;
}

json::Read<KernelInput> read_kernel_input(json::TextReader& reader) {
  json::TextSource src(reader);
  KernelInput out;
  if (auto r = json::Codec<KernelInput>::read(src, out); !r) return Err{reader.fix(std::move(r).error())};
  return out;
}

json::Read<std::size_t> identify_kernel_input_kind(json::TextReader& reader) {
  json::TextSource src(reader);
  auto idx = json::Codec<KernelInput>::read_tag(src);
  if (!idx) return Err{reader.fix(std::move(idx).error())};
  return *idx;
}

Status<json::Error> read_resolve_effect(json::Source& s, ResolveEffect& out) {
  return json::Codec<ResolveEffect>::read(s, out);
}
Status<json::Error> read_deliver_external_event(json::Source& s, DeliverExternalEvent& out) {
  return json::Codec<DeliverExternalEvent>::read(s, out);
}
Status<json::Error> read_host_control(json::Source& s, HostControl& out) { return json::Codec<HostControl>::read(s, out); }

}  // namespace tc::input

TC_JSON_RECORD_CODEC(tc::input::ResolveEffect)
TC_JSON_RECORD_CODEC(tc::input::DeliverExternalEvent)
TC_JSON_RECORD_CODEC(tc::input::HostControl)
TC_JSON_UNION_CODEC(tc::input::KernelInput)
TC_JSON_RECORD_CODEC(tc::input::WireEnvelope)
