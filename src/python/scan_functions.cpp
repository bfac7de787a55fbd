#include <memory>

#include "cadentia/pipeline/scan_and_enrich.hpp"
#include "cadentia/scan/freshness.hpp"
#include "python/boundary.hpp"
#include "python/conversions.hpp"
#include "python/functions.hpp"
#include "python/reports.hpp"

namespace cadentia::python {
namespace {

constexpr const char* kProgressNotCallable =
    "progress must be callable: progress(stage: str, done: int, total: int) -> None";

// Forwards scan progress to a Python callable. Called from any scan thread without the
// interpreter lock; takes the lock for each call. What the callable raises is dropped.
class ProgressAdapter {
 public:
  explicit ProgressAdapter(PyObject* callable) : callable_(callable) { Py_INCREF(callable_); }
  ProgressAdapter(const ProgressAdapter&) = delete;
  ProgressAdapter& operator=(const ProgressAdapter&) = delete;
  ~ProgressAdapter() {
    const PyGILState_STATE state = PyGILState_Ensure();
    Py_DECREF(callable_);
    PyGILState_Release(state);
  }

  void operator()(const scan::ScanProgress& event) const {
    const PyGILState_STATE state = PyGILState_Ensure();
    PyRef result(PyObject_CallFunction(callable_, "snn", stage_name(event.stage),
                                       static_cast<Py_ssize_t>(event.done), static_cast<Py_ssize_t>(event.total)));
    if (!result) PyErr_Clear();
    PyGILState_Release(state);
  }

 private:
  static const char* stage_name(scan::ScanStage stage) {
    switch (stage) {
      case scan::ScanStage::kWalk: return "walk";
      case scan::ScanStage::kHash: return "hash";
      case scan::ScanStage::kAnalyze: return "analyze";
      case scan::ScanStage::kDone: return "done";
    }
    return "done";
  }

  PyObject* callable_;  // owned reference
};

// The scan options of the module's functions; false with ValueError set when `progress`
// is given but not callable.
bool scan_options_of(PyObject* progress, scan::ScanOptions& options) {
  options.features = scan::default_features();
  if (progress == nullptr || progress == Py_None) return true;
  if (!PyCallable_Check(progress)) {
    PyErr_SetString(PyExc_ValueError, kProgressNotCallable);
    return false;
  }
  auto adapter = std::make_shared<const ProgressAdapter>(progress);
  options.progress = [adapter](const scan::ScanProgress& event) { (*adapter)(event); };
  return true;
}

}  // namespace

PyObject* scan(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* keywords[] = {"library_root", "progress", nullptr};
    PyObject* root_object = nullptr;
    PyObject* progress = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$O:scan", const_cast<char**>(keywords), &root_object,
                                     &progress)) {
      return nullptr;
    }
    const auto root = to_path(root_object, "library_root");
    if (!root) return nullptr;
    std::optional<scan::ScanOptions> options(std::in_place);
    if (!scan_options_of(progress, *options)) return nullptr;
    auto report = without_gil([&] { return scan::scan_library(*root, *options); });
    options.reset();  // drops the callable's reference with the lock held
    if (!report) return raise_cadentia_error(report.error());
    return report_to_dict(*report).release();
  });
}

PyObject* scan_and_enrich(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* keywords[] = {"library_root", "api_key", "progress", nullptr};
    PyObject* root_object = nullptr;
    PyObject* key_object = nullptr;
    PyObject* progress = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OO:scan_and_enrich", const_cast<char**>(keywords),
                                     &root_object, &key_object, &progress)) {
      return nullptr;
    }
    const auto root = to_path(root_object, "library_root");
    if (!root) return nullptr;
    auto key = to_optional_text(key_object, "api_key");
    if (!key) return nullptr;
    std::optional<scan::ScanOptions> options(std::in_place);
    if (!scan_options_of(progress, *options)) return nullptr;
    const enrich::EnrichOptions enrich_options{std::move(*key), {}};
    auto result = without_gil([&] { return pipeline::scan_and_enrich_library(*root, *options, enrich_options); });
    options.reset();
    if (!result) return raise_cadentia_error(result.error());

    PyRef dict(PyDict_New());
    PyRef scan_dict = report_to_dict(result->scan);
    PyRef enrich_dict = result->enrich ? enrich_report_to_dict(*result->enrich) : PyRef(Py_NewRef(Py_None));
    PyRef error = result->enrich_error ? lossy_str(result->enrich_error->message()) : PyRef(Py_NewRef(Py_None));
    if (!dict || !scan_dict || !enrich_dict || !error || PyDict_SetItemString(dict.get(), "scan", scan_dict.get()) < 0 ||
        PyDict_SetItemString(dict.get(), "enrich", enrich_dict.get()) < 0 ||
        PyDict_SetItemString(dict.get(), "enrich_error", error.get()) < 0) {
      return nullptr;
    }
    return dict.release();
  });
}

}  // namespace cadentia::python
