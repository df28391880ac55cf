// Module classes described in C++.
//
// A class is a C++ value type T with a static `py_class()` returning its ClassSpec: the
// class name, the constructor's text signature (none: no constructor), the doc, the
// attributes in registration order (each a member of T with its converter, made by
// `field<&T::member>("name")`), the methods and an optional representation. From that
// description the binding builds, once per process and on first need, a heap type
// "builtins.{name}" that is not a base type and has no instance dict or weak references.
//
// The constructor binds its arguments by the text signature, starts from a default T (so
// the defaults are T's member initialisers), converts each given argument into the field of
// the same name in parameter order, runs the class's `finish` step if it has one, and
// builds the instance. A hidden field takes a constructor argument without being an
// attribute (for classes whose state is not a set of attributes). A getter takes the instance
// shared and converts the field into a new Python object; a setter converts the new value
// first, then takes the instance exclusively and swaps it in.
#pragma once

#include <concepts>
#include <new>
#include <string>
#include <vector>

#include "binding/cell.hpp"
#include "binding/convert.hpp"
#include "binding/signature.hpp"

namespace tc::py {

template <class T>
struct Field {
  PyGetSetDef def;
  PyStatus (*assign)(T&, PyObject*);  // converts an argument into the field
  bool none_gives_default;            // None as a constructor argument keeps the default
  bool hidden = false;                 // a constructor parameter only, not an attribute
};

template <class T>
struct ClassSpec {
  const char* name;
  const char* signature = nullptr;  // the constructor's; none: the class has no constructor
  const char* doc = nullptr;
  std::vector<Field<T>> fields{};  // attributes, in registration order
  std::vector<PyMethodDef> methods{};
  std::string (*repr)(const T&) = nullptr;
  // Completes a constructed value after its arguments were converted; a failure has set
  // the Python exception.
  PyStatus (*finish)(T&) = nullptr;
  // For values that hold Python objects: lets the cycle collector see and drop them.
  int (*traverse)(const T&, visitproc, void*) = nullptr;
  void (*clear)(T&) = nullptr;
};

template <class T>
concept PyClass = requires {
  { T::py_class() } -> std::same_as<const ClassSpec<T>&>;
};

template <class M>
struct MemberOf;
template <class C, class F>
struct MemberOf<F C::*> {
  using owner = C;
  using type = F;
};
template <auto M>
using owner_t = typename MemberOf<decltype(M)>::owner;
template <auto M>
using field_t = typename MemberOf<decltype(M)>::type;

// ---- type objects -------------------------------------------------------------------------

// Storage behind one type object; it lives as long as the process, like the type.
struct TypeStorage {
  PyObject* type = nullptr;
  std::string qualified_name;
  std::string doc;
  std::vector<PyGetSetDef> getset;
  std::vector<PyMethodDef> methods{};
  std::vector<PyType_Slot> slots;
  PyType_Spec spec{};
  Signature constructor;
  std::vector<std::size_t> parameter_fields;  // the field of each constructor parameter
};

// Builds the type from the storage's slots plus the doc, attributes and methods. On failure
// raises RuntimeError "An error occurred while initializing class {}" with the cause.
PyObject* build_type(TypeStorage& storage, const char* name, const char* signature, const char* doc,
                     const std::vector<const char*>& field_names, int basicsize, bool gc);

template <class T>
TypeStorage& type_storage() {
  static TypeStorage storage;
  return storage;
}

template <PyClass T>
PyObject* new_slot(PyTypeObject* type, PyObject* args, PyObject* kwargs);
template <PyClass T>
void dealloc_slot(PyObject* self);
template <PyClass T>
PyObject* repr_slot(PyObject* self);
template <PyClass T>
int traverse_slot(PyObject* self, visitproc visit, void* arg);
template <PyClass T>
int clear_slot(PyObject* self);

inline void* slot_fn(auto fn) { return reinterpret_cast<void*>(fn); }

// The class's type object (borrowed; kept for the process's life), created on first request.
// nullptr with RuntimeError "An error occurred while initializing class {}" on failure.
template <PyClass T>
PyObject* type_object() {
  TypeStorage& st = type_storage<T>();
  if (st.type) return st.type;
  const ClassSpec<T>& spec = T::py_class();
  st.getset.clear();
  std::vector<const char*> names;
  for (const Field<T>& f : spec.fields) {
    if (!f.hidden) st.getset.push_back(f.def);
    names.push_back(f.def.name);
  }
  st.methods = spec.methods;
  st.slots = {{Py_tp_new, slot_fn(&new_slot<T>)}, {Py_tp_dealloc, slot_fn(&dealloc_slot<T>)}};
  if (spec.repr) st.slots.push_back({Py_tp_repr, slot_fn(&repr_slot<T>)});
  bool gc = spec.traverse != nullptr;
  if (gc) {
    st.slots.push_back({Py_tp_traverse, slot_fn(&traverse_slot<T>)});
    st.slots.push_back({Py_tp_clear, slot_fn(&clear_slot<T>)});
  }
  return build_type(st, spec.name, spec.signature, spec.doc, names, static_cast<int>(sizeof(Cell<T>)), gc);
}

// For code outside start-up: a failure to create the type is a panic.
template <PyClass T>
PyObject* type_object_or_panic() {
  PyObject* type = type_object<T>();
  if (!type) raise_panic(("failed to create type object for " + std::string(T::py_class().name)).c_str());
  return type;
}

template <PyClass T>
PyObject* alloc_instance(PyTypeObject* type, T&& value) {
  static_assert(std::is_nothrow_move_constructible_v<T>);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* obj = alloc(type, 0);
  if (!obj) return nullptr;
  Cell<T>* c = cell_of<T>(obj);
  new (&c->borrow) std::atomic<std::int64_t>(0);
  new (&c->value) T(std::move(value));
  return obj;
}

// A new instance holding the value.
template <PyClass T>
PyObject* new_instance(T value) {
  PyObject* type = type_object_or_panic<T>();
  if (!type) return nullptr;
  return alloc_instance<T>(reinterpret_cast<PyTypeObject*>(type), std::move(value));
}

// A module class as a value: the callee receives a copy of the instance's value, taken while
// the instance is borrowed shared.
template <PyClass T>
struct Conv<T> {
  static PyResult<T> from_py(PyObject* obj) {
    PyObject* type = type_object_or_panic<T>();
    if (!type) return error_set();
    if (Py_TYPE(obj) != reinterpret_cast<PyTypeObject*>(type)) {
      return raise(PyExc_TypeError, "'" + type_name(obj) + "' object cannot be converted to '" +
                                        T::py_class().name + "'");
    }
    Cell<T>* c = cell_of<T>(obj);
    TC_TRY_ASSIGN(Borrow shared, Borrow::take(c->borrow, Access::Shared));
    return T(c->value);
  }
  static PyObject* to_py(T value) { return new_instance<T>(std::move(value)); }
};

// ---- slots ----------------------------------------------------------------------------------

template <PyClass T>
PyObject* new_slot(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    const ClassSpec<T>& spec = T::py_class();
    if (!spec.signature) {
      raise(PyExc_TypeError, std::string("No constructor defined for ") + spec.name);
      return nullptr;
    }
    const TypeStorage& st = type_storage<T>();
    std::vector<PyObject*> slots(st.constructor.names.size());
    if (!bind_tuple(st.constructor, args, kwargs, slots)) return nullptr;
    T value{};
    for (std::size_t i = 0; i < slots.size(); ++i) {
      PyObject* arg = slots[i];
      if (!arg) continue;
      const Field<T>& f = spec.fields[st.parameter_fields[i]];
      if (f.none_gives_default && arg == Py_None) continue;
      if (!f.assign(value, arg)) {
        prefix_argument_error(st.constructor.names[i]);
        return nullptr;
      }
    }
    if (spec.finish && !spec.finish(value)) return nullptr;
    return alloc_instance<T>(type, std::move(value));
  });
}

