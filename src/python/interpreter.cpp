/*
 * Reads the interpreter's path from `sys` as bytes, reducing every failure to an empty string.
 */
#include "python/interpreter.hpp"

#include "python/python_ref.hpp"

namespace cadentia::python {

std::string interpreter_path() {
  PyObject* executable = PySys_GetObject("executable");  // borrowed
  if (executable == nullptr || !PyUnicode_Check(executable)) return {};
  PyRef encoded(PyUnicode_EncodeFSDefault(executable));
  if (!encoded) {
    // Left set, the error would surface in a later, unrelated Python call.
    PyErr_Clear();
    return {};
  }
  return std::string(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
}

}  // namespace cadentia::python
