/*
 * Builds and reports Python exceptions for the binding: plain raises, exceptions chained to the
 * pending one, a prefixed TypeError for a bad argument, and the process-wide panic exception.
 * type_name and str_of make message text and never leave an error pending. raise_from_current
 * consumes the pending exception as the cause; prefix_argument_error puts its exception back first
 * for exactly that reason.
 */
#include "binding/errors.hpp"

namespace tc::py {

tc::Err<PyErrSet> raise(PyObject* type, std::string_view message) {
  // If the message cannot be built, the failure of that call is the pending exception, and the
  // result is still error_set().
  Ref text = Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (text) PyErr_SetObject(type, text.get());
  return error_set();
}

std::string type_name(PyObject* obj) {
  Ref name = Ref::steal(PyType_GetName(Py_TYPE(obj)));
  std::string out = name ? str_of(name.get()) : std::string();
  if (!name) PyErr_Clear();
  // An empty or unreadable name becomes "object", so messages never show an empty type.
  return out.empty() ? std::string("object") : out;
}

std::string str_of(PyObject* obj) {
  Ref s = Ref::steal(PyObject_Str(obj));
  if (!s) {
    PyErr_Clear();
    return {};
  }
  Py_ssize_t n = 0;
  const char* data = PyUnicode_AsUTF8AndSize(s.get(), &n);
  if (!data) {
    PyErr_Clear();
    return {};
  }
  return std::string(data, static_cast<std::size_t>(n));
}

void raise_from_current(PyObject* type, std::string_view message) {
  PyObject *cause_type = nullptr, *cause = nullptr, *trace = nullptr;
  // Fetching clears the pending error; normalizing turns the value into an exception instance that
  // can be a cause.
  PyErr_Fetch(&cause_type, &cause, &trace);
  if (cause_type) PyErr_NormalizeException(&cause_type, &cause, &trace);
  Ref t = Ref::steal(cause_type), v = Ref::steal(cause), tb = Ref::steal(trace);
  // Fetch keeps the traceback apart, so it is put back on the instance before chaining.
  if (v && tb) PyException_SetTraceback(v.get(), tb.get());
  Ref text = Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  Ref raised = text ? Ref::steal(PyObject_CallFunctionObjArgs(type, text.get(), nullptr)) : Ref();
  if (!raised) return;  // the failure to build it is the pending error
  // PyException_SetCause takes over the reference, hence release().
  if (v) PyException_SetCause(raised.get(), v.release());
  PyErr_Restore(Ref::borrow(type).release(), raised.release(), nullptr);
}

void prefix_argument_error(std::string_view name) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  std::string message = "argument '" + std::string(name) + "': " + (value ? str_of(value) : std::string());
  // Restored so that raise_from_current picks it up as the cause of the prefixed error.
  PyErr_Restore(type, value, trace);
  raise_from_current(PyExc_TypeError, message);
}

PyObject* panic_exception() {
  // Created once per process and kept for its life.
  static PyObject* type = nullptr;
  // If creation fails the pointer stays null and the next call tries again.
  if (!type) {
    type = PyErr_NewExceptionWithDoc(
        "taloncrest._kernel.PanicException",
        "A violated internal invariant of the kernel. Derives from BaseException, so that "
        "`except Exception` does not swallow it.",
        PyExc_BaseException, nullptr);
  }
  return type;
}

void raise_panic(const char* message) noexcept {
  // Clearing comes first because creating the exception type must not run with an error already
  // pending.
  PyErr_Clear();
  PyObject* type = panic_exception();
  if (!type) {
    PyErr_Clear();
    // SystemError is the fallback when the panic type cannot be created.
    type = PyExc_SystemError;
  }
  PyErr_SetString(type, message);
}

}  // namespace tc::py
