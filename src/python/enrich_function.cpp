/*
 * Runs the library enrichment for Python as interruptible work and returns its report as a dict.
 * One shared cancel flag goes both to the enrichment, through its options, and to the runner that
 * waits on it.
 */
#include <atomic>
#include <memory>

#include "cadentia/enrich/enrich_run.hpp"
#include "python/boundary.hpp"
#include "python/conversions.hpp"
#include "python/functions.hpp"
#include "python/reports.hpp"

namespace cadentia::python {

PyObject* enrich(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* keywords[] = {"library_root", "api_key", nullptr};
    PyObject* root_object = nullptr;
    PyObject* key_object = nullptr;
    // The $ makes `api_key` keyword-only, so a key passed by position is a TypeError.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$O:enrich", const_cast<char**>(keywords), &root_object,
                                     &key_object)) {
      return nullptr;
    }
    const auto root = to_path(root_object, "library_root");
    if (!root) return nullptr;
    auto key = to_optional_text(key_object, "api_key");
    if (!key) return nullptr;
    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    const enrich::EnrichOptions options{std::move(*key), {}, cancel};
    auto work = [&] { return enrich::enrich_library(*root, options); };
    const auto report = run_interruptible(*cancel, work);
    // An empty optional means an exception is already set; an enrichment error sits one layer
    // further in and is raised next.
    if (!report) return nullptr;
    if (!*report) return raise_cadentia_error(report->error());
    return enrich_report_to_dict(**report).release();
  });
}

}  // namespace cadentia::python
