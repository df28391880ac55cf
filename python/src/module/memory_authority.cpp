/*
 * Forwards the request text to the kernel's memory authority; its error string is raised as
 * ValueError.
 */
#include "module/memory_authority.hpp"

#include "runtime/kernel/wire/config/memory_authority.hpp"

namespace tc::py {

PyResult<std::string> memory_authority_json(std::string request) {
  auto answer = tc::config::answer_memory_authority_request(request);
  if (!answer) return raise(PyExc_ValueError, answer.error());
  return std::move(answer).value();
}

}  // namespace tc::py
