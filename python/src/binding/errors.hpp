// Failures at the Python boundary. Inside the binding a failure is a value: PyResult<T>
// carries either the value or the fact that a Python exception is now set. At each entry
// point from the interpreter, guarded() turns any escaping C++ exception (a violated
// invariant above all) into the panic exception, so no C++ exception reaches the interpreter.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include "binding/ref.hpp"
#include "util/invariant.hpp"
#include "util/result.hpp"

namespace tc::py {

// Marks that a Python exception is set.
struct PyErrSet {};

template <class T>
using PyResult = tc::Result<T, PyErrSet>;
using PyStatus = PyResult<tc::Ok>;

inline tc::Err<PyErrSet> error_set() { return tc::Err{PyErrSet{}}; }

// Sets `type` with the message and returns the failure.
tc::Err<PyErrSet> raise(PyObject* type, std::string_view message);

// The `__name__` of the object's type, for messages.
std::string type_name(PyObject* obj);

// str(obj) as UTF-8; empty when that fails (the failure is cleared).
std::string str_of(PyObject* obj);

// Raises type(message) with the pending exception, if any, as its cause.
void raise_from_current(PyObject* type, std::string_view message);

// When the pending exception is a TypeError, replaces it by
// TypeError("argument '{name}': {message}") whose cause is the original.
void prefix_argument_error(std::string_view name);

// The binding's panic exception: a subclass of BaseException, created once per process.
PyObject* panic_exception();
void raise_panic(const char* message) noexcept;

// Runs an entry point's body; any C++ exception becomes the panic exception and the entry
// returns its failure value (nullptr for objects, -1 for status codes).
template <class F>
auto guarded(F&& body) noexcept -> decltype(body()) {
  using R = decltype(body());
  try {
    return body();
  } catch (const tc::InvariantViolation& e) {
    raise_panic(e.what());
  } catch (const std::exception& e) {
    raise_panic(e.what());
  } catch (...) {
    raise_panic("unknown C++ exception");
  }
  if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    return R(-1);
  }
}

}  // namespace tc::py