template <PyClass T>
void dealloc_slot(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  if (T::py_class().traverse) PyObject_GC_UnTrack(self);
  Cell<T>* c = cell_of<T>(self);
  c->value.~T();
  using Counter = std::atomic<std::int64_t>;
  c->borrow.~Counter();
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

template <PyClass T>
PyObject* repr_slot(PyObject* self) {
  return guarded([&]() -> PyObject* {
    Cell<T>* c = cell_of<T>(self);
    auto shared = Borrow::take(c->borrow, Access::Shared);
    if (!shared) return nullptr;
    return Conv<std::string>::to_py(T::py_class().repr(c->value));
  });
}

template <PyClass T>
int traverse_slot(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  return T::py_class().traverse(cell_of<T>(self)->value, visit, arg);
}

template <PyClass T>
int clear_slot(PyObject* self) {
  T::py_class().clear(cell_of<T>(self)->value);
  return 0;
}

template <auto M, class Owner>
PyStatus assign_field(Owner& value, PyObject* arg) {
  TC_TRY_ASSIGN(field_t<M> converted, Conv<field_t<M>>::from_py(arg));
  value.*M = std::move(converted);
  return tc::Ok{};
}

template <auto M, class Owner>
PyObject* get_field(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    Cell<Owner>* c = cell_of<Owner>(self);
    auto shared = Borrow::take(c->borrow, Access::Shared);
    if (!shared) return nullptr;
    return Conv<field_t<M>>::to_py(c->value.*M);
  });
}

