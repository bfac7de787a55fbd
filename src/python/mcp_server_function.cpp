#include <string>
#include <vector>

#include "cadentia/mcp_server/entry.hpp"
#include "python/boundary.hpp"
#include "python/conversions.hpp"
#include "python/functions.hpp"

namespace cadentia::python {

PyObject* run_mcp_server(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* keywords[] = {"argv", nullptr};
    PyObject* argv_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:_run_mcp_server", const_cast<char**>(keywords),
                                     &argv_object)) {
      return nullptr;
    }
    const auto argv = to_text_list(argv_object, "argv");
    if (!argv) return nullptr;
    std::vector<std::string> command{mcp_server::kProgramName};
    command.insert(command.end(), argv->begin(), argv->end());
    // The checks and the removal of the GitHub tokens change the process environment, so they
    // run while this thread holds the lock and before the server starts any thread.
    if (auto checked = mcp_server::check_arguments(command); !checked) {
      mcp_server::print_error_line(checked.error().message());
      return PyLong_FromLong(1);
    }
    const int status = without_gil([&] { return mcp_server::run(command); });
    return PyLong_FromLong(status);
  });
}

}  // namespace cadentia::python
