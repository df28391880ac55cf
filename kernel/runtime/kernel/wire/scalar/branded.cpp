#include "runtime/kernel/wire/scalar/branded.hpp"

#include "json/utf8.hpp"

namespace tc::wire {

std::string WireScalarError::debug_string() const {
  return "WireScalarError { message: " + json::quote_text(message) + " }";
}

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
  if (text.empty()) return Err{WireScalarError{fill_message("{} must not be empty", {kind})}};
  if (text.size() > kBrandedMaxBytes)
    return Err{WireScalarError{fill_message("{} is {} bytes; the bound is {}",
                                            {kind, std::to_string(text.size()), std::to_string(kBrandedMaxBytes)})}};
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = json::decode_utf8_lossy(text, i);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
      return Err{WireScalarError{fill_message("{} must not contain control characters", {kind})}};
  }
  return Ok{};
}

}  // namespace

Status<WireScalarError> check_branded_id(std::string_view kind, std::string_view text) {
  return check_branded(kind, text);
}
Status<WireScalarError> check_branded_ref(std::string_view kind, std::string_view text) {
  return check_branded(kind, text);
}

json::Error reject_wire_scalar(std::string_view text) {
  std::string m(kWireScalarCategory);
  m += ": ";
  m += text;
  return json::custom(std::move(m));
}

json::Error reject_wire_scalar_fmt(std::string_view pattern, std::initializer_list<std::string_view> args) {
  return reject_wire_scalar(fill_message(pattern, args));
}

namespace detail {

json::Error branded_null(std::string_view kind) {
  return reject_wire_scalar_fmt("{} must be a branded string, got null", {kind});
}

json::Error branded_integer(std::string_view kind, BrandClass brand, const json::Json& number) {
  std::string digits = number.is_u64() ? std::to_string(number.as_u64()) : std::to_string(number.as_i64());
  if (brand == BrandClass::Id)
    return reject_wire_scalar_fmt("{} must be a branded string, got the number {}", {kind, "integer `" + digits + "`"});
  return reject_wire_scalar_fmt("{} must be a branded string, got {}", {kind, digits});
}

}  // namespace detail

}  // namespace tc::wire
