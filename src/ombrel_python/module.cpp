// The _ombrel extension module behind the `ombrel` package: loads a saved graph file with the
// engine and reports what arrived. It knows nothing of what the graph describes.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <map>
#include <string>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/load_file.hpp"

namespace {

using Counts = std::map<std::string, long long>;

struct Summary {
  Counts nodes;
  Counts relationships;
};

Summary summarize(const ombrel::graph::dir_graph::DirGraph& graph) {
  Summary summary;
  for (std::uint32_t i = 0; i < graph.backend.node_count(); ++i) {
    const auto view = graph.backend.node_view(i);
    if (!view) continue;
    if (const auto type = view->node_type_str(graph.interner)) ++summary.nodes[std::string(*type)];
  }
  for (std::uint32_t e = 0; e < graph.backend.edge_count(); ++e) {
    if (!graph.backend.edge_endpoints(e)) continue;
    const auto type = graph.interner.try_resolve(graph.backend.edge_weight(e)->conn_type);
    if (type) ++summary.relationships[std::string(*type)];
  }
  return summary;
}

PyObject* counts_dict(const Counts& counts) {
  PyObject* dict = PyDict_New();
  if (dict == nullptr) return nullptr;
  for (const auto& [name, count] : counts) {
    PyObject* value = PyLong_FromLongLong(count);
    const int set = value == nullptr ? -1 : PyDict_SetItemString(dict, name.c_str(), value);
    Py_XDECREF(value);
    if (set < 0) {
      Py_DECREF(dict);
      return nullptr;
    }
  }
  return dict;
}

// load(path bytes) -> (node counts by type, relationship counts by type); OSError on failure.
PyObject* load(PyObject*, PyObject* args) {
  const char* path = nullptr;
  if (!PyArg_ParseTuple(args, "y:load", &path)) return nullptr;
  PyThreadState* released = PyEval_SaveThread();
  const auto loaded = ombrel::graph::io::load_file(path);
  PyEval_RestoreThread(released);
  if (!loaded) {
    PyErr_SetString(PyExc_OSError, loaded.error().message().c_str());
    return nullptr;
  }
  const Summary summary = summarize(**loaded);
  PyObject* nodes = counts_dict(summary.nodes);
  PyObject* relationships = nodes == nullptr ? nullptr : counts_dict(summary.relationships);
  if (relationships == nullptr) {
    Py_XDECREF(nodes);
    return nullptr;
  }
  return Py_BuildValue("(NN)", nodes, relationships);
}

PyMethodDef kFunctions[] = {
    {"load", load, METH_VARARGS, "load(path)\n--\n\nNode and relationship counts by type of a saved graph."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_ombrel", "The compiled `_ombrel` module.", -1, kFunctions,
                       nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__ombrel() { return PyModule_Create(&kModule); }