template <auto M, class Owner>
int set_field(PyObject* self, PyObject* value, void* closure) {
  return guarded([&]() -> int {
    if (!value) {
      raise(PyExc_AttributeError, "can't delete attribute");
      return -1;
    }
    auto converted = Conv<field_t<M>>::from_py(value);
    if (!converted) {
      prefix_argument_error(static_cast<const char*>(closure));
      return -1;
    }
    // Declared before the borrow, so the old value is dropped after the borrow is released.
    field_t<M> replaced = std::move(converted).value();
    Cell<Owner>* c = cell_of<Owner>(self);
    auto exclusive = Borrow::take(c->borrow, Access::Exclusive);
    if (!exclusive) return -1;
    std::swap(c->value.*M, replaced);
    return 0;
  });
}

struct FieldOptions {
  const char* doc = nullptr;
  bool read_only = false;
  bool none_gives_default = false;
  bool hidden = false;
};

// An attribute backed by the member M, converted by Conv of its type. Owner is the class;
// M may be a member of one of its bases (a class that reuses a kernel value type).
template <auto M, class Owner = owner_t<M>>
  requires std::derived_from<Owner, owner_t<M>>
Field<Owner> field(const char* name, FieldOptions options = {}) {
  return Field<Owner>{
      PyGetSetDef{name, &get_field<M, Owner>, options.read_only ? nullptr : &set_field<M, Owner>, options.doc,
                  const_cast<char*>(name)},
      &assign_field<M, Owner>, options.none_gives_default, options.hidden};
}

// A read-only attribute computed from the instance, taken shared, by `Get`, a function
// `PyResult<R>(const T&)`; its result is converted by Conv<R>. For an attribute worth
// producing only when it is read.
template <class F>
struct ComputedOf;
template <class T, class R>
struct ComputedOf<PyResult<R> (*)(const T&)> {
  using owner = T;
  using result = R;
};

template <auto Get>
PyObject* get_computed(PyObject* self, void*) {
  using Of = ComputedOf<decltype(Get)>;
  return guarded([&]() -> PyObject* {
    Cell<typename Of::owner>* c = cell_of<typename Of::owner>(self);
    auto shared = Borrow::take(c->borrow, Access::Shared);
    if (!shared) return nullptr;
    PyResult<typename Of::result> got = Get(c->value);
    if (!got) return nullptr;
    return Conv<typename Of::result>::to_py(std::move(got).value());
  });
}

template <auto Get>
Field<typename ComputedOf<decltype(Get)>::owner> computed(const char* name, const char* doc = nullptr) {
  return Field<typename ComputedOf<decltype(Get)>::owner>{
      PyGetSetDef{name, &get_computed<Get>, nullptr, doc, const_cast<char*>(name)},
      [](typename ComputedOf<decltype(Get)>::owner&, PyObject*) -> PyStatus {
        return raise(PyExc_TypeError, "a computed attribute takes no constructor argument");
      },
      false, false};
}

}  // namespace tc::py
