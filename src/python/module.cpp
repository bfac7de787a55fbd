// The _cadentia extension module: nothing runs at import beyond defining
// the module's attributes; every model, cache and pool starts on first use.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <string>
#include <vector>

#include "cadentia/cli/run.hpp"

namespace nb = nanobind;

namespace {

// Runs the command line on the arguments after the program name, with the
// interpreter lock released, and returns its exit status.
int run_cli(std::vector<std::string> argv) {
  nb::gil_scoped_release unlocked;
  return cadentia::cli::run(argv);
}

}  // namespace

NB_MODULE(_cadentia, module) {
  module.attr("__version__") = CADENTIA_VERSION;
  module.def("_run_cli", &run_cli, nb::arg("argv"),
             "Run the cadentia command line on the arguments after the program name; returns the exit status.");
}
