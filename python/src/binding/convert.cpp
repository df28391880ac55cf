/*
 * Converts between Python objects and the binding's C++ values: text, booleans, floats, unsigned
 * integers and byte strings, plus the signed read that the narrower unsigned conversions check
 * afterwards and the sequence opening that list conversion iterates. Each from_py either returns
 * the value or sets a Python exception and returns error_set(). Refusals of the wrong type go
 * through cannot_convert, so they share one TypeError wording.
 */
#include "binding/convert.hpp"

namespace tc::py {

namespace {

// Yields, for instance, "'int' object cannot be converted to 'PyString'"; the target is a label
// for the message only.
tc::Err<PyErrSet> cannot_convert(PyObject* obj, const char* target) {
  return raise(PyExc_TypeError, "'" + type_name(obj) + "' object cannot be converted to '" + target + "'");
}

// NumPy's boolean scalar (numpy.bool_, named numpy.bool since NumPy 2).
bool is_numpy_bool(PyObject* obj) {
  // Matches the type's `__module__` and name rather than importing NumPy, so NumPy need not be
  // loaded.
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  Ref module = Ref::steal(PyObject_GetAttrString(type, "__module__"));
  if (!module) {
    // A type without `__module__` just isn't NumPy's bool; the lookup error must not stay pending.
    PyErr_Clear();
    return false;
  }
  if (str_of(module.get()) != "numpy") return false;
  std::string name = type_name(obj);
  return name == "bool_" || name == "bool";
}

}  // namespace

PyResult<std::string> Conv<std::string>::from_py(PyObject* obj) {
  // Subclasses of str pass the check; any other object, bytes included, is refused here.
  if (!PyUnicode_Check(obj)) return cannot_convert(obj, "PyString");
  Py_ssize_t n = 0;
  // This can fail, for example on a str holding lone surrogates. Copying with the length keeps
  // embedded NUL characters.
  const char* data = PyUnicode_AsUTF8AndSize(obj, &n);
  if (!data) return error_set();
  return std::string(data, static_cast<std::size_t>(n));
}

PyObject* Conv<std::string>::to_py(const std::string& value) {
  return PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
}

PyResult<bool> Conv<bool>::from_py(PyObject* obj) {
  // Identity with the two singletons: the ints 0 and 1 are refused, not read as booleans.
  if (obj == Py_True) return true;
  if (obj == Py_False) return false;
  if (is_numpy_bool(obj)) {
    int truth = PyObject_IsTrue(obj);
    if (truth < 0) return error_set();
    return truth == 1;
  }
  return cannot_convert(obj, "PyBool");
}

PyObject* Conv<bool>::to_py(bool value) { return PyBool_FromLong(value ? 1 : 0); }

PyResult<double> Conv<double>::from_py(PyObject* obj) {
  // -1.0 is also a valid result, so only a pending error marks failure.
  double v = PyFloat_AsDouble(obj);
  if (v == -1.0 && PyErr_Occurred()) return error_set();
  return v;
}

PyObject* Conv<double>::to_py(double value) { return PyFloat_FromDouble(value); }

PyResult<std::uint64_t> Conv<std::uint64_t>::from_py(PyObject* obj) {
  // Accepts int and objects with `__index__`; a float is refused with a TypeError here.
  Ref index = Ref::steal(PyNumber_Index(obj));
  if (!index) return error_set();
  // A negative value or one above 2^64-1 sets OverflowError, and the all-ones result is then
  // ambiguous.
  unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return error_set();
  return static_cast<std::uint64_t>(v);
}

PyObject* Conv<std::uint64_t>::to_py(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }

PyResult<long long> read_i64(PyObject* obj) {
  Ref index = Ref::steal(PyNumber_Index(obj));
  if (!index) return error_set();
  // Values outside the signed 64-bit range set OverflowError; the caller's own range check covers
  // narrower types.
  long long v = PyLong_AsLongLong(index.get());
  if (v == -1 && PyErr_Occurred()) return error_set();
  return v;
}

PyResult<Bytes> Conv<Bytes>::from_py(PyObject* obj) {
  // bytearray and memoryview fail this check, while bytes subclasses pass.
  if (!PyBytes_Check(obj)) return cannot_convert(obj, "PyBytes");
  char* data = nullptr;
  Py_ssize_t n = 0;
  if (PyBytes_AsStringAndSize(obj, &data, &n) != 0) return error_set();
  return Bytes{std::string(data, static_cast<std::size_t>(n))};
}

PyObject* Conv<Bytes>::to_py(const Bytes& value) {
  return PyBytes_FromStringAndSize(value.data.data(), static_cast<Py_ssize_t>(value.data.size()));
}

PyResult<Ref> open_sequence(PyObject* obj) {
  // A str is itself a sequence, so it is refused before it could be split into characters.
  if (PyUnicode_Check(obj)) return raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
  if (!PySequence_Check(obj)) return cannot_convert(obj, "Sequence");
  // The caller gets the iterator, not the sequence.
  Ref iter = Ref::steal(PyObject_GetIter(obj));
  if (!iter) return error_set();
  return iter;
}

}  // namespace tc::py
