// Text signatures and argument binding.
//
// A callable's parameters come from its text signature, "(a, b=None, c=...)": the names in
// order, the leading ones without a default being required. Every parameter can be given by
// position or by keyword. Binding fills one slot per parameter with the given argument (a
// borrowed reference) or leaves it null, and reports the binding errors in the module's texts.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binding/errors.hpp"

namespace tc::py {

// A string usable as a template argument (names and text signatures of callables).
template <std::size_t N>
struct FixedString {
  char chars[N]{};
  constexpr FixedString(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) chars[i] = s[i];
  }
  constexpr const char* c_str() const { return chars; }
  constexpr std::string_view view() const { return std::string_view(chars, N - 1); }
};

// Calls f(name, has_default) for each parameter of a text signature; false when the text is
// not a parenthesised list.
template <class F>
constexpr bool for_each_parameter(std::string_view sig, F&& f) {
  if (sig.size() < 2 || sig.front() != '(' || sig.back() != ')') return false;
  std::string_view body = sig.substr(1, sig.size() - 2);
  std::size_t start = 0;
  char quote = 0;
  int depth = 0;
  auto emit = [&](std::string_view part) {
    std::size_t b = 0, e = part.size();
    while (b < e && part[b] == ' ') ++b;
    while (e > b && part[e - 1] == ' ') --e;
    part = part.substr(b, e - b);
    if (part.empty()) return;
    // A plain loop rather than find(): GCC's sanitizer builds reject find() in constant
    // evaluation.
    std::size_t eq = 0;
    while (eq < part.size() && part[eq] != '=') ++eq;
    std::size_t name_end = eq;
    while (name_end > 0 && part[name_end - 1] == ' ') --name_end;
    f(part.substr(0, name_end), eq < part.size());
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      emit(body.substr(start, i - start));
      start = i + 1;
    }
  }
  emit(body.substr(start));
  return true;
}

struct SignatureShape {
  std::size_t params = 0;
  std::size_t required = 0;
};

constexpr SignatureShape signature_shape(std::string_view sig) {
  SignatureShape shape;
  bool defaults_seen = false;
  for_each_parameter(sig, [&](std::string_view, bool has_default) {
    ++shape.params;
    if (has_default) defaults_seen = true;
    if (!defaults_seen) ++shape.required;
  });
  return shape;
}

struct Signature {
  std::string full_name;  // "ToolCall.__new__()" or "parse_verdict()"
  std::vector<std::string> names;
  std::size_t required = 0;

  // owner is the class name, or empty for a module function.
  static Signature parse(std::string_view owner, std::string_view callable, std::string_view text);
};

// Binds a vectorcall-style argument list (positional arguments, then the values of the
// keywords named in kwnames).
PyStatus bind_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       std::span<PyObject*> slots);
// Binds a tuple of positional arguments and a dict of keywords (either may be null).
PyStatus bind_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, std::span<PyObject*> slots);

}  // namespace tc::py
