#pragma once
#include "python/python_ref.hpp"

#include <exception>
#include <utility>

namespace cadentia::python {

// Runs `work` with the interpreter lock released and returns its result. The
// work must not touch Python objects.
template <class Work>
auto without_gil(Work&& work) {
  PyThreadState* saved = PyEval_SaveThread();
  struct Restore {
    PyThreadState* state;
    ~Restore() { PyEval_RestoreThread(state); }
  } restore{saved};
  return std::forward<Work>(work)();
}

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
