// The _ombrel extension module behind the `ombrel` package: loads a saved graph file with the
// engine, reports what arrived and answers read-only queries over it. It knows nothing of what
// the graph describes.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/storage/stop_request.hpp"
#include "ombrel_python/read_query.hpp"
#include "python_common/interruptible.hpp"

namespace {

using ombrel::graph::io::SharedGraph;
using ombrel::graph::storage::InternedKey;
using ombrel::graph::storage::InternedKeyHash;
using Counts = std::map<std::string, long long>;

constexpr const char* kGraphCapsule = "ombrel.graph";

struct Summary {
  Counts nodes;
  Counts relationships;
};

// Nodes counted by type key over the node slots, each key's name resolved once; relationships
// from the graph's edge counts by type, which a load may have taken from the file.
Summary summarize(const ombrel::graph::dir_graph::DirGraph& graph) {
  Summary summary;
  std::unordered_map<InternedKey, long long, InternedKeyHash> by_type;
  for (std::uint32_t i = 0; i < graph.backend.node_slot_bound(); ++i) {
    if (const auto type = graph.backend.node_type_of(i)) ++by_type[*type];
  }
  for (const auto& [type, count] : by_type) {
    if (const auto name = graph.interner.try_resolve(type)) summary.nodes[std::string(*name)] += count;
  }
  for (const auto& [name, count] : *ombrel::graph::dir_graph::get_edge_type_counts(graph)) {
    summary.relationships[name] = static_cast<long long>(count);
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

void drop_graph(PyObject* capsule) {
  std::unique_ptr<SharedGraph> held(static_cast<SharedGraph*>(PyCapsule_GetPointer(capsule, kGraphCapsule)));
}

// A capsule owning one reference to `graph`, dropped with the capsule.
PyObject* graph_capsule(SharedGraph graph) {
  auto held = std::make_unique<SharedGraph>(std::move(graph));
  PyObject* capsule = PyCapsule_New(held.get(), kGraphCapsule, drop_graph);
  if (capsule != nullptr) held.release();
  return capsule;
}

// load(path bytes) -> (graph, node counts by type, relationship counts by type); OSError on failure.
PyObject* load(PyObject*, PyObject* args) {
  const char* path = nullptr;
  if (!PyArg_ParseTuple(args, "y:load", &path)) return nullptr;
  PyThreadState* released = PyEval_SaveThread();
  auto loaded = ombrel::graph::io::load_file(path);
  PyEval_RestoreThread(released);
  if (!loaded) {
    PyErr_SetString(PyExc_OSError, ombrel::graph::io::load_refusal_text(path, loaded.error()).c_str());
    return nullptr;
  }
  const Summary summary = summarize(**loaded);
  PyObject* nodes = counts_dict(summary.nodes);
  PyObject* relationships = nodes == nullptr ? nullptr : counts_dict(summary.relationships);
  PyObject* graph = relationships == nullptr ? nullptr : graph_capsule(std::move(*loaded));
  if (graph == nullptr) {
    Py_XDECREF(nodes);
    Py_XDECREF(relationships);
    return nullptr;
  }
  return Py_BuildValue("(NNN)", graph, nodes, relationships);
}

// The outcome of one query run with the interpreter lock released.
struct Answer {
  std::expected<std::string, std::string> text;  // the result text, or the ValueError text
  std::optional<std::string> fault;              // an internal fault, raised as RuntimeError
};

Answer answer(const SharedGraph& graph, std::string_view text, const std::optional<std::string>& params,
              const std::atomic<bool>& cancel) {
  try {
    return Answer{ombrel_python::run_read_query(*graph, text, params, &cancel), std::nullopt};
  } catch (const std::exception& fault) {
    return Answer{std::string(), fault.what()};
  }
}

// The answer of the query run on this thread as run_with_signal_checks runs work, the engine
// running the signal check wherever it checks the cancel flag: Ctrl-C, or any signal handler
// that raises, cancels the query, and none is given with that exception pending.
std::optional<Answer> interruptible_answer(const SharedGraph& graph, const std::string& text,
                                           const std::optional<std::string>& params) {
  std::atomic<bool> cancel{false};
  auto work = [&](std::function<bool()> signal_check) {
    const ombrel::graph::storage::ScopedCallerStopCheck installed(std::move(signal_check));
    return answer(graph, text, params, cancel);
  };
  return python_common::run_with_signal_checks(cancel, work);
}

using Json = nlohmann::json;

// A scalar as its Python object, or an empty list or dict to fill; a new reference.
PyObject* shell_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: return PyDict_New();
    case Json::value_t::array: return PyList_New(static_cast<Py_ssize_t>(value.size()));
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    }
    case Json::value_t::boolean: return PyBool_FromLong(value.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer: return PyLong_FromLongLong(value.get<long long>());
    case Json::value_t::number_unsigned: return PyLong_FromUnsignedLongLong(value.get<unsigned long long>());
    case Json::value_t::number_float: return PyFloat_FromDouble(value.get<double>());
    default: Py_RETURN_NONE;
  }
}

// A container made by shell_of, borrowed from its parent, with the JSON it is filled from.
struct Pending {
  const Json* from;
  PyObject* into;
};

// Fills `into` with the shells of `from`'s members, noting the containers among them.
bool fill(const Pending& pending, std::vector<Pending>& rest) {
  if (pending.from->is_array()) {
    Py_ssize_t i = 0;
    for (const Json& item : *pending.from) {
      PyObject* shell = shell_of(item);
      if (shell == nullptr) return false;
      PyList_SET_ITEM(pending.into, i++, shell);
      if (item.is_structured()) rest.push_back({&item, shell});
    }
    return true;
  }
  for (const auto& [key, item] : pending.from->items()) {
    PyObject* shell = shell_of(item);
    if (shell == nullptr) return false;
    const int set = PyDict_SetItemString(pending.into, key.c_str(), shell);
    Py_DECREF(shell);  // the dict holds it now
    if (set < 0) return false;
    if (item.is_structured()) rest.push_back({&item, shell});
  }
  return true;
}

// The Python objects json.loads would make of the parsed text, built level by level with a list of
// pending containers instead of a call per level, so a value nests as deep as the engine lets
// it; nullptr with ValueError for text that is not JSON.
PyObject* objects_from_parsed(const Json& parsed) {
  if (parsed.is_discarded()) {
    PyErr_SetString(PyExc_ValueError, "the result is not JSON");
    return nullptr;
  }
  PyObject* root = shell_of(parsed);
  if (root == nullptr || !parsed.is_structured()) return root;
  // The containers made here cannot form a cycle, so the collector's passes over them while they
  // are built, one every few hundred containers, would find nothing: it waits until they stand.
  const bool collecting = PyGC_Disable() != 0;
  std::vector<Pending> rest{{&parsed, root}};
  bool filled = true;
  while (filled && !rest.empty()) {
    const Pending next = rest.back();
    rest.pop_back();
    filled = fill(next, rest);
  }
  if (collecting) PyGC_Enable();
  if (!filled) {
    Py_DECREF(root);
    return nullptr;
  }
  return root;
}

// objects_from_parsed of `text`; nullptr with MemoryError when the process runs out of memory.
PyObject* objects_from_json(std::string_view text) {
  try {
    return objects_from_parsed(Json::parse(text, nullptr, false));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

// cypher(graph, text str, params JSON str or None) -> the result as a dict of "columns" and
// "rows"; ValueError when the engine refuses the query or its parameters.
PyObject* cypher(PyObject*, PyObject* args) {
  PyObject* capsule = nullptr;
  const char* text = nullptr;
  Py_ssize_t text_size = 0;
  const char* params = nullptr;
  Py_ssize_t params_size = 0;
  if (!PyArg_ParseTuple(args, "Os#z#:cypher", &capsule, &text, &text_size, &params, &params_size)) return nullptr;
  const auto* held = static_cast<const SharedGraph*>(PyCapsule_GetPointer(capsule, kGraphCapsule));
  if (held == nullptr) return nullptr;
  // The run keeps its own reference and copies of the texts: it touches no Python object.
  const SharedGraph graph = *held;
  const std::string query(text, static_cast<std::size_t>(text_size));
  std::optional<std::string> params_json;
  if (params != nullptr) params_json.emplace(params, static_cast<std::size_t>(params_size));
  const std::optional<Answer> answered = interruptible_answer(graph, query, params_json);
  if (!answered) return nullptr;  // the signal handler's exception, KeyboardInterrupt for Ctrl-C
  const Answer& result = *answered;
  if (result.fault) {
    PyErr_SetString(PyExc_RuntimeError, result.fault->c_str());
    return nullptr;
  }
  if (!result.text) {
    PyErr_SetString(PyExc_ValueError, result.text.error().c_str());
    return nullptr;
  }
  return objects_from_json(*result.text);
}

PyMethodDef kFunctions[] = {
    {"load", load, METH_VARARGS,
     "load(path)\n--\n\nThe graph saved at path, with its node and relationship counts by type."},
    {"cypher", cypher, METH_VARARGS,
     "cypher(graph, text, params)\n--\n\nThe columns and rows of a read-only query."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_ombrel", "The compiled `_ombrel` module.", -1, kFunctions,
                       nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__ombrel() { return PyModule_Create(&kModule); }
