// Module start-up: one module object per process, refused to every interpreter but the
// first one that imports it, filled by a body that adds attributes in order and lists each
// name in `__all__`.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "binding/class.hpp"

namespace tc::py {

struct ModuleOnce {
  std::atomic<std::int64_t> interpreter{-1};  // the first importing interpreter's id
  PyObject* module = nullptr;                 // kept for the process's life once created
};

// The body of an init function. The module definition has m_size 0, so that the interpreter
// calls the init function again on every import after the first (from a sub-interpreter
// too), and this check runs each time. Returns a new reference, or nullptr with an exception.
PyObject* start_module(ModuleOnce& once, PyModuleDef& def, PyStatus (*body)(PyObject* module));

// Appends the name to the module's `__all__` (made empty first if missing), then sets the
// attribute. `value` is borrowed.
PyStatus add_to_module(PyObject* module, const char* name, PyObject* value);

template <PyClass T>
PyStatus add_class(PyObject* module) {
  PyObject* type = type_object<T>();
  if (!type) return error_set();
  return add_to_module(module, T::py_class().name, type);
}

// Adds each function, bound to the module, in order.
PyStatus add_functions(PyObject* module, std::span<PyMethodDef> functions);

}  // namespace tc::py
