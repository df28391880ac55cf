/*
 * Each function passes the request text to the context dispatcher and returns its answer, raising
 * a failure's message as ValueError.
 */
#include "module/context_dispatch.hpp"

#include "context/dispatch.hpp"

namespace tc::py {

PyResult<std::string> context_prepare_json(std::string request) {
  auto answer = context::prepare_context_dispatch_json(request);
  if (!answer) return raise(PyExc_ValueError, answer.error());
  return std::move(answer).value();
}

PyResult<std::string> context_verify_json(std::string request) {
  auto answer = context::verify_context_dispatch_json(request);
  if (!answer) return raise(PyExc_ValueError, answer.error());
  return std::move(answer).value();
}

}  // namespace tc::py
