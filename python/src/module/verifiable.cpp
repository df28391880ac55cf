/*
 * Passes the request to the verifiable runtime and returns its answer text; a refusal becomes a
 * ValueError.
 */
#include "module/verifiable.hpp"

#include "verifiable/run.hpp"

namespace tc::py {

PyResult<std::string> verifiable_operation_json(std::string request) {
  auto answer = verifiable::run_verifiable_command(request);
  if (!answer) return raise(PyExc_ValueError, answer.error());
  return std::move(answer).value();
}

}  // namespace tc::py
