// The request of the verifiable runtime: one recorded operation, a command, and the
// evidence the host kept of that run (journal records, session-log streams, checkpoints),
// every item given as its raw bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace tc::verifiable {

// One evidence item's bytes. In the request each is a JSON array of integers 0..255; what
// the bytes hold is not looked at while the request is read.
using EvidenceBytes = std::string;

struct JsonEvidence {
  std::vector<EvidenceBytes> journal;
  std::vector<std::vector<EvidenceBytes>> session_logs;  // one list of event lines per stream
  std::vector<EvidenceBytes> checkpoints;
};

struct JsonOperationRequest {
  std::string operation_id;
  std::string command;  // "verify", "replay", "fork" or "inspect", matched exactly
  JsonEvidence evidence;
  bool strict = false;
  bool require_complete = false;
  std::optional<std::uint64_t> at_step;
};

// Reads byte arrays: a list of byte strings, and a list of streams of byte strings.
Status<json::Error> read_byte_string_list(json::Source& s, std::vector<EvidenceBytes>& out);
Status<json::Error> read_byte_string_streams(json::Source& s, std::vector<std::vector<EvidenceBytes>>& out);

// Reads the request text (object or array form, unknown members skipped); the refusal is the
// reader's error with its position.
json::Read<JsonOperationRequest> read_verifiable_request(std::string_view text);

}  // namespace tc::verifiable

template <>
struct tc::json::RecordSpec<tc::verifiable::JsonEvidence> {
  using R = tc::verifiable::JsonEvidence;
  static constexpr std::string_view name = "JsonEvidence";
  static constexpr auto fields =
      Fields{def("journal", &R::journal).read_with(tc::verifiable::read_byte_string_list),
             def("session_logs", &R::session_logs).read_with(tc::verifiable::read_byte_string_streams),
             def("checkpoints", &R::checkpoints).read_with(tc::verifiable::read_byte_string_list)};
  static constexpr Unknown unknown = Unknown::Skip;
};

template <>
struct tc::json::RecordSpec<tc::verifiable::JsonOperationRequest> {
  using R = tc::verifiable::JsonOperationRequest;
  static constexpr std::string_view name = "JsonOperationRequest";
  // In array form all six values are needed: at_step must be given, null for none.
  static constexpr auto fields = Fields{req("operation_id", &R::operation_id),
                                        req("command", &R::command),
                                        def("evidence", &R::evidence),
                                        def("strict", &R::strict),
                                        def("require_complete", &R::require_complete),
                                        opt("at_step", &R::at_step).element_required()};
  static constexpr Unknown unknown = Unknown::Skip;
};
