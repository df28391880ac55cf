/*
 * Validates branded string scalars and builds the error text around them. fill_message substitutes
 * arguments into "{}" patterns. check_branded enforces non-empty text, a byte bound and no control
 * characters, and reject_wire_scalar prefixes a message with the wire-scalar category as a custom
 * JSON error. read_branded_text maps the JSON type of the next value to a check or an error, and
 * the parse and read functions at the end instantiate the per-kind templates.
 */
#include "runtime/kernel/wire/scalar/branded.hpp"

#include <cstring>

#include "unicode/utf8.hpp"

namespace tc::wire {

std::string WireScalarError::debug_string() const {
  return "WireScalarError { message: " + json::quote_text(message) + " }";
}

// Each "{}" takes the next argument in order; once the arguments run out, further "{}" stay
// literal, and extra arguments are dropped, e.g. ("{} is {} bytes", {"x", "9"}) gives "x is 9
// bytes".
std::string fill_message(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto arg = args.begin();
  std::size_t i = 0;
  while (i < pattern.size()) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && arg != args.end()) {
      out += *arg++;
      i += 2;
      continue;
    }
    out.push_back(pattern[i++]);
  }
  return out;
}

namespace {

Status<WireScalarError> check_branded(std::string_view kind, std::string_view text) {
  // Empty text is checked first, then the length in bytes, before any decoding.
  if (text.empty()) return Err{WireScalarError{fill_message("{} must not be empty", {kind})}};
  if (text.size() > kBrandedMaxBytes)
    return Err{WireScalarError{fill_message("{} is {} bytes; the bound is {}",
                                            {kind, std::to_string(text.size()), std::to_string(kBrandedMaxBytes)})}};
  std::size_t i = 0;
  // Eight bytes at a time while they are all printable ASCII (0x20..0x7E), which the rule
  // accepts; the rest one character at a time.
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // Sets the high bit of each byte below 0x20; a borrow can also flag a higher byte, but only
    // when a lower byte truly matched, so the any-bit test stays exact.
    const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
    // XOR with 0x7F turns each DEL byte into zero, and the same borrow test flags zero bytes.
    const std::uint64_t del = ((w ^ (ones * 0x7F)) - ones) & ~(w ^ (ones * 0x7F)) & highs;
    // A non-ASCII byte, a low control or DEL stops the fast path at the start of this word, which
    // is then rescanned one character at a time.
    if ((w & highs) | below_space | del) break;
  }
  while (i < text.size()) {
    char32_t c = unicode::decode_utf8_lossy(text, i);
    // Refuses C0 controls, DEL and the C1 range U+0080 to U+009F; bytes of 0x80 and above take
    // this path because C1 controls are two-byte sequences.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
      return Err{WireScalarError{fill_message("{} must not contain control characters", {kind})}};
  }
  return Ok{};
}

}  // namespace

// Ids and refs share one set of rules.
Status<WireScalarError> check_branded_id(std::string_view kind, std::string_view text) {
  return check_branded(kind, text);
}
Status<WireScalarError> check_branded_ref(std::string_view kind, std::string_view text) {
  return check_branded(kind, text);
}

// The result reads "<kWireScalarCategory>: <text>" as a custom JSON error.
json::Error reject_wire_scalar(std::string_view text) {
  std::string m(kWireScalarCategory);
  m += ": ";
  m += text;
  return json::custom(std::move(m));
}

json::Error reject_wire_scalar_fmt(std::string_view pattern, std::initializer_list<std::string_view> args) {
  return reject_wire_scalar(fill_message(pattern, args));
}

namespace {

json::Error branded_null(std::string_view kind) {
  return reject_wire_scalar_fmt("{} must be a branded string, got null", {kind});
}

// Id brands describe the number as "integer `42`" and others give bare digits, e.g. "got the
// number integer `42`" versus "got 42".
json::Error branded_integer(std::string_view kind, BrandClass brand, const json::Json& number) {
  // Unsigned values print through as_u64, so values above the i64 range keep their digits.
  std::string digits = number.is_u64() ? std::to_string(number.as_u64()) : std::to_string(number.as_i64());
  if (brand == BrandClass::Id)
    return reject_wire_scalar_fmt("{} must be a branded string, got the number {}", {kind, "integer `" + digits + "`"});
  return reject_wire_scalar_fmt("{} must be a branded string, got {}", {kind, digits});
}

}  // namespace

