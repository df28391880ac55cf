/*
 * Fingerprints a message by hashing the compact JSON of its execution value built with an empty
 * handle table, estimates its tokens from its content, and keeps a partition's ledger of
 * measurements beside its messages. measured_tokens trusts a ledger entry only while its
 * fingerprint still matches the message, ledger_tokens takes the entry as it stands, and both fall
 * back to the estimate. append_measured_message moves messages, measurements and the total
 * together, while replace_measurement leaves the total to the caller.
 */
#include "context/measurement.hpp"

#include <limits>
#include <variant>

#include "context/execution_json.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "util/saturating.hpp"

namespace tc::context {

std::string message_fingerprint(const ContextMessage& message) {
  const json::Json value = content_to_execution_json(message, {});
  return wire::format_sha256_tag(json::to_compact_json(value));
}

namespace {

// Dispatches on the part's alternative, and anything that is not text, a tool result or an image
// is taken to be audio. A part of any other kind would make std::get throw
// std::bad_variant_access.
std::uint32_t part_estimate(const TokenCounting& counter, const ContentPart& part) {
  if (const auto* t = std::get_if<TextPart>(&part)) return counter.count(t->text);
  if (const auto* tr = std::get_if<ToolResultPart>(&part)) return counter.count(tr->output);
  if (const auto* img = std::get_if<ImagePart>(&part)) {
    if (img->detail && *img->detail == "low") return 85;
    if (img->detail && *img->detail == "high") return 680;
    return 255;
  }
  const auto& audio = std::get<AudioPart>(part);
  // Only base64-held audio scales with its data size. For example, 6400 bytes give 3*6400/6400 =
  // 3, while 1000 bytes give 3000/6400 = 0, which is raised to 1. The product saturates and the
  // cast clamps, so huge data yields the uint32 maximum instead of wrapping.
  if (const auto* b64 = std::get_if<DurableBase64Source>(&audio.source)) {
    const std::uint64_t n = b64->data.size();
    const std::uint64_t est = saturating_mul(n, 3) / 6400;
    if (est == 0) return 1;
    return saturating_cast<std::uint32_t>(est);
  }
  return 1;
}

}  // namespace

std::uint32_t estimate_content_tokens(const TokenCounting& counter, const ContextMessage& message) {
  if (const auto* text = std::get_if<std::string>(&message.content)) return counter.count(*text);
  std::uint32_t sum = 0;  // wraps, as the partition totals do
  // Content that is not a plain string must hold the part vector. The parts are summed in order.
  for (const ContentPart& part : std::get<std::vector<ContentPart>>(message.content)) {
    sum += part_estimate(counter, part);
  }
  return sum;
}

std::uint32_t measured_tokens(const MeasuredPartition& partition, std::size_t i, const TokenCounting& counter) {
  if (i >= partition.messages.size()) return 0;
  // A ledger entry counts only while its fingerprint matches the message as it is now, so a
  // message changed since it was measured falls back to the estimate. The fingerprint is
  // recomputed on every call here, and MessageCache::measured_tokens memoises it.
  if (i < partition.measurements.size() &&
      message_fingerprint(partition.messages[i]) == partition.measurements[i].fingerprint) {
    return partition.measurements[i].tokens;
  }
  return estimate_content_tokens(counter, partition.messages[i]);
}

std::uint32_t ledger_tokens(const MeasuredPartition& partition, std::size_t i, const TokenCounting& counter) {
  if (i >= partition.messages.size()) return 0;
  // Unlike measured_tokens, there is no fingerprint check here, so an entry recorded for an older
  // form of the message still counts.
  if (i < partition.measurements.size()) return partition.measurements[i].tokens;
  return estimate_content_tokens(counter, partition.messages[i]);
}

TokenMeasurement fresh_measurement(const ContextMessage& message, std::uint32_t tokens) {
  return TokenMeasurement{message_fingerprint(message), tokens, HostProvidedMeasurement{},
                          MeasurementConfidence::HighConfidence};
}

void append_measured_message(MeasuredPartition& partition, ContextMessage message, std::uint32_t tokens) {
  // The measurement is built before the message is moved into the partition, because the
  // fingerprint reads the message.
  partition.measurements.push_back(fresh_measurement(message, tokens));
  partition.messages.push_back(std::move(message));
  partition.total_tokens += tokens;
}

void replace_measurement(MeasuredPartition& partition, std::size_t i, std::uint32_t tokens) {
  if (i >= partition.messages.size()) return;
  TokenMeasurement m = fresh_measurement(partition.messages[i], tokens);
  // Appending puts the new entry at position i only when the ledger is exactly i long.
  if (i < partition.measurements.size()) {
    partition.measurements.mut(i) = std::move(m);
  } else {
    partition.measurements.push_back(std::move(m));
  }
}

// Keys are written in this order: fingerprint, tokens, source, confidence. The 32-bit count is
// stored as an unsigned 64-bit JSON number.
json::Json token_measurement_value(const TokenMeasurement& m) {
  json::Json v = json::Json::object();
  v.set("fingerprint", m.fingerprint);
  v.set("tokens", json::Json::u64(m.tokens));
  v.set("source", json::to_value(m.source));
  v.set("confidence", json::Json(measurement_confidence_name(m.confidence)));
  return v;
}

json::Json write_token_measurements(ElementView<TokenMeasurement> ledger) {
  json::Json out = json::Json::array();
  for (const TokenMeasurement& m : ledger) out.push(token_measurement_value(m));
  return out;
}

}  // namespace tc::context
