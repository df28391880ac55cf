// _binding_probe: a test-only extension module over the binding layer. Its class and
// functions reach what the module's own value classes cannot: a borrow held while Python
// code runs (an argument's __index__), a violated invariant and a C++ exception inside a
// call, bytes, methods with parameters and parameters with defaults; and the ModelMessage
// the module makes of a kernel message, which no host call of the module reaches with parts.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "binding/function.hpp"
#include "binding/module.hpp"
#include "json/record.hpp"
#include "module/kernel_message.hpp"

namespace tc::py {

namespace {

struct Probe {
  std::uint32_t value = 0;
  static const ClassSpec<Probe>& py_class();
};

// Takes the probe exclusively, then converts `value`.
PyResult<std::uint32_t> set_value(Probe& probe, std::uint32_t value) {
  probe.value = value;
  return value;
}

// Takes the probe shared, then converts `amount`.
PyResult<std::uint64_t> add(const Probe& probe, std::uint64_t amount) { return probe.value + amount; }

PyResult<std::uint32_t> peek(const Probe& probe) { return probe.value; }

// Takes the probe exclusively and fails inside: an invariant, or any other C++ exception.
PyResult<std::uint32_t> fail(Probe& probe, std::string kind) {
  probe.value = 99;
  if (kind == "invariant") TC_INVARIANT(false, "the probe's invariant does not hold");
  throw std::runtime_error("the probe threw");
}

PyResult<Bytes> echo_bytes(Bytes data) { return data; }

PyResult<std::string> describe(std::string text, std::optional<std::string> note, Defaulted<bool> loud) {
  bool is_loud = std::move(loud).or_default(true);
  return text + "|" + note.value_or("-") + "|" + (is_loud ? "loud" : "quiet");
}

// Reads a kernel message from JSON text and converts it.
PyResult<ModelMessage> kernel_message(std::string text) {
  auto message = json::read_text<tc::CoreMessage>(text);
  if (!message) return raise(PyExc_ValueError, message.error().to_string());
  return model_message_from_kernel(*message);
}

const ClassSpec<Probe>& Probe::py_class() {
  static const ClassSpec<Probe> spec{
      .name = "Probe",
      .signature = "(value=0)",
      .fields = {field<&Probe::value>("value")},
      .methods =
          {
              method<"set_value", "(value)", &set_value>(),
              method<"add", "(amount)", &add>("Adds to the value."),
              method<"peek", "()", &peek>(),
              method<"fail", "(kind)", &fail>(),
          },
  };
  return spec;
}

PyStatus probe_body(PyObject* module) {
  TC_TRY(add_class<Probe>(module));
  static std::vector<PyMethodDef> functions = {
      function<"echo_bytes", "(data)", &echo_bytes>(),
      function<"describe", "(text, note=None, loud=True)", &describe>("Joins its arguments."),
      function<"kernel_message", "(text)", &kernel_message>(),
  };
  return add_functions(module, functions);
}

ModuleOnce once;

PyModuleDef definition = {PyModuleDef_HEAD_INIT, "_binding_probe", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

}  // namespace tc::py

PyMODINIT_FUNC PyInit__binding_probe(void) {
  if (!tc::py::panic_exception()) return nullptr;
  return tc::py::start_module(tc::py::once, tc::py::definition, &tc::py::probe_body);
}
