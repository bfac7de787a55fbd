/*
 * Builds plain Python dicts from the scan, enrichment and combined reports while the interpreter
 * lock is held. The helpers return a null PyRef when a value cannot be made, and set_item accepts
 * such a null, so a value can be built and stored in one expression with one check. The combined
 * report nests the dicts of the other two. On failure the half-built containers are released by
 * their PyRef handles.
 */
#include "python/reports.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "cadentia/enrich/enrich_report.hpp"
#include "cadentia/pipeline/scan_and_enrich.hpp"
#include "cadentia/scan/scan_library.hpp"
#include "python/conversions.hpp"

namespace cadentia::python {
namespace {

// Adds `value` (consumed) under `key`; false with the error set when that fails.
bool set_item(PyObject* dict, const char* key, PyRef value) {
  // A null value stops here, leaving the exception from its creation in place. The dict adds its
  // own reference, so `value` still releases the one it holds.
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

bool set_count(PyObject* dict, const char* key, std::uint64_t count) {
  return set_item(dict, key, PyRef(PyLong_FromUnsignedLongLong(count)));
}

}  // namespace

PyRef seconds_float(std::chrono::nanoseconds elapsed) {
  // Only the part below a second is divided: 2,500,000,000 ns splits into 2 and 500,000,000,
  // giving 2.5. The cast truncates toward zero, so -1.5 s splits into -1 and -0.5 and still adds
  // up.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = (elapsed - whole).count();
  return PyRef(PyFloat_FromDouble(static_cast<double>(whole.count()) + static_cast<double>(nanos) / 1e9));
}

namespace {

PyRef failure_list(const std::vector<scan::ScanFailure>& failures) {
  PyRef list(PyList_New(0));
  for (const scan::ScanFailure& failure : failures) {
    // A list that could not be created ends the loop at once, and the final return passes the null
    // on.
    if (!list) break;
    PyRef path = lossy_str(failure.path.native());
    PyRef message = lossy_str(failure.message);
    // PyTuple_Pack adds its own references, so `path` and `message` release theirs as usual. If
    // either is null, `pair` is null too and the whole list is given up.
    PyRef pair(path && message ? PyTuple_Pack(2, path.get(), message.get()) : nullptr);
    if (!pair || PyList_Append(list.get(), pair.get()) < 0) return PyRef();
  }
  return list;
}

// The pointer to member lets both fields of a cut share one rule for None. None is counted like
// any object here, hence Py_NewRef before PyRef takes it.
PyRef optional_seconds(const std::optional<tymbra::core::audio::CutShort>& cut, double tymbra::core::audio::CutShort::*field) {
  return cut ? PyRef(PyFloat_FromDouble((*cut).*field)) : PyRef(Py_NewRef(Py_None));
}

// One dict a file: `path`, `damaged_frames`, `foreign_frames`, and `decoded_sec` and
// `declared_sec` of a cut (None for a whole stream).
PyRef damaged_list(const std::vector<scan::DamagedFile>& files) {
  using tymbra::core::audio::CutShort;
  PyRef list(PyList_New(0));
  for (const scan::DamagedFile& file : files) {
    if (!list) break;
    PyRef entry(PyDict_New());
    // The chain stops at the first step that fails, so later values are not built with an
    // exception pending.
    if (!entry || !set_item(entry.get(), "path", lossy_str(file.path.native())) ||
        !set_count(entry.get(), "damaged_frames", file.damage.damaged_frames) ||
        !set_count(entry.get(), "foreign_frames", file.damage.foreign_frames) ||
        !set_item(entry.get(), "decoded_sec", optional_seconds(file.damage.cut, &CutShort::decoded_sec)) ||
        !set_item(entry.get(), "declared_sec", optional_seconds(file.damage.cut, &CutShort::declared_sec)) ||
        PyList_Append(list.get(), entry.get()) < 0) {
      return PyRef();
    }
  }
  return list;
}

}  // namespace

PyRef report_to_dict(const scan::ScanReport& r) {
  PyRef dict(PyDict_New());
  if (!dict) return dict;
  // Dicts keep insertion order, so the order of this array is the order of the keys.
  const std::pair<const char*, std::uint64_t> counts[] = {
      {"total_files", r.total_files},
      {"analyzed", r.analyzed},
      {"migrated_analysis", r.migrated_analysis},
      {"reused_hash_match", r.reused_hash_match},
      {"reused_stat_match", r.reused_stat_match},
  };
  for (const auto& [key, count] : counts) {
    if (!set_count(dict.get(), key, count)) return PyRef();
  }
  if (!set_item(dict.get(), "failed", failure_list(r.failed))) return PyRef();
  if (!set_item(dict.get(), "damaged", damaged_list(r.damaged_files))) return PyRef();
  if (!set_item(dict.get(), "elapsed_sec", seconds_float(r.elapsed))) return PyRef();
  return dict;
}

PyRef enrich_report_to_dict(const enrich::EnrichReport& r) {
  PyRef dict(PyDict_New());
  if (!dict) return dict;
  const std::pair<const char*, std::uint64_t> counts[] = {
      {"artists_fetched", r.artists_fetched}, {"artists_skipped", r.artists_skipped},
      {"artists_failed", r.artists_failed},   {"tracks_fetched", r.tracks_fetched},
      {"tracks_skipped", r.tracks_skipped},   {"tracks_failed", r.tracks_failed},
      {"albums_fetched", r.albums_fetched},   {"albums_skipped", r.albums_skipped},
      {"albums_failed", r.albums_failed},
  };
  for (const auto& [key, count] : counts) {
    if (!set_count(dict.get(), key, count)) return PyRef();
  }
  if (!set_item(dict.get(), "elapsed_sec", seconds_float(r.elapsed))) return PyRef();
  return dict;
}

PyRef scan_enrich_report_to_dict(const pipeline::ScanEnrichReport& r) {
  PyRef dict(PyDict_New());
  if (!dict) return dict;
  // None and null differ here: a part the report lacks becomes None and keeps its key, while a
  // null PyRef means the conversion failed and makes the whole result null.
  PyRef enrich = r.enrich ? enrich_report_to_dict(*r.enrich) : PyRef(Py_NewRef(Py_None));
  PyRef error = r.enrich_error ? lossy_str(r.enrich_error->message()) : PyRef(Py_NewRef(Py_None));
  if (!set_item(dict.get(), "scan", report_to_dict(r.scan)) || !set_item(dict.get(), "enrich", std::move(enrich)) ||
      !set_item(dict.get(), "enrich_error", std::move(error))) {
    return PyRef();
  }
  return dict;
}

}  // namespace cadentia::python
