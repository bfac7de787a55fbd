#include <atomic>
#include <memory>
#include <utility>

#include "cadentia/pipeline/scan_and_enrich.hpp"
#include "cadentia/scan/freshness.hpp"
#include "python/boundary.hpp"
#include "python/conversions.hpp"
#include "python/functions.hpp"
#include "python/handoff.hpp"
#include "python/reports.hpp"

namespace cadentia::python {
namespace {

constexpr const char* kProgressNotCallable =
    "progress must be callable: progress(stage: str, done: int, total: int) -> None";

// Forwards scan progress to a Python callable. Called from any scan thread without the
// interpreter lock; takes the lock for each call. An Exception the callable raises (a wrong
// number of parameters included) is dropped and the scan goes on. Any other exception
// (KeyboardInterrupt, SystemExit) cancels the scan and is kept to be raised again once the
// scan has stopped; later events are not forwarded.
class ProgressAdapter {
 public:
  ProgressAdapter(PyObject* callable, std::shared_ptr<std::atomic<bool>> cancel)
      : callable_(callable), cancel_(std::move(cancel)) {
    Py_INCREF(callable_);
  }
  ProgressAdapter(const ProgressAdapter&) = delete;
  ProgressAdapter& operator=(const ProgressAdapter&) = delete;
  ~ProgressAdapter() {
    const PyGILState_STATE state = PyGILState_Ensure();
    Py_DECREF(callable_);
    Py_XDECREF(raised_.type);
    Py_XDECREF(raised_.value);
    Py_XDECREF(raised_.traceback);
    PyGILState_Release(state);
  }

  void operator()(const scan::ScanProgress& event) {
    const PyGILState_STATE state = PyGILState_Ensure();
    if (raised_.type == nullptr) {
      PyRef result(PyObject_CallFunction(callable_, "snn", stage_name(event.stage),
                                         static_cast<Py_ssize_t>(event.done), static_cast<Py_ssize_t>(event.total)));
      if (!result && PyErr_ExceptionMatches(PyExc_Exception)) {
        PyErr_Clear();
      } else if (!result) {
        PyErr_Fetch(&raised_.type, &raised_.value, &raised_.traceback);
        cancel_->store(true);
      }
    }
    PyGILState_Release(state);
  }

  // Sets the kept exception as the pending one (the lock must be held); false when the
  // callable never raised.
  bool restore_raised() {
    if (raised_.type == nullptr) return false;
    PyErr_Restore(std::exchange(raised_.type, nullptr), std::exchange(raised_.value, nullptr),
                  std::exchange(raised_.traceback, nullptr));
    return true;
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

  struct Raised {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
  };

  PyObject* callable_;  // owned reference
  std::shared_ptr<std::atomic<bool>> cancel_;
  Raised raised_;  // guarded by the interpreter lock
};

// The scan options of the module's functions, their cancel flag and the adapter behind
// their callback.
struct ScanSetup {
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  scan::ScanOptions options;
  std::shared_ptr<ProgressAdapter> adapter;  // null without a callable

  // After the scan, with the lock held: drops the callable and raises what it raised.
  bool reraise_callback_exception() {
    const bool raised = adapter && adapter->restore_raised();
    options = {};
    adapter.reset();
    return raised;
  }
};

// False with ValueError set when `progress` is given but not callable.
bool setup_scan(PyObject* progress, ScanSetup& setup) {
  setup.options.features = scan::default_features();
  setup.options.cancel = setup.cancel;
  if (progress == nullptr || progress == Py_None) return true;
  if (!PyCallable_Check(progress)) {
    PyErr_SetString(PyExc_ValueError, kProgressNotCallable);
    return false;
  }
  setup.adapter = std::make_shared<ProgressAdapter>(progress, setup.cancel);
  setup.options.progress = [adapter = setup.adapter](const scan::ScanProgress& event) { (*adapter)(event); };
  return true;
}

// Scans `root` with the lock released and the progress callable forwarded; false with the
// exception set on failure. The report is not kept.
bool run_scan(const std::filesystem::path& root, PyObject* progress) {
  ScanSetup setup;
  if (!setup_scan(progress, setup)) return false;
  auto work = [&] { return scan::scan_library(root, setup.options); };
  auto report = run_interruptible(*setup.cancel, work);
  if (setup.reraise_callback_exception() || !report) return false;
  if (!*report) {
    raise_cadentia_error(report->error());
    return false;
  }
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
    ScanSetup setup;
    if (!setup_scan(progress, setup)) return nullptr;
    auto work = [&] { return scan::scan_library(*root, setup.options); };
    auto report = run_interruptible(*setup.cancel, work);
    if (setup.reraise_callback_exception() || !report) return nullptr;
    if (!*report) return raise_cadentia_error(report->error());
    return report_to_dict(**report).release();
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
    ScanSetup setup;
    if (!setup_scan(progress, setup)) return nullptr;
    const enrich::EnrichOptions enrich_options{std::move(*key), {}, setup.cancel};
    auto work = [&] { return pipeline::scan_and_enrich_library(*root, setup.options, enrich_options); };
    auto result = run_interruptible(*setup.cancel, work);
    if (setup.reraise_callback_exception() || !result) return nullptr;
    if (!*result) return raise_cadentia_error(result->error());
    return scan_enrich_report_to_dict(**result).release();
  });
}

PyObject* scan_and_build(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* keywords[] = {"library_root", "out_path", "progress", nullptr};
    PyObject* root_object = nullptr;
    PyObject* out_object = nullptr;
    PyObject* progress = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O$O:scan_and_build", const_cast<char**>(keywords),
                                     &root_object, &out_object, &progress)) {
      return nullptr;
    }
    const auto root = to_path(root_object, "library_root");
    if (!root) return nullptr;
    const auto out = to_optional_path(out_object, "out_path");
    if (!out) return nullptr;
    if (!run_scan(*root, progress)) return nullptr;
    return build_and_hand_off(*root, *out);
  });
}

}  // namespace cadentia::python
