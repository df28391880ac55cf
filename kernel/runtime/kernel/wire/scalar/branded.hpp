// Branded ids and refs: texts of one named kind that have passed the branded rule, and
// `WireScalarError`, the error every wire scalar constructor reports.
//
// Each kind is its own type (`OperationId`, `Digest`, ...); the only way from one kind to
// another is through the text and the other kind's constructor. Every kind reads through
// `json::Codec<Kind>` from all three sources (text, buffered content, value), so a record
// declared with the JSON record toolkit can hold branded members directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/source.hpp"
#include "util/result.hpp"

namespace tc::wire {

// The error of the branded rule and of every scalar constructor of the wire layer.
struct WireScalarError {
  std::string message;

  // Text form: the message alone.
  const std::string& to_string() const { return message; }
  // Debug form: WireScalarError { message: "<quoted message>" }.
  std::string debug_string() const;
  friend bool operator==(const WireScalarError&, const WireScalarError&) = default;
};

inline constexpr std::size_t kBrandedMaxBytes = 256;
inline constexpr std::string_view kWireScalarCategory = "wire scalar rejected";

// Fills each "{}" of `pattern` with the next argument, in order.
std::string fill_message(std::string_view pattern, std::initializer_list<std::string_view> args);

// The branded rule under a kind name: not empty, at most 256 bytes, no character in
// U+0000..U+001F or U+007F..U+009F (tested in this order). The two entry points behave
// identically; ids use the first, refs and tokens the second.
Status<WireScalarError> check_branded_id(std::string_view kind, std::string_view text);
Status<WireScalarError> check_branded_ref(std::string_view kind, std::string_view text);

// The JSON-read error "wire scalar rejected: <text>" (unpositioned; a text source
// positions it with `fix`).
json::Error reject_wire_scalar(std::string_view text);
json::Error reject_wire_scalar_fmt(std::string_view pattern, std::initializer_list<std::string_view> args);

enum class BrandClass : std::uint8_t { Id, Ref };

// The rule of a kind's brand class.
inline Status<WireScalarError> check_branded(BrandClass brand, std::string_view kind, std::string_view text) {
  return brand == BrandClass::Id ? check_branded_id(kind, text) : check_branded_ref(kind, text);
}

namespace detail {
// The reader behind read_branded below, compiled once for all kinds: on success the string
// is copied into `text`; on a refusal `text` is left as it was.
Status<json::Error> read_branded_text(json::Source& s, std::string& text, std::string_view kind, BrandClass brand,
                                      std::string_view expecting);
}  // namespace detail

template <class Tag>
class Branded {
 public:
  using tag_type = Tag;
  // An empty placeholder for readers to fill; never handed out as a value of the kind.
  Branded() = default;

  // The kind's constructor: copies the text and applies the rule under the kind's name.
  static Result<Branded, WireScalarError> parse(std::string text) {
    Status<WireScalarError> st = check(text);
    if (!st) return Err{std::move(st).error()};
    return Branded(std::move(text));
  }
  // The same rule for a reader filling its placeholder: on success the text is copied into
  // this value (reusing its storage); on failure the value is left as it was.
  Status<WireScalarError> assign(std::string_view text) {
    Status<WireScalarError> st = check(text);
    if (st) text_.assign(text);
    return st;
  }

  // Reads the value from the next value of a source (read_branded).
  Status<json::Error> read_from(json::Source& s) {
    return detail::read_branded_text(s, text_, Tag::kind, Tag::brand, Tag::expecting);
  }

  const std::string& text() const { return text_; }
  std::string_view view() const { return text_; }

  friend bool operator==(const Branded&, const Branded&) = default;
  friend auto operator<=>(const Branded&, const Branded&) = default;

