// Conversions between Python objects and the values the binding holds, one Conv<T> per C++
// type: from_py(obj) -> PyResult<T> (a borrowed object in, the error texts of the module's
// boundary on refusal) and to_py(value) -> a new reference, or nullptr with an exception set.
// Module classes convert as values through the specialisation in class.hpp.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "binding/errors.hpp"

namespace tc::py {

template <class T>
struct Conv;

// A byte string (Python bytes).
struct Bytes {
  std::string data;
};

// Text: a str (or a subclass), taken as UTF-8.
template <>
struct Conv<std::string> {
  static PyResult<std::string> from_py(PyObject* obj);
  static PyObject* to_py(const std::string& value);
};

// Boolean: a bool, or NumPy's boolean scalar through its truth value.
template <>
struct Conv<bool> {
  static PyResult<bool> from_py(PyObject* obj);
  static PyObject* to_py(bool value);
};

// 64-bit float: whatever the interpreter converts to a float.
template <>
struct Conv<double> {
  static PyResult<double> from_py(PyObject* obj);
  static PyObject* to_py(double value);
};

// Unsigned 64-bit integer: any integer value from 0 to 2^64-1.
template <>
struct Conv<std::uint64_t> {
  static PyResult<std::uint64_t> from_py(PyObject* obj);
  static PyObject* to_py(std::uint64_t value);
};

// Read as a signed 64-bit integer; the narrower range is checked afterwards.
PyResult<long long> read_i64(PyObject* obj);

// Unsigned integers narrower than 64 bits.
template <class U>
  requires(std::is_unsigned_v<U> && !std::is_same_v<U, bool> && sizeof(U) < sizeof(std::uint64_t))
struct Conv<U> {
  static PyResult<U> from_py(PyObject* obj) {
    TC_TRY_ASSIGN(long long v, read_i64(obj));
    if (v < 0 || static_cast<unsigned long long>(v) > std::numeric_limits<U>::max()) {
      return raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    }
    return static_cast<U>(v);
  }
  static PyObject* to_py(U value) { return PyLong_FromUnsignedLongLong(value); }
};

// Bytes: bytes or a subclass, not bytearray or memoryview.
template <>
struct Conv<Bytes> {
  static PyResult<Bytes> from_py(PyObject* obj);
  static PyObject* to_py(const Bytes& value);
};

// No value: None (a method that returns nothing).
template <>
struct Conv<tc::Ok> {
  static PyObject* to_py(tc::Ok) { return Py_NewRef(Py_None); }
};

// Any object, kept as it is.
template <>
struct Conv<Ref> {
  static PyResult<Ref> from_py(PyObject* obj) { return Ref::borrow(obj); }
  static PyObject* to_py(const Ref& value) { return Ref(value).release(); }
};

// Optional: None means absent.
template <class T>
struct Conv<std::optional<T>> {
  static PyResult<std::optional<T>> from_py(PyObject* obj) {
    if (obj == Py_None) return std::optional<T>();
    TC_TRY_ASSIGN(T value, Conv<T>::from_py(obj));
    return std::optional<T>(std::move(value));
  }
  static PyObject* to_py(const std::optional<T>& value) {
    if (!value) return Py_NewRef(Py_None);
    return Conv<T>::to_py(*value);
  }
};

// Checks that obj may be read as a list (any sequence but a str) and opens its iterator.
PyResult<Ref> open_sequence(PyObject* obj);

// List: any sequence except a str, its elements converted in iteration order.
template <class T>
struct Conv<std::vector<T>> {
  static PyResult<std::vector<T>> from_py(PyObject* obj) {
    TC_TRY_ASSIGN(Ref iter, open_sequence(obj));
    std::vector<T> out;
    while (Ref item = Ref::steal(PyIter_Next(iter.get()))) {
      TC_TRY_ASSIGN(T value, Conv<T>::from_py(item.get()));
      out.push_back(std::move(value));
    }
    if (PyErr_Occurred()) return error_set();
    return out;
  }
  static PyObject* to_py(const std::vector<T>& values) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < values.size(); ++i) {
      PyObject* item = Conv<T>::to_py(values[i]);
      if (!item || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item) != 0) return nullptr;
    }
    return list.release();
  }
};

}  // namespace tc::py
