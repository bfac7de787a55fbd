#include "cadentia/cli/run.hpp"
#include "common/fs/running_executable.hpp"
#include "python/boundary.hpp"
#include "python/conversions.hpp"
#include "python/functions.hpp"
#include "python/interpreter.hpp"

namespace cadentia::python {

PyObject* run_cli(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* keywords[] = {"argv", nullptr};
    PyObject* argv_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:_run_cli", const_cast<char**>(keywords), &argv_object)) {
      return nullptr;
    }
    const auto argv = to_text_list(argv_object, "argv");
    if (!argv) return nullptr;
    // The commands that name this installation (skill install, mcp install) look for the scripts
    // beside the interpreter as Python names it, which in a virtual environment is the link in
    // its bin folder; the kernel would name the base interpreter that link points to.
    if (const std::string interpreter = interpreter_path(); !interpreter.empty()) {
      common::fs::report_running_executable(interpreter);
    }
    const int status = without_gil([&] { return cli::run(*argv); });
    return PyLong_FromLong(status);
  });
}

}  // namespace cadentia::python
