// Runtime signals and their ids; the codecs of the records and unions declared in
// signal.hpp, compiled here once.
#include "types/signal.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "json/record_impl.hpp"

namespace tc {

TC_VARIANT_MEMBERS_DEFINE(SignalTarget)

std::string uuid_v4_text(const std::array<std::uint8_t, 16>& raw) {
  std::array<std::uint8_t, 16> bytes = raw;
  // Forces the version bits: byte 6 keeps its low nibble under a high nibble of 4, e.g. 0xAB
  // becomes 0x4B, so the third group always begins with 4.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  // Forces the variant to binary 10 in byte 8's top two bits, e.g. 0xFF becomes 0xBF, so the
  // fourth group begins with 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 groups: 32 hex digits and 4 hyphens,
    // the 36 characters reserved above.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0f]);
  }
  return out;
}

Result<std::string, std::string> new_uuid_v4_text() {
  // getentropy: the operating system's random source on Linux and macOS alike, all 16
  // bytes or an error.
  std::array<std::uint8_t, 16> bytes{};
  if (getentropy(bytes.data(), bytes.size()) != 0) {
    return Err{std::string("could not retrieve random bytes for uuid: ") + std::strerror(errno)};
  }
  return uuid_v4_text(bytes);
}

Result<RuntimeSignal, std::string> new_runtime_signal(SignalSource source, SignalType signal_type,
                                                      SignalUrgency urgency, std::string summary) {
  TC_TRY_ASSIGN(std::string id, new_uuid_v4_text());
  RuntimeSignal signal;
  signal.id = std::move(id);
  signal.source = source;
  signal.signal_type = signal_type;
  signal.urgency = urgency;
  signal.plain.summary = std::move(summary);
  return signal;
}

// Overwrites any earlier key and leaves every other member as it was.
RuntimeSignal with_dedupe_key(RuntimeSignal signal, std::string key) {
  signal.plain.dedupe_key = std::move(key);
  return signal;
}

std::string render_signal_text(const RuntimeSignal& signal) {
  const SignalPlainState& s = signal.plain;
  // A count of 3 with summary "disk full" renders "[x3] disk full"; counts of 0 and 1 render the
  // bare summary.
  if (s.coalesced_count >= 2) return "[x" + std::to_string(s.coalesced_count) + "] " + s.summary;
  return s.summary;
}

json::Read<RuntimeSignal> read_runtime_signal_value(const json::Json& value) {
  return json::read_value<RuntimeSignal>(value);
}

json::Json write_runtime_signal_value(const RuntimeSignal& signal) { return json::to_value(signal); }

}  // namespace tc

TC_JSON_RECORD_CODEC(tc::OperationTarget)
TC_JSON_RECORD_CODEC(tc::TaskTarget)
TC_JSON_UNION_CODEC(tc::SignalTarget)
TC_JSON_RECORD_CODEC(tc::LogicalSignal)
TC_JSON_RECORD_CODEC(tc::RuntimeSignal)
