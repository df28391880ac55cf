// Module functions, methods and static methods described by a C++ function.
//
// A callable is a C++ function returning PyResult<R>; its text signature names its
// parameters, and its C++ parameter types choose their conversions:
//   - a plain type T: required, converted by Conv<T>;
//   - std::optional<T>: default None (None or omission is absent);
//   - Defaulted<T>: a default other than None, applied by the callee; an explicit None is
//     converted as T (and so refused unless T accepts it).
// An instance method's first parameter is the value: `const T&` borrows the object shared,
// `T&` exclusively. The borrow is taken before any argument is converted, and the result R
// becomes a new Python object through Conv<R>.
//
//   function<"parse_verdict", "(content)", &parse_verdict>(doc)       -> a module function
//   method<"prepare", "(input_json)", &prepare>()                     -> an instance method
//   static_method<ContentPartObj, "text_part", "(text)", &text_part>() -> a static method
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "binding/class.hpp"

namespace tc::py {

template <class T>
struct Defaulted {
  std::optional<T> given;
  T or_default(T fallback) && { return given ? std::move(*given) : std::move(fallback); }
};

template <class A>
struct ArgKind {
  static constexpr bool omittable = false;
};
template <class U>
struct ArgKind<std::optional<U>> {
  static constexpr bool omittable = true;
};
template <class U>
struct ArgKind<Defaulted<U>> {
  static constexpr bool omittable = true;
  using inner = U;
};

template <class A>
PyResult<A> convert_argument(PyObject* slot) {
  if constexpr (requires { typename ArgKind<A>::inner; }) {
    if (!slot) return A{};
    TC_TRY_ASSIGN(typename ArgKind<A>::inner value, Conv<typename ArgKind<A>::inner>::from_py(slot));
    return A{std::move(value)};
  } else if constexpr (ArgKind<A>::omittable) {
    if (!slot) return A{};
    return Conv<A>::from_py(slot);
  } else {
    return Conv<A>::from_py(slot);
  }
}

template <class A>
bool convert_into(std::optional<A>& out, PyObject* slot, const std::string& name) {
  PyResult<A> converted = convert_argument<A>(slot);
  if (!converted) {
    prefix_argument_error(name);
    return false;
  }
  out.emplace(std::move(converted).value());
  return true;
}

template <class... A>
constexpr bool fits_shape(SignatureShape shape) {
  constexpr bool omittable[] = {ArgKind<std::decay_t<A>>::omittable..., false};
  if (sizeof...(A) != shape.params) return false;
  for (std::size_t i = 0; i < sizeof...(A); ++i) {
    if (!omittable[i] && i >= shape.required) return false;
  }
  return true;
}

template <class Tuple>
struct ShapeCheck;
template <class... A>
struct ShapeCheck<std::tuple<A...>> {
  static constexpr bool fits(SignatureShape shape) { return fits_shape<A...>(shape); }
};

template <class F>
struct Callable;
template <class R, class... A>
struct Callable<PyResult<R> (*)(A...)> {
  using result = R;
  using params = std::tuple<A...>;
};

// Converts the bound slots in parameter order and calls F(self..., args...).
template <auto F, class... A, class... Self>
PyObject* convert_and_call(std::tuple<A...>*, std::span<PyObject*> slots, const Signature& sig, Self&... self) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> PyObject* {
    std::tuple<std::optional<std::decay_t<A>>...> values;
    bool ok = true;
    ((ok = ok && convert_into(std::get<I>(values), slots[I], sig.names[I])), ...);
    if (!ok) return nullptr;
    auto result = F(self..., std::move(*std::get<I>(values))...);
    if (!result) return nullptr;
    return Conv<typename Callable<decltype(F)>::result>::to_py(std::move(result).value());
  }(std::index_sequence_for<A...>{});
}

template <class Tuple>
struct DropFirst;
template <class First, class... Rest>
struct DropFirst<std::tuple<First, Rest...>> {
  using first = First;
  using rest = std::tuple<Rest...>;
};

template <class Owner>
const char* owner_name() {
  if constexpr (std::is_void_v<Owner>) {
    return "";
  } else {
    return Owner::py_class().name;
  }
}

// Module functions and static methods: no object to borrow.
template <class Owner, FixedString Name, FixedString Sig, auto F>
PyObject* free_trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using Params = typename Callable<decltype(F)>::params;
  return guarded([&]() -> PyObject* {
    static const Signature sig = Signature::parse(owner_name<Owner>(), Name.view(), Sig.view());
    std::array<PyObject*, std::tuple_size_v<Params>> slots{};
    if (!bind_fastcall(sig, args, nargs, kwnames, slots)) return nullptr;
    return convert_and_call<F>(static_cast<Params*>(nullptr), slots, sig);
  });
}

