// The _cadentia extension module: nothing runs at import beyond defining
// the module's attributes; every model, cache and pool starts on first use.
#include <nanobind/nanobind.h>

NB_MODULE(_cadentia, module) {
  module.attr("__version__") = CADENTIA_VERSION;
}
