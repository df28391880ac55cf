/*
 * Binds call arguments to named parameter slots from a parsed text signature and raises
 * CPython-style TypeErrors for bad calls. bind_fastcall serves vectorcall entries and bind_tuple
 * serves tuple-and-dict entries. Both clear the slots, place positionals, then keywords, then
 * check the required prefix, so a null slot afterwards means an omitted optional parameter. Slots
 * hold borrowed pointers into the caller's arguments.
 */
#include "binding/signature.hpp"

namespace tc::py {

Signature Signature::parse(std::string_view owner, std::string_view callable, std::string_view text) {
  Signature sig;
  // full_name is the message prefix: "parse()" for a module function or "Owner.parse()" for a
  // method.
  sig.full_name = owner.empty() ? std::string(callable) + "()"
                                : std::string(owner) + "." + std::string(callable) + "()";
  sig.required = signature_shape(text).required;
  bool well_formed = for_each_parameter(text, [&](std::string_view name, bool) { sig.names.emplace_back(name); });
  // A malformed signature is a programming error and throws rather than setting a Python
  // exception.
  TC_INVARIANT(well_formed, "a text signature is a parenthesised parameter list");
  return sig;
}

namespace {

std::string quoted_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      // Two names give "'a' and 'b'"; three give "'a', 'b', and 'c'".
      if (names.size() == 2) {
        out += " and ";
      } else {
        out += i + 1 == names.size() ? ", and " : ", ";
      }
    }
    out += "'" + names[i] + "'";
  }
  return out;
}

PyStatus too_many_positional(const Signature& sig, std::size_t given) {
  // With 1 required of 3 parameters and 4 given: "f() takes from 1 to 3 positional arguments but 4
  // were given".
  std::string count = sig.required == sig.names.size()
                          ? std::to_string(sig.names.size())
                          : "from " + std::to_string(sig.required) + " to " + std::to_string(sig.names.size());
  return raise(PyExc_TypeError, sig.full_name + " takes " + count + " positional arguments but " +
                                    std::to_string(given) + (given == 1 ? " was" : " were") + " given");
}

// Places one keyword argument; the name is a str object.
PyStatus place_keyword(const Signature& sig, PyObject* name, PyObject* value, std::span<PyObject*> slots) {
  std::string key;
  if (PyUnicode_Check(name)) {
    Py_ssize_t n = 0;
    const char* data = PyUnicode_AsUTF8AndSize(name, &n);
    if (!data) return error_set();
    key.assign(data, static_cast<std::size_t>(n));
  } else {
    // A name that is not a str is still turned into text for the error messages that follow.
    key = str_of(name);
  }
  for (std::size_t i = 0; i < sig.names.size(); ++i) {
    if (sig.names[i] != key) continue;
    // A slot already filled, positionally or by an earlier keyword, is a duplicate.
    if (slots[i]) return raise(PyExc_TypeError, sig.full_name + " got multiple values for argument '" + key + "'");
    slots[i] = value;
    return tc::Ok{};
  }
  return raise(PyExc_TypeError, sig.full_name + " got an unexpected keyword argument '" + key + "'");
}

PyStatus check_required(const Signature& sig, std::span<PyObject*> slots) {
  std::vector<std::string> missing;
  // Only the first `required` slots are checked, since required parameters precede the omittable
  // ones.
  for (std::size_t i = 0; i < sig.required; ++i) {
    if (!slots[i]) missing.push_back(sig.names[i]);
  }
  if (missing.empty()) return tc::Ok{};
  return raise(PyExc_TypeError, sig.full_name + " missing " + std::to_string(missing.size()) +
                                    " required positional argument" + (missing.size() == 1 ? "" : "s") + ": " +
                                    quoted_names(missing));
}

}  // namespace

PyStatus bind_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       std::span<PyObject*> slots) {
  TC_INVARIANT(slots.size() == sig.names.size(), "one slot per parameter");
  for (PyObject*& slot : slots) slot = nullptr;
  std::size_t positional = static_cast<std::size_t>(nargs);
  // Refused before anything is written, which keeps slots within their span.
  if (positional > sig.names.size()) return too_many_positional(sig, positional);
  for (std::size_t i = 0; i < positional; ++i) slots[i] = args[i];
  if (kwnames) {
    Py_ssize_t count = PyTuple_Size(kwnames);
    if (count < 0) return error_set();
    for (Py_ssize_t k = 0; k < count; ++k) {
      PyObject* name = PyTuple_GetItem(kwnames, k);
      if (!name) return error_set();
      // In the vectorcall convention, keyword values follow the positional ones in `args`, in
      // `kwnames` order.
      TC_TRY(place_keyword(sig, name, args[nargs + k], slots));
    }
  }
  return check_required(sig, slots);
}

PyStatus bind_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, std::span<PyObject*> slots) {
  TC_INVARIANT(slots.size() == sig.names.size(), "one slot per parameter");
  for (PyObject*& slot : slots) slot = nullptr;
  Py_ssize_t nargs = args ? PyTuple_Size(args) : 0;
  if (nargs < 0) return error_set();
  std::size_t positional = static_cast<std::size_t>(nargs);
  if (positional > sig.names.size()) return too_many_positional(sig, positional);
  for (std::size_t i = 0; i < positional; ++i) {
    // Borrowed items from the tuple; they stay alive while the caller holds `args`.
    slots[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));
    if (!slots[i]) return error_set();
  }
  if (kwargs) {
    Py_ssize_t pos = 0;
    PyObject *name = nullptr, *value = nullptr;
    while (PyDict_Next(kwargs, &pos, &name, &value)) TC_TRY(place_keyword(sig, name, value, slots));
  }
  return check_required(sig, slots);
}

}  // namespace tc::py