// Instance methods: borrow the object, then convert the arguments.
template <FixedString Name, FixedString Sig, auto F>
PyObject* method_trampoline(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using Split = DropFirst<typename Callable<decltype(F)>::params>;
  using T = std::remove_cvref_t<typename Split::first>;
  constexpr Access access =
      std::is_const_v<std::remove_reference_t<typename Split::first>> ? Access::Shared : Access::Exclusive;
  return guarded([&]() -> PyObject* {
    static const Signature sig = Signature::parse(T::py_class().name, Name.view(), Sig.view());
    std::array<PyObject*, std::tuple_size_v<typename Split::rest>> slots{};
    if (!bind_fastcall(sig, args, nargs, kwnames, slots)) return nullptr;
    Cell<T>* c = cell_of<T>(self);
    auto borrow = Borrow::take(c->borrow, access);
    if (!borrow) return nullptr;
    return convert_and_call<F>(static_cast<typename Split::rest*>(nullptr), slots, sig, c->value);
  });
}

// Instance methods without parameters (the interpreter refuses any argument).
template <auto F>
PyObject* noargs_trampoline(PyObject* self, PyObject*) {
  using Split = DropFirst<typename Callable<decltype(F)>::params>;
  using T = std::remove_cvref_t<typename Split::first>;
  constexpr Access access =
      std::is_const_v<std::remove_reference_t<typename Split::first>> ? Access::Shared : Access::Exclusive;
  return guarded([&]() -> PyObject* {
    Cell<T>* c = cell_of<T>(self);
    auto borrow = Borrow::take(c->borrow, access);
    if (!borrow) return nullptr;
    auto result = F(c->value);
    if (!result) return nullptr;
    return Conv<typename Callable<decltype(F)>::result>::to_py(std::move(result).value());
  });
}

template <class Fn>
PyCFunction as_cfunction(Fn fn) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

// "name(sig)\n--\n\ndoc", kept for the process's life (one per callable).
template <FixedString Name, FixedString Sig, bool Self>
const char* callable_doc(const char* doc) {
  static const std::string text = [&] {
    std::string sig(Sig.view());
    if (Self) sig = sig == "()" ? "($self)" : "($self, " + sig.substr(1);
    return std::string(Name.view()) + sig + "\n--\n\n" + (doc ? doc : "");
  }();
  return text.c_str();
}

template <FixedString Name, FixedString Sig, auto F>
PyMethodDef function(const char* doc = nullptr) {
  static_assert(ShapeCheck<typename Callable<decltype(F)>::params>::fits(signature_shape(Sig.view())),
                "the text signature and the C++ parameters disagree");
  return PyMethodDef{Name.c_str(), as_cfunction(&free_trampoline<void, Name, Sig, F>), METH_FASTCALL | METH_KEYWORDS,
                     callable_doc<Name, Sig, false>(doc)};
}

template <class Owner, FixedString Name, FixedString Sig, auto F>
PyMethodDef static_method(const char* doc = nullptr) {
  static_assert(ShapeCheck<typename Callable<decltype(F)>::params>::fits(signature_shape(Sig.view())),
                "the text signature and the C++ parameters disagree");
  return PyMethodDef{Name.c_str(), as_cfunction(&free_trampoline<Owner, Name, Sig, F>),
                     METH_FASTCALL | METH_KEYWORDS | METH_STATIC, callable_doc<Name, Sig, false>(doc)};
}

template <FixedString Name, FixedString Sig, auto F>
PyMethodDef method(const char* doc = nullptr) {
  static_assert(ShapeCheck<typename DropFirst<typename Callable<decltype(F)>::params>::rest>::fits(
                    signature_shape(Sig.view())),
                "the text signature and the C++ parameters disagree");
  if constexpr (Sig.view() == "()") {
    return PyMethodDef{Name.c_str(), as_cfunction(&noargs_trampoline<F>), METH_NOARGS,
                       callable_doc<Name, Sig, true>(doc)};
  } else {
    return PyMethodDef{Name.c_str(), as_cfunction(&method_trampoline<Name, Sig, F>), METH_FASTCALL | METH_KEYWORDS,
                       callable_doc<Name, Sig, true>(doc)};
  }
}

}  // namespace tc::py
