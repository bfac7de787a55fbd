/*
 * Declares the entry points that module.cpp lists in its method table and that other source files
 * define. Each follows the CPython convention: it returns a new reference, or null with an
 * exception set, and `kwargs` is null when the call passes no keywords.
 */
#pragma once
#include "python/python_ref.hpp"

namespace cadentia::python {

// The module's functions, in registration order, each with the calling
// convention METH_VARARGS | METH_KEYWORDS.
PyObject* scan(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* scan_and_enrich(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* enrich(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* build(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* scan_and_build(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* export_m3u(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* profile_library(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* curation_policy(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* curate_playlist(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* audit_playlist(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* explain_playlist(PyObject* module, PyObject* args, PyObject* kwargs);
// Registered as `_run_cli`, so the Python name differs from the C++ one; run_mcp_server likewise
// becomes `_run_mcp_server`.
PyObject* run_cli(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* run_mcp_server(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace cadentia::python
