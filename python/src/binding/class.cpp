/*
 * Finishes a type that type_object has started in a TypeStorage holding the base slots, attributes
 * and methods. It builds the doc text, maps each constructor parameter to its field, adds table
 * terminators and the optional slots, and creates the heap type. The spec's slots point into the
 * static storage, which therefore has to outlive the type.
 */
#include "binding/class.hpp"

namespace tc::py {

namespace {

void raise_init_error(const char* name) {
  raise_from_current(PyExc_RuntimeError, std::string("An error occurred while initializing class ") + name);
}

}  // namespace

PyObject* build_type(TypeStorage& st, const char* name, const char* signature, const char* doc,
                     const std::vector<const char*>& field_names, int basicsize, bool gc) {
  st.qualified_name = std::string("builtins.") + name;
  std::string body = doc ? doc : "";
  // The interpreter derives __text_signature__ and __doc__ from "Name(sig)\n--\n\ndoc".
  st.doc = signature ? std::string(name) + signature + "\n--\n\n" + body : body;
  // A signature with an empty doc still yields a doc slot.
  bool has_doc = signature != nullptr || !body.empty();

  st.parameter_fields.clear();
  if (signature) {
    st.constructor = Signature::parse(name, "__new__", signature);
    for (const std::string& param : st.constructor.names) {
      std::size_t index = 0;
      while (index < field_names.size() && param != field_names[index]) ++index;
      // Each parameter needs a field of the same name, hidden fields included. Otherwise the build
      // fails with the cause chained into the initialisation error.
      if (index == field_names.size()) {
        raise(PyExc_RuntimeError, "constructor parameter '" + param + "' has no attribute");
        raise_init_error(name);
        return nullptr;
      }
      // new_slot uses this index into spec.fields to convert the parameter's argument.
      st.parameter_fields.push_back(index);
    }
  }

  // Emptiness is recorded before the terminators are pushed, because afterwards neither vector is
  // ever empty.
  bool has_getset = !st.getset.empty();
  bool has_methods = !st.methods.empty();
  // The interpreter scans these tables up to an all-null entry.
  st.getset.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
  st.methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
  if (has_doc) st.slots.push_back({Py_tp_doc, const_cast<char*>(st.doc.c_str())});
  if (has_getset) st.slots.push_back({Py_tp_getset, st.getset.data()});
  if (has_methods) st.slots.push_back({Py_tp_methods, st.methods.data()});
  st.slots.push_back({0, nullptr});

  unsigned flags = Py_TPFLAGS_DEFAULT;
  if (gc) flags |= Py_TPFLAGS_HAVE_GC;
  st.spec = PyType_Spec{st.qualified_name.c_str(), basicsize, 0, flags, st.slots.data()};
  PyObject* type = PyType_FromSpec(&st.spec);
  if (!type) {
    raise_init_error(name);
    return nullptr;
  }
  st.type = type;
  return type;
}

}  // namespace tc::py
