#include "cadentia/cli/run.hpp"
#include "python/boundary.hpp"
#include "python/conversions.hpp"
#include "python/functions.hpp"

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
    const int status = without_gil([&] { return cli::run(*argv); });
    return PyLong_FromLong(status);
  });
}

}  // namespace cadentia::python
