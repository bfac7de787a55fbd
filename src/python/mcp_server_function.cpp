#include <string>
#include <vector>

#include "cadentia/mcp_server/entry.hpp"
#include "ombrel_mcp/selftest/child.hpp"
#include "python/boundary.hpp"
#include "python/conversions.hpp"
#include "python/functions.hpp"

namespace cadentia::python {
namespace {

// The interpreter running this module in the file-system encoding; empty when Python cannot
// tell (sys.executable None, empty or not encodable). Needs the interpreter lock.
std::string interpreter_path() {
  PyObject* executable = PySys_GetObject("executable");  // borrowed
  if (executable == nullptr || !PyUnicode_Check(executable)) return {};
  PyRef encoded(PyUnicode_EncodeFSDefault(executable));
  if (!encoded) {
    PyErr_Clear();
    return {};
  }
  return std::string(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
}

}  // namespace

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
