/*
 * Hands the bundle text to the kernel validator; a validator error becomes ValueError carrying its
 * text.
 */
#include "module/evolution.hpp"

#include "evolution/validate.hpp"

namespace tc::py {

PyResult<std::string> evolution_validate_json(std::string request) {
  auto answer = evolution::validate_evolution_bundle_json(request);
  if (!answer) return raise(PyExc_ValueError, answer.error());
  return std::move(answer).value();
}

}  // namespace tc::py
