/*
 * JSON codecs for the local IPC records: record codecs for mailbox messages, mailboxes, channels,
 * channel states, object descriptors and the two payload residency bodies, plus the member readers
 * and writers those records name in their specs. Each such member has three forms: a reader from a
 * json::Source, a builder of a json::Json value, and a writer streaming into a CompactWriter; the
 * builder and the writer must give the same shape for checkpoints to read back. Readers that take
 * a whole object pick value or content decoding by the source's family. Object kinds and
 * residencies are tagged unions written as a bare word or as a one-key object.
 */
#include "scheduler/ipc/types.hpp"

#include "json/record_impl.hpp"
#include "json/record_members.hpp"

// The mailboxes, channels and objects are their own checkpoint records.
TC_CHECK_RECORD_MEMBERS(tc::sched::MailboxMessage)
TC_CHECK_RECORD_MEMBERS(tc::sched::Mailbox)
TC_CHECK_RECORD_MEMBERS(tc::sched::Channel)
TC_CHECK_RECORD_MEMBERS(tc::sched::ObjectDescriptor)
TC_CHECK_RECORD_MEMBERS(tc::sched::LocalChannelState)

namespace tc::sched::ipc_codec {

namespace {

// A one-member object {"word": body} taken whole: its key and its body.
json::Read<std::pair<std::string, json::Json>> take_single_member(json::Source& s) {
  // The object is taken whole, so its single key can be matched against the variant words before
  // the body is decoded.
  TC_TRY_ASSIGN(json::Json obj, s.family() == json::Family::Value ? s.take_value() : s.take_content());
  const json::Object& members = obj.as_object();
  // An empty object and one with two or more keys are both refused.
  if (members.size() != 1) return Err{s.fix(json::invalid_value("map", "map with a single key"))};
  return std::pair<std::string, json::Json>{members[0].key, members[0].value};
}

// Decodes a body already taken out of the source in the same family the source reads, value or
// content, so a nested body is read the way the source itself would read it.
template <class T>
json::Read<T> read_body(json::Source& s, const json::Json& body) {
  return s.family() == json::Family::Value ? json::read_value<T>(body, s.null_word)
                                           : json::read_content<T>(body, s.null_word);
}

}  // namespace

Status<json::Error> read_messages(json::Source& s, std::deque<MailboxMessage>& out) {
  return json::read_sequence(s, out);
}
json::Json messages_value(const std::deque<MailboxMessage>& v) {
  json::Json a = json::Json::array();
  for (const MailboxMessage& m : v) a.push(json::Codec<MailboxMessage>::to_value(m));
  return a;
}
void write_messages(json::CompactWriter& w, const std::deque<MailboxMessage>& v) {
  w.begin_array();
  for (const MailboxMessage& m : v) json::Codec<MailboxMessage>::write(w, m);
  w.end_array();
}

Status<json::Error> read_seen_set(json::Source& s, std::set<std::string>& out) {
  return json::read_sequence(s, out);
}
// A std::set iterates in sorted order, so these ids come out sorted; the arrival order lives only
// in seen_order.
json::Json seen_set_value(const std::set<std::string>& v) {
  json::Json a = json::Json::array();
  for (const std::string& id : v) a.push(json::Json(id));
  return a;
}
void write_seen_set(json::CompactWriter& w, const std::set<std::string>& v) {
  w.begin_array();
  for (const std::string& id : v) w.string(id);
  w.end_array();
}

Status<json::Error> read_seen_order(json::Source& s, std::deque<std::string>& out) {
  return json::read_sequence(s, out);
}
json::Json seen_order_value(const std::deque<std::string>& v) {
  json::Json a = json::Json::array();
  for (const std::string& id : v) a.push(json::Json(id));
  return a;
}
void write_seen_order(json::CompactWriter& w, const std::deque<std::string>& v) {
  w.begin_array();
  for (const std::string& id : v) w.string(id);
  w.end_array();
}

// Read by hand so each cursor passes through read_usize; a non-object is refused before anything
// is consumed, and out is cleared only after the object opens.
Status<json::Error> read_cursors(json::Source& s, std::map<std::string, std::uint64_t>& out) {
  TC_TRY_ASSIGN(json::Type t, s.peek());
  if (t != json::Type::Object) return Err{json::unexpected_here(s, "a map")};
  TC_TRY(s.begin_object());
  out.clear();
  for (;;) {
    auto key = s.next_key();
    // next_key gives an error, an empty optional at the object's end, or the next key.
    if (!key) return Err{s.fail_in_container(std::move(key).error(), true)};
    if (!*key) break;
    std::uint64_t cursor = 0;
    if (auto r = obs::read_usize(s, cursor); !r) return Err{s.fail_in_container(std::move(r).error(), true)};
    // A repeated subscriber key keeps the last cursor read.
    out[std::string(**key)] = cursor;
  }
  return s.end_object();
}
json::Json cursors_value(const std::map<std::string, std::uint64_t>& v) {
  json::Json o = json::Json::object();
  for (const auto& [subscriber, cursor] : v) o.set(subscriber, json::Json::u64(cursor));
  return o;
}
void write_cursors(json::CompactWriter& w, const std::map<std::string, std::uint64_t>& v) {
  w.begin_object();
  for (const auto& [subscriber, cursor] : v) {
    w.key(subscriber);
    w.u64(cursor);
  }
  w.end_object();
}

// A kind is its word, or a one-key object {"word": content}: null content for the eight
// named kinds, a string for custom, which never stands as a bare word.
Status<json::Error> read_object_kind(json::Source& s, ObjectKind& out) {
  // The table lists "custom" after the eight named kinds so that index 8 is the Custom word; the
  // writers use kObjectKindNames, which has only the eight.
  static constexpr std::array<std::string_view, 9> kWords = {"tool_result",  "memory", "knowledge",
                                                             "artifact",     "agent_result", "dataset",
                                                             "file",         "workflow_output", "custom"};
  constexpr std::size_t kCustom = 8;
  TC_TRY_ASSIGN(json::Type t, s.peek());
  if (t == json::Type::String) {
    json::Json word = s.take_scalar();
    auto idx = json::identify_variant(word, kWords, false, s.null_word);
    if (!idx) return Err{s.fix(std::move(idx).error())};
    // A bare "custom" is refused because a custom kind needs its name.
    if (*idx == kCustom) return Err{s.fix(json::invalid_type("unit variant", "newtype variant"))};
    out = ObjectKind{static_cast<ObjectKindWord>(*idx), {}};
    return Ok{};
  }
  if (t != json::Type::Object) return Err{json::unexpected_here(s, "string or map")};
  TC_TRY_ASSIGN(auto member, take_single_member(s));
  auto idx = json::identify_variant(json::Json(member.first), kWords, false, s.null_word);
  if (!idx) return Err{s.fix(std::move(idx).error())};
  if (*idx == kCustom) {
    TC_TRY_ASSIGN(std::string name, read_body<std::string>(s, member.second));
    out = ObjectKind{ObjectKindWord::Custom, std::move(name)};
    return Ok{};
  }
  // A named kind in object form must have a null body: {"memory": null} reads as Memory,
  // {"memory": 1} is refused.
  if (!member.second.is_null()) return Err{s.fix(json::invalid_type(json::describe(member.second, s.null_word), "unit"))};
  out = ObjectKind{static_cast<ObjectKindWord>(*idx), {}};
  return Ok{};
}
json::Json object_kind_value(const ObjectKind& v) {
  // Named kinds are written as the bare word only, so the null-bodied object form is accepted on
  // read but never produced.
  if (v.word != ObjectKindWord::Custom) return json::Json(kObjectKindNames[static_cast<std::size_t>(v.word)]);
  json::Json o = json::Json::object();
  o.set("custom", json::Json(v.custom));
  return o;
}
void write_object_kind(json::CompactWriter& w, const ObjectKind& v) {
  if (v.word != ObjectKindWord::Custom) {
    w.string(kObjectKindNames[static_cast<std::size_t>(v.word)]);
    return;
  }
  w.begin_object();
  w.key("custom");
  w.string(v.custom);
  w.end_object();
}

// Indexes 0 and 3 of the residency names read as a resident and a collapsed payload and must be
// bare words; indexes 1 and 2 carry an external or paged-out body and must be one-key objects.
Status<json::Error> read_residency(json::Source& s, PayloadResidency& out) {
  TC_TRY_ASSIGN(json::Type t, s.peek());
  if (t == json::Type::String) {
    json::Json word = s.take_scalar();
    auto idx = json::identify_variant(word, context::kPayloadResidencyNames, false, s.null_word);
    if (!idx) return Err{s.fix(std::move(idx).error())};
    if (*idx == 0) out = context::ResidentPayload{};
    else if (*idx == 3) out = context::CollapsedPayload{};
    else return Err{s.fix(json::invalid_type("unit variant", "struct variant"))};
    return Ok{};
  }
  if (t != json::Type::Object) return Err{json::unexpected_here(s, "a payload residency")};
  TC_TRY_ASSIGN(auto member, take_single_member(s));
  auto idx = json::identify_variant(json::Json(member.first), context::kPayloadResidencyNames, false, s.null_word);
  if (!idx) return Err{s.fix(std::move(idx).error())};
  if (*idx == 1) {
    TC_TRY_ASSIGN(context::ExternalPayload body, read_body<context::ExternalPayload>(s, member.second));
    out = std::move(body);
  } else if (*idx == 2) {
    TC_TRY_ASSIGN(context::PagedOutPayload body, read_body<context::PagedOutPayload>(s, member.second));
    out = std::move(body);
  } else {
    // Resident and collapsed are refused in object form.
    return Err{s.fix(json::invalid_type("struct variant", "unit variant"))};
  }
  return Ok{};
}
// The value form comes from handle_residency_value, so write_residency must stay in step with it.
json::Json residency_value(const PayloadResidency& v) { return context::handle_residency_value(v); }
void write_residency(json::CompactWriter& w, const PayloadResidency& v) {
  if (const auto* ext = std::get_if<context::ExternalPayload>(&v)) {
    w.begin_object();
    w.key("external");
    json::Codec<context::ExternalPayload>::write(w, *ext);
    w.end_object();
  } else if (const auto* paged = std::get_if<context::PagedOutPayload>(&v)) {
    w.begin_object();
    w.key("paged_out");
    json::Codec<context::PagedOutPayload>::write(w, *paged);
    w.end_object();
  } else {
    // Any residency that is neither external nor paged out is written as a word, chosen by
    // is_resident.
    w.string(context::is_resident(v) ? "resident" : "collapsed");
  }
}

}  // namespace tc::sched::ipc_codec

// Instantiates the record codecs from the RecordSpecs in the header, in this file only.
TC_JSON_RECORD_CODEC(tc::sched::MailboxMessage)
TC_JSON_RECORD_CODEC(tc::sched::Mailbox)
TC_JSON_RECORD_CODEC(tc::sched::Channel)
TC_JSON_RECORD_CODEC(tc::sched::LocalChannelState)
TC_JSON_RECORD_CODEC(tc::sched::ObjectDescriptor)
TC_JSON_RECORD_CODEC(tc::context::ExternalPayload)
TC_JSON_RECORD_CODEC(tc::context::PagedOutPayload)

namespace tc::sched {

TC_COPY_RECORD_MEMBERS_DEFINE(Channel);

TC_COPY_RECORD_MEMBERS_DEFINE(Mailbox);

}  // namespace tc::sched
