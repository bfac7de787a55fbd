/*
 * Turns two Python calls into work on a saved graph: profiling a library and exporting a playlist.
 * Both entry points convert their arguments first and return null as soon as one conversion fails.
 * Profiling hands a lambda to result_from_saved_graph, which loads, runs and converts in one go.
 * The export gathers its arguments into one Export value, then loads, resolves and writes inside
 * run_interruptible, sharing a cancel flag with it. Failures of those steps travel as
 * CadentiaError values and are raised as Python exceptions only after the work has ended.
 */
#include <atomic>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cadentia/curation/profile/library_profile.hpp"
#include "cadentia/playlist/entries.hpp"
#include "cadentia/playlist/folder_export.hpp"
#include "cadentia/playlist/m3u8.hpp"
#include "common/text/utf8.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "python/boundary.hpp"
#include "python/functions.hpp"
#include "python/saved_graph.hpp"

namespace cadentia::python {
namespace {

namespace fs = std::filesystem;
using ombrel::graph::dir_graph::DirGraph;
using Ids = std::vector<std::string>;
// The tracks of an export: content hashes in playlist order, or a read-only query.
using TrackSource = std::variant<Ids, std::string>;

// The one track source the call names; nothing with ValueError raised otherwise.
std::optional<TrackSource> track_source(std::optional<std::string> cypher, std::optional<Ids> ids) {
  const char* refusal = nullptr;
  // The test is for presence, not content: an empty query beside a list of ids is still refused as
  // both. Each branch only picks the text, so the one PyErr_SetString below serves every refusal.
  if (cypher && ids) {
    refusal = "export_m3u(): pass exactly one of `cypher=` or `track_ids=`, not both";
  } else if (ids) {
    if (!ids->empty()) return TrackSource(std::move(*ids));
    refusal = "export_m3u(): `track_ids=` is empty";
  } else if (cypher) {
    // A query of nothing but white space trims to empty and is refused. Otherwise the trimmed text
    // is what runs, copied into a string because the view does not own its characters.
    const std::string_view query = common::text::trim_unicode(*cypher);
    if (!query.empty()) return TrackSource(std::string(query));
    refusal = "export_m3u(): `cypher=` is empty";
  } else {
    refusal = "export_m3u(): pass exactly one of `cypher=` or `track_ids=`";
  }
  PyErr_SetString(PyExc_ValueError, refusal);
  return std::nullopt;
}

// The name of the folder's playlist file: `out_path`'s stem, or "playlist" when it has none.
std::string folder_playlist_name(const fs::path& out_path) {
  // Only the last extension goes: `mixes/road.trip.m3u8` gives `road.trip`. A path ending in a
  // slash has an empty stem and so falls back to the default name.
  const std::string stem = common::text::lossy_utf8(out_path.stem().native());
  return stem.empty() ? "playlist" : stem;
}

// Owns the export's arguments as plain C++ values, so run_export needs no Python object.
struct Export {
  fs::path library_root;
  fs::path out_path;
  TrackSource tracks;
  std::optional<fs::path> copy_to;
};

// Resolves the entries, writes the playlist file and, when asked, the folder; the path of the
// playlist the caller is given back.
std::expected<fs::path, error::CadentiaError> run_export(const DirGraph& graph, const Export& call,
                                                         const std::atomic<bool>& cancel) {
  // The alternative held by the variant picks the resolver. Only the query takes the cancel flag;
  // resolving a list of ids is not given one.
  auto entries = std::holds_alternative<Ids>(call.tracks)
                     ? playlist::entries_from_graph(graph, call.library_root, std::get<Ids>(call.tracks))
                     : playlist::entries_from_cypher(graph, call.library_root, std::get<std::string>(call.tracks), &cancel);
  if (!entries) return std::unexpected(std::move(entries.error()));
  // This file is written before the folder is tried, so a failure in export_folder is reported
  // although the playlist at `out_path` has already been written.
  if (auto written = playlist::write_m3u8(call.out_path, *entries); !written) {
    return std::unexpected(std::move(written.error()));
  }
  if (!call.copy_to) return call.out_path;
  auto folder = playlist::export_folder(*entries, *call.copy_to, folder_playlist_name(call.out_path));
  if (!folder) return std::unexpected(std::move(folder.error()));
  return std::move(folder->m3u8_path);
}

}  // namespace

PyObject* profile_library(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* keywords[] = {"omb_path", nullptr};
    PyObject* path_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:profile_library", const_cast<char**>(keywords),
                                     &path_object)) {
      return nullptr;
    }
    const auto path = to_path(path_object, "omb_path");
    if (!path) return nullptr;
    // The lambda runs with the interpreter lock released, so it yields JSON text; the Python
    // result is made from that text once the lock is held again.
    return result_from_saved_graph(
        *path, [](const DirGraph& graph) { return compact(curation::profile::profile_library(graph)); });
  });
}

PyObject* export_m3u(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* keywords[] = {"omb_path", "library_root", "out_path", "cypher", "track_ids", "copy_to", nullptr};
    PyObject* path_object = nullptr;
    PyObject* root_object = nullptr;
    PyObject* out_object = nullptr;
    PyObject* cypher_object = nullptr;
    PyObject* ids_object = nullptr;
    PyObject* copy_object = nullptr;
    // Arguments after `|` are optional and those after `$` keyword-only. One that is not passed
    // leaves its pointer untouched, which is why they all start as null.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO|$OOO:export_m3u", const_cast<char**>(keywords), &path_object,
                                     &root_object, &out_object, &cypher_object, &ids_object, &copy_object)) {
      return nullptr;
    }
    const auto path = to_path(path_object, "omb_path");
    if (!path) return nullptr;
    auto root = to_path(root_object, "library_root");
    if (!root) return nullptr;
    auto out = to_path(out_object, "out_path");
    if (!out) return nullptr;
    auto cypher = to_optional_text(cypher_object, "cypher");
    // Two layers: the outer one is empty when the conversion failed, the inner one when no query
    // was given. `copy_to` below works the same way.
    if (!cypher) return nullptr;
    std::optional<Ids> ids;
    if (ids_object != nullptr && ids_object != Py_None) {
      ids = to_text_list(ids_object, "track_ids");
      if (!ids) return nullptr;
    }
    auto copy_to = to_optional_path(copy_object, "copy_to");
    if (!copy_to) return nullptr;
    // Checked before any loading, so a call with both sources or neither fails without reading the
    // graph file.
    auto tracks = track_source(std::move(*cypher), std::move(ids));
    if (!tracks) return nullptr;
    const Export call{std::move(*root), std::move(*out), std::move(*tracks), std::move(*copy_to)};
    // Ctrl-C stops the query: the export runs where the interpreter can still take a signal.
    std::atomic<bool> cancel{false};
    // Captures by reference, so `path`, `call` and `cancel` must outlive the run. The loaded graph
    // is a local of the work, and its handle is gone before the result becomes a Python object.
    auto work = [&]() -> std::expected<fs::path, error::CadentiaError> {
      auto graph = load_saved_graph(*path);
      if (!graph) return std::unexpected(std::move(graph.error()));
      return run_export(std::as_const(**graph), call, cancel);
    };
    const auto written = run_interruptible(cancel, work);
    if (!written) return nullptr;  // the signal handler's exception, KeyboardInterrupt for Ctrl-C
    if (!*written) return raise_cadentia_error(written->error());
    // release() passes the reference to the interpreter; otherwise the temporary PyRef would drop
    // it on return.
    return lossy_str((*written)->native()).release();
  });
}

}  // namespace cadentia::python