 private:
  friend struct KernelMadeText;
  explicit Branded(std::string text) : text_(std::move(text)) {}
  static Status<WireScalarError> check(std::string_view text) {
    return check_branded(Tag::brand, Tag::kind, text);
  }
  std::string text_;
};

#define TC_WIRE_BRANDED_KIND(Type, kind_name, brand_class, expecting_text)  \
  struct Type##Tag {                                                         \
    static constexpr std::string_view kind = kind_name;                      \
    static constexpr BrandClass brand = BrandClass::brand_class;             \
    static constexpr std::string_view expecting = expecting_text;            \
  };                                                                         \
  using Type = Branded<Type##Tag>;

TC_WIRE_BRANDED_KIND(OperationId, "operation id", Id, "a non-empty operation id string")
TC_WIRE_BRANDED_KIND(InputId, "input id", Id, "a non-empty input id string")
TC_WIRE_BRANDED_KIND(EffectId, "effect id", Id, "a non-empty effect id string")
TC_WIRE_BRANDED_KIND(CallId, "call id", Id, "a non-empty call id string")
TC_WIRE_BRANDED_KIND(TaskId, "task id", Id, "a non-empty task id string")
TC_WIRE_BRANDED_KIND(NodeId, "node id", Id, "a non-empty node id string")
TC_WIRE_BRANDED_KIND(SignalId, "signal id", Id, "a non-empty signal id string")
TC_WIRE_BRANDED_KIND(DeliveryId, "delivery id", Id, "a non-empty delivery id string")
TC_WIRE_BRANDED_KIND(HandleId, "handle id", Id, "a non-empty handle id string")
TC_WIRE_BRANDED_KIND(AttemptId, "attempt id", Id, "a non-empty attempt id string")
TC_WIRE_BRANDED_KIND(WorkflowId, "workflow id", Id, "a non-empty workflow id string")
TC_WIRE_BRANDED_KIND(MemoryBindingId, "memory binding id", Id, "a non-empty memory binding id string")
TC_WIRE_BRANDED_KIND(Digest, "digest", Ref, "a non-empty digest string")
TC_WIRE_BRANDED_KIND(PayloadRef, "payload ref", Ref, "a non-empty payload ref string")
TC_WIRE_BRANDED_KIND(MemoryRecordRef, "memory record ref", Ref, "a non-empty memory record ref string")
TC_WIRE_BRANDED_KIND(LaunchToken, "launch token", Ref, "a non-empty launch token string")
// Never read from JSON: no expecting text.
TC_WIRE_BRANDED_KIND(PrepareToken, "prepare token", Ref, "")
TC_WIRE_BRANDED_KIND(CheckpointAckToken, "checkpoint ack token", Ref, "")

#undef TC_WIRE_BRANDED_KIND

template <class T>
concept BrandedKind = requires { typename T::tag_type; } && std::is_same_v<T, Branded<typename T::tag_type>>;

// A value of a kind from a text the kernel composed itself in a form the rule always
// accepts (a SHA-256 digest: "sha256:" and 64 hex digits), taken over without checking it
// again. Only for such texts: anything read from input or built from input goes through
// the kind's constructor.
struct KernelMadeText {
  template <BrandedKind T>
  static T take(std::string text) { return T(std::move(text)); }
};

// Constructors by kind. Each copies the text and applies the rule; the error carries no
// category.
template <BrandedKind T>
Result<T, WireScalarError> parse_branded(std::string_view text) { return T::parse(std::string(text)); }
Result<TaskId, WireScalarError> parse_task_id(std::string_view text);
// Takes the text over.
Result<HandleId, WireScalarError> parse_handle_id(std::string text);
Result<CallId, WireScalarError> make_call_id(std::string_view text);
Result<PayloadRef, WireScalarError> parse_payload_ref(std::string_view text);
Result<NodeId, WireScalarError> parse_node_id(std::string_view text);
// A workflow id under the branded rule (kind "workflow id"); the refusal reads
// "wire scalar rejected: {}".
json::Read<WorkflowId> check_workflow_id(std::string_view text);

