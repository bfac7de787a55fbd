#include <string>
#include <vector>

#include "cadentia/mcp_server/entry.hpp"
#include "ombrel_mcp/selftest/child.hpp"
#include "python/boundary.hpp"
#include "python/conversions.hpp"
#include "python/functions.hpp"
#include "python/interpreter.hpp"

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
    // The self-test's child is this interpreter running the console shim's module: the
    // process's own executable is the interpreter, which would not know the server's options.
    const ombrel_mcp::selftest::SelftestChild host{interpreter_path(), {"-m", "cadentia.mcp_server"}};
    const int status = without_gil([&] { return mcp_server::run(command, host); });
    return PyLong_FromLong(status);
  });
}

}  // namespace cadentia::python
