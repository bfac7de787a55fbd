#pragma once
#include "python/python_ref.hpp"

#include <exception>
#include <utility>

#include "python_common/interruptible.hpp"

namespace cadentia::python {

using python_common::run_interruptible;
using python_common::without_gil;

// Runs a module function's body; an internal fault becomes a RuntimeError, so
// nothing but a Python exception leaves the function.
template <class Body>
PyObject* guarded(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& fault) {
    PyErr_SetString(PyExc_RuntimeError, fault.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "internal error");
  }
  return nullptr;
}

}  // namespace cadentia::python