// Reads a branded value of kind T from the next value of a source: a string goes through
// the rule (refusals under the category); null and integers have the category's own
// messages; anything else is the reader's invalid-type error with the kind's expecting text.
template <BrandedKind T>
Status<json::Error> read_branded(json::Source& s, T& out) {
  using Tag = typename T::tag_type;
  static_assert(!Tag::expecting.empty(), "this kind is never read from JSON");
  return out.read_from(s);
}

// The three forms: buffered content, a parsed value, JSON text at the reader's position.
template <BrandedKind T>
json::Read<T> read_branded_content(const json::Json& content) {
  json::TreeSource src(content, json::Family::Content);
  T out;
  TC_TRY(read_branded(src, out));
  return out;
}
template <BrandedKind T>
json::Read<T> read_branded_value(const json::Json& value) {
  json::TreeSource src(value, json::Family::Value);
  T out;
  TC_TRY(read_branded(src, out));
  return out;
}
template <BrandedKind T>
json::Read<T> read_branded_json(json::TextReader& reader) {
  json::TextSource src(reader);
  T out;
  if (auto r = read_branded(src, out); !r) return Err{reader.fix(std::move(r).error())};
  return out;
}

// Named readers (buffered content).
json::Read<TaskId> read_task_id(const json::Json& c);
json::Read<HandleId> read_handle_id(const json::Json& c);
json::Read<CallId> read_call_id(const json::Json& c);
json::Read<NodeId> read_node_id(const json::Json& c);
json::Read<SignalId> read_signal_id(const json::Json& c);
json::Read<DeliveryId> read_delivery_id(const json::Json& c);
json::Read<AttemptId> read_attempt_id(const json::Json& c);
json::Read<EffectId> read_effect_id(const json::Json& c);
json::Read<MemoryBindingId> read_memory_binding_id(const json::Json& c);
json::Read<Digest> read_digest(const json::Json& c);
json::Read<PayloadRef> read_payload_ref(const json::Json& c);
json::Read<MemoryRecordRef> read_memory_record_ref(const json::Json& c);
// Named readers (JSON value).
json::Read<TaskId> read_task_id_value(const json::Json& v);
json::Read<HandleId> read_handle_id_value(const json::Json& v);
json::Read<NodeId> read_node_id_value(const json::Json& v);
json::Read<OperationId> read_operation_id_value(const json::Json& v);
json::Read<InputId> read_input_id_value(const json::Json& v);
json::Read<EffectId> read_effect_id_value(const json::Json& v);
json::Read<SignalId> read_signal_id_value(const json::Json& v);
json::Read<WorkflowId> read_workflow_id_value(const json::Json& v);
json::Read<AttemptId> read_attempt_id_value(const json::Json& v);
json::Read<MemoryBindingId> read_memory_binding_id_value(const json::Json& v);
json::Read<Digest> read_digest_value(const json::Json& v);
// Named readers (JSON text at the reader's position).
json::Read<OperationId> read_operation_id_json(json::TextReader& r);
json::Read<InputId> read_input_id_json(json::TextReader& r);

// The text form of a branded value: its text, unquoted, no width or fill.
template <BrandedKind T>
void display_branded_string(const T& v, std::string& out) { out += v.text(); }
template <BrandedKind T>
std::ostream& operator<<(std::ostream& os, const T& v) { return os.write(v.text().data(), static_cast<std::streamsize>(v.text().size())); }

}  // namespace tc::wire

// Branded kinds read and write through the JSON record toolkit (written as JSON strings).
template <class Tag>
struct tc::json::Codec<tc::wire::Branded<Tag>> {
  using T = tc::wire::Branded<Tag>;
  static constexpr std::string_view expecting = Tag::expecting;
  static Status<Error> read(Source& s, T& out) { return tc::wire::read_branded(s, out); }
  static Json to_value(const T& v) { return Json(v.text()); }
  static void write(CompactWriter& w, const T& v) { w.string(v.text()); }
};

template <class Tag>
struct std::hash<tc::wire::Branded<Tag>> {
  std::size_t operator()(const tc::wire::Branded<Tag>& v) const noexcept { return std::hash<std::string>{}(v.text()); }
};
