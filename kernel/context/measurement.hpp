// Message measurement: the message fingerprint, the token estimate of a message, and the
// ledger operations of a measured partition (look up, record, replace).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "context/partitions.hpp"
#include "context/token_counter.hpp"
#include "json/value.hpp"

namespace tc::context {

// "sha256:" and the hex SHA-256 of the compact JSON text of the message's execution value
// without payload handles (so residency never changes it).
std::string message_fingerprint(const ContextMessage& message);

// Texts and tool outputs counted; images 85 / 680 / 255 by detail; base64 audio
// max(1, floor(3n / 6400)) for n bytes of data, other audio 1. Tool calls and the role
// are not counted.
std::uint32_t estimate_content_tokens(const TokenCounting& counter, const ContextMessage& message);

// The count of the current measurement at `i`, else the estimate, else 0 past the end.
std::uint32_t measured_tokens(const MeasuredPartition& partition, std::size_t i, const TokenCounting& counter);

// The ledger count of position `i`: the tokens of the ledger entry there, current or not;
// the estimate when the ledger has no entry there; 0 past the messages.
std::uint32_t ledger_tokens(const MeasuredPartition& partition, std::size_t i, const TokenCounting& counter);

// The measurement {fingerprint, count, host_provided, "high_confidence"} of a message.
TokenMeasurement fresh_measurement(const ContextMessage& message, std::uint32_t tokens);

// Appends the message with a fresh measurement; the total wraps at 32 bits.
void append_measured_message(MeasuredPartition& partition, ContextMessage message, std::uint32_t tokens);

// Records a fresh measurement for message `i` (replacing the one at `i`, or appended at the
// ledger's end when the ledger is shorter); nothing past the messages. The total is left
// to the caller.
void replace_measurement(MeasuredPartition& partition, std::size_t i, std::uint32_t tokens);

// The JSON value of one measurement and of a ledger.
json::Json token_measurement_value(const TokenMeasurement& m);
json::Json write_token_measurements(ElementView<TokenMeasurement> ledger);

}  // namespace tc::context
