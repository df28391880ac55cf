/*
 * Initializes the extension module once per process and fills its namespace. start_module ties the
 * module to the first interpreter that imports it and caches the module object. Later imports in
 * that interpreter get the cached object; any other interpreter gets ImportError. add_class and
 * add_functions feed add_to_module, which keeps `__all__` in the order of insertion.
 */
#include "binding/module.hpp"

#include <string>

namespace tc::py {

PyObject* start_module(ModuleOnce& once, PyModuleDef& def, PyStatus (*body)(PyObject* module)) {
  return guarded([&]() -> PyObject* {
    std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id == -1 && PyErr_Occurred()) return nullptr;
    std::int64_t expected = -1;
    // The first caller swaps -1 for its id. On a later call the swap fails and `expected` receives
    // the stored id, so only a different interpreter is refused.
    if (!once.interpreter.compare_exchange_strong(expected, id) && expected != id) {
      raise(PyExc_ImportError, std::string(def.m_name) +
                                   " does not support sub-interpreters: only the first interpreter that "
                                   "imported it in this process may use it");
      return nullptr;
    }
    if (once.module) return Py_NewRef(once.module);
    Ref module = Ref::steal(PyModule_Create(&def));
    if (!module) return nullptr;
    // Nothing is cached when the body fails, so a later import rebuilds the module.
    if (!body(module.get())) return nullptr;
    // A second reference is kept here for later imports; the other one goes to the interpreter.
    once.module = Ref(module).release();
    return module.release();
  });
}

PyStatus add_to_module(PyObject* module, const char* name, PyObject* value) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing attribute is repaired; any other lookup error is passed on.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return error_set();
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) != 0) return error_set();
  }
  Ref key = Ref::steal(PyUnicode_FromString(name));
  if (!key || PyList_Append(all.get(), key.get()) != 0) return error_set();
  if (PyObject_SetAttrString(module, name, value) != 0) return error_set();
  return tc::Ok{};
}

PyStatus add_functions(PyObject* module, std::span<PyMethodDef> functions) {
  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  if (!module_name) return error_set();
  for (PyMethodDef& def : functions) {
    // The function object points at `def`, so the entries must outlive the module; the module name
    // becomes its `__module__`.
    Ref fn = Ref::steal(PyCFunction_NewEx(&def, module, module_name.get()));
    if (!fn) return error_set();
    TC_TRY(add_to_module(module, def.ml_name, fn.get()));
  }
  return tc::Ok{};
}

}  // namespace tc::py