Status<json::Error> detail::read_branded_text(json::Source& s, std::string& text, std::string_view kind,
                                              BrandClass brand, std::string_view expecting) {
  TC_TRY_ASSIGN(json::Type t, s.peek());
  switch (t) {
    // A null is consumed before the error is returned.
    case json::Type::Null:
      (void)s.take_scalar();
      return Err{s.fix(branded_null(kind))};
    case json::Type::U64:
    case json::Type::I64:
      // Integers are consumed and echoed in the message.
      return Err{s.fix(branded_integer(kind, brand, s.take_scalar()))};
    case json::Type::String: {
      std::string_view v = s.take_string();
      auto st = check_branded(brand, kind, v);
      if (!st) return Err{s.fix(reject_wire_scalar(st.error().message))};
      // text is assigned only after the checks pass, so on error it keeps its previous contents.
      text.assign(v);
      return Ok{};
    }
    default:
      // Any other type is reported against expecting.
      return Err{json::unexpected_here(s, expecting)};
  }
}

// Constructors and named readers by kind, compiled here once.
Result<TaskId, WireScalarError> parse_task_id(std::string_view text) { return TaskId::parse(std::string(text)); }
// Takes its string by value and moves it in, where the others copy from a view.
Result<HandleId, WireScalarError> parse_handle_id(std::string text) { return HandleId::parse(std::move(text)); }
Result<CallId, WireScalarError> make_call_id(std::string_view text) { return CallId::parse(std::string(text)); }
Result<PayloadRef, WireScalarError> parse_payload_ref(std::string_view text) { return PayloadRef::parse(std::string(text)); }
Result<NodeId, WireScalarError> parse_node_id(std::string_view text) { return NodeId::parse(std::string(text)); }
// Unlike the parse_ functions, this returns a JSON read error, with the parse message wrapped by
// reject_wire_scalar.
json::Read<WorkflowId> check_workflow_id(std::string_view text) {
  auto id = WorkflowId::parse(std::string(text));
  if (!id) return Err{reject_wire_scalar(id.error().message)};
  return std::move(id).value();
}
json::Read<TaskId> read_task_id(const json::Json& c) { return read_branded_content<TaskId>(c); }
json::Read<HandleId> read_handle_id(const json::Json& c) { return read_branded_content<HandleId>(c); }
json::Read<CallId> read_call_id(const json::Json& c) { return read_branded_content<CallId>(c); }
json::Read<NodeId> read_node_id(const json::Json& c) { return read_branded_content<NodeId>(c); }
json::Read<SignalId> read_signal_id(const json::Json& c) { return read_branded_content<SignalId>(c); }
json::Read<DeliveryId> read_delivery_id(const json::Json& c) { return read_branded_content<DeliveryId>(c); }
json::Read<AttemptId> read_attempt_id(const json::Json& c) { return read_branded_content<AttemptId>(c); }
json::Read<EffectId> read_effect_id(const json::Json& c) { return read_branded_content<EffectId>(c); }
json::Read<MemoryBindingId> read_memory_binding_id(const json::Json& c) { return read_branded_content<MemoryBindingId>(c); }
json::Read<Digest> read_digest(const json::Json& c) { return read_branded_content<Digest>(c); }
json::Read<PayloadRef> read_payload_ref(const json::Json& c) { return read_branded_content<PayloadRef>(c); }
json::Read<MemoryRecordRef> read_memory_record_ref(const json::Json& c) { return read_branded_content<MemoryRecordRef>(c); }
json::Read<TaskId> read_task_id_value(const json::Json& v) { return read_branded_value<TaskId>(v); }
json::Read<HandleId> read_handle_id_value(const json::Json& v) { return read_branded_value<HandleId>(v); }
json::Read<NodeId> read_node_id_value(const json::Json& v) { return read_branded_value<NodeId>(v); }
json::Read<OperationId> read_operation_id_value(const json::Json& v) { return read_branded_value<OperationId>(v); }
json::Read<InputId> read_input_id_value(const json::Json& v) { return read_branded_value<InputId>(v); }
json::Read<EffectId> read_effect_id_value(const json::Json& v) { return read_branded_value<EffectId>(v); }
json::Read<SignalId> read_signal_id_value(const json::Json& v) { return read_branded_value<SignalId>(v); }
json::Read<WorkflowId> read_workflow_id_value(const json::Json& v) { return read_branded_value<WorkflowId>(v); }
json::Read<AttemptId> read_attempt_id_value(const json::Json& v) { return read_branded_value<AttemptId>(v); }
json::Read<MemoryBindingId> read_memory_binding_id_value(const json::Json& v) { return read_branded_value<MemoryBindingId>(v); }
json::Read<Digest> read_digest_value(const json::Json& v) { return read_branded_value<Digest>(v); }
json::Read<OperationId> read_operation_id_json(json::TextReader& r) { return read_branded_json<OperationId>(r); }
json::Read<InputId> read_input_id_json(json::TextReader& r) { return read_branded_json<InputId>(r); }

}  // namespace tc::wire
