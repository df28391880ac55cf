#include "verifiable/run.hpp"

#include "json/writer.hpp"
#include "verifiable/commands.hpp"
#include "verifiable/documents.hpp"
#include "verifiable/evidence.hpp"
#include "verifiable/request.hpp"

namespace tc::verifiable {

namespace {

json::Json run_verify(const JsonOperationRequest& request) {
  const JsonEvidence& evidence = request.evidence;
  VerificationResult result =
      verify_checkpoint_evidence(evidence.journal, evidence.session_logs, evidence.checkpoints, request.strict);
  // The verdict is decided on the whole result, before it is narrowed to the operation.
  const ReportVerdict verdict = decide_report_verdict(result, request.operation_id, request.require_complete);
  return write_verify_document(request.operation_id, request.require_complete, verdict,
                               narrow_to_operation(std::move(result), request.operation_id));
}

}  // namespace

Result<std::string, std::string> run_verifiable_command(std::string_view text) {
  auto read = read_verifiable_request(text);
  if (!read) return Err{"invalid verifiable request: " + read.error().to_string()};
  const JsonOperationRequest& request = *read;

  // The documents are value trees written into memory: neither building nor writing them
  // can fail, so "could not serialize/encode verifiable result" never arises.
  json::Json document;
  if (request.command == "inspect") {
    document = write_inspect_document(inspect_operation_evidence(request.operation_id, request.evidence, request.strict));
  } else if (request.command == "verify") {
    document = run_verify(request);
  } else if (request.command == "replay") {
    document = write_replay_result(
        replay_operation_evidence(request.operation_id, request.evidence, request.strict, request.at_step));
  } else if (request.command == "fork") {
    if (!request.at_step) return Err{std::string("fork requires at_step")};
    auto fork = fork_operation_at_step(request.operation_id, request.evidence, request.strict, *request.at_step);
    if (!fork) return Err{std::move(fork).error()};
    document = write_fork_result(*fork);
  } else {
    return Err{"unknown verifiable command: " + request.command};
  }
  return json::to_compact_json(document);
}

}  // namespace tc::verifiable
