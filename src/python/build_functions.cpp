/*
 * Builds a graph from a library's cached records and returns it as an `ombrel` Python object,
 * passing it through a saved file. Arguments are converted first, the graph is then built as an
 * interruptible run, and the hand-off saves it, drops this side's reference and has the Python
 * package load the file. The C++ steps report failure as values, which become Python exceptions in
 * the functions that called them. With an output path the file stays; without one a temporary file
 * is removed after the load.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <system_error>

#include "cadentia/enrich/enrichment_data.hpp"
#include "cadentia/graph/build.hpp"
#include "cadentia/record/analysis_record.hpp"
#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/load_records.hpp"
#include "cadentia/text/utf8.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "python/boundary.hpp"
#include "python/conversions.hpp"
#include "python/functions.hpp"
#include "python/handoff.hpp"

namespace cadentia::python {
namespace {

namespace fs = std::filesystem;
using Graph = std::shared_ptr<ombrel::graph::dir_graph::DirGraph>;
using Built = std::expected<Graph, error::CadentiaError>;

constexpr std::string_view kNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kTempAttempts = 65536;

// Makes no Python call and returns its failures as values, since it is the work that
// run_interruptible is given. The cancel flag is read through the callback passed to the graph
// build; the loads before it do not receive the flag.
Built build_graph_from_lib(const fs::path& root, const std::atomic<bool>& cancel) {
  auto records = scan::load_records(root);
  if (!records) return std::unexpected(records.error());
  if (records->empty()) {
    return std::unexpected<error::CadentiaError>(error::Graph{
        "no cached records under " + text::display_path(root) + " — run cadentia.scan(...) first"});
  }
  const auto enrichment = enrich::EnrichmentData::load(root);
  if (!enrichment) return std::unexpected(enrichment.error());
  std::error_code failed;
  const fs::path canonical = fs::canonical(root, failed);
  const std::string source_root = text::display_path(failed ? root : canonical);
  auto fingerprint = scan::cache::Cache(root).load_scan_fingerprint();
  if (!fingerprint) return std::unexpected(fingerprint.error());
  const std::vector<graph::SourceInput> sources{{source_root, std::move(*fingerprint), *records}};
  // Enrichment is optional: the pointer is null when the load gave none, else it points into the
  // local above, which outlives this call.
  return graph::build_graph_from_sources(sources, *enrichment ? &**enrichment : nullptr,
                                         graph::library_name(root.native()), [&cancel] { return cancel.load(); });
}

// "{qualified type name}: {str()}" of the pending exception, which is cleared.
std::string pending_error_text() {
  // The references go to their owners after normalizing, because that call may replace the
  // pointers.
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef owned_type(type), owned_value(value), owned_traceback(traceback);
  std::string name = "Exception";
  if (PyRef qualname{PyObject_GetAttrString(type, "__qualname__")}; qualname && PyUnicode_Check(qualname.get())) {
    name = PyUnicode_AsUTF8(qualname.get());
  }
  // A failed lookup of the name leaves its own error pending, which must be gone before str() runs
  // Python code.
  PyErr_Clear();
  PyRef text(value ? PyObject_Str(value) : nullptr);
  const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  PyErr_Clear();
  return name + ": " + (utf8 ? utf8 : "<exception str() failed>");
}

PyObject* runtime_error(const std::string& message) {
  PyErr_SetString(PyExc_RuntimeError, message.c_str());
  return nullptr;
}

PyObject* load_via_ombrel(const std::string& path) {
  PyRef module(PyImport_ImportModule("ombrel"));
  if (!module && PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) return nullptr;  // Ctrl-C is not a broken install
  if (!module) {
    return runtime_error("cadentia.build()/scan_and_build() return a ombrel.KnowledgeGraph, but importing `ombrel` "
                         "failed (" + pending_error_text() + "). Install it: `pip install 'ombrel>=0.17.1'`.");
  }
  PyRef graph(PyObject_CallMethod(module.get(), "load", "s#", path.data(), static_cast<Py_ssize_t>(path.size())));
  if (graph) return graph.release();
  if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) return nullptr;  // Ctrl-C is not a broken package
  // Taken before the version lookup, which needs a clear error state and could replace the pending
  // exception.
  const std::string error = pending_error_text();
  std::string note = "the installed `ombrel` wheel does not report a version";
  if (PyRef version{PyObject_GetAttrString(module.get(), "__version__")}; version && PyUnicode_Check(version.get())) {
    note = std::string("the installed `ombrel` wheel is ") + PyUnicode_AsUTF8(version.get());
  }
  PyErr_Clear();
  return runtime_error("cadentia built the graph, but handing it to `ombrel` failed: " + error +
                       ". cadentia writes `.omb` files that need ombrel>=0.17.1, and " + note +
                       " — an older wheel cannot read that container format. Upgrade it: "
                       "`pip install -U 'ombrel>=0.17.1'`.");
}

// A new file "cadentia-XXXXXX.omb" in the temporary directory, created exclusively.
std::expected<std::pair<fs::path, int>, std::string> create_temp_file() {
  // The caller receives the file and its open descriptor, and has to remove the one and close the
  // other.
  std::error_code failed;
  fs::path dir = fs::temp_directory_path(failed);
  if (failed) return std::unexpected(failed.message());
  dir = fs::absolute(dir, failed);
  if (failed) return std::unexpected(failed.message());
  std::random_device seed;
  std::mt19937_64 random(seed());
  // Both bounds are inclusive: the 62 characters give indexes 0 to 61.
  std::uniform_int_distribution<std::size_t> pick(0, kNameAlphabet.size() - 1);
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string name = "cadentia-";
    for (int i = 0; i < 6; ++i) name += kNameAlphabet[pick(random)];
    const fs::path path = dir / (name + ".omb");
    // O_EXCL makes the open fail when the name is taken, so a file already there is neither opened
    // nor overwritten. EEXIST then draws another name, while a different error ends the search at
    // once.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{path, fd};
    if (errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
  }
  return std::unexpected(std::string("too many temporary files exist"));
}

// The publish point of a hand-off. A Ctrl-C that came before it cancels the build: the save
// stops with nothing published and KeyboardInterrupt is raised. A graph saved to the caller's
// path is finished from there on: SIGINT is ignored until it is handed over, so that success is
// reported for the file that was published. A graph handed over through a temporary file is
// finished only when it is returned, and an interrupt while it loads stays KeyboardInterrupt.
class PublishPoint {
 public:
  explicit PublishPoint(bool hold_after_publish) : hold_after_publish_(hold_after_publish) {}
  PublishPoint(const PublishPoint&) = delete;
  PublishPoint& operator=(const PublishPoint&) = delete;
  ~PublishPoint() {
    if (held_) PyOS_setsig(SIGINT, previous_);
  }

  // True when the save may publish; false with KeyboardInterrupt (or the handler's error) set.
  bool may_publish() {
    // SIGINT is ignored before the check so that no gap is left: an earlier Ctrl-C is already
    // recorded and found by PyErr_CheckSignals, a later one is dropped. One call per object: a
    // second would store SIG_IGN in `previous_`, and the destructor would put that back.
    if (hold_after_publish_) {
      previous_ = PyOS_setsig(SIGINT, SIG_IGN);
      held_ = true;
    }
    return PyErr_CheckSignals() == 0;
  }

 private:
  bool hold_after_publish_;
  PyOS_sighandler_t previous_ = SIG_DFL;
  // Set once `previous_` holds the handler to restore; while it is false the destructor leaves
  // SIGINT alone.
  bool held_ = false;
};

PyObject* save_failure(const error::CadentiaError& error) {
  if (PyErr_Occurred()) return nullptr;  // cancelled at the publish point
  return raise_cadentia_error(error);
}

// `publish` lives to the end of this function, so with an output path SIGINT stays ignored through
// the load as well as the rest of the save.
PyObject* hand_off(Graph graph, const std::optional<fs::path>& out) {
  PublishPoint publish(out.has_value());
  const auto may_publish = [&publish] { return publish.may_publish(); };
  if (out) {
    if (auto saved = graph::save(graph, out->native(), may_publish); !saved) return save_failure(saved.error());
    // Gives up this reference before the load, so that it does not keep the built graph in memory
    // beside the loaded one.
    graph.reset();
    return load_via_ombrel(text::display_path(*out));
  }
  auto temp = create_temp_file();
  if (!temp) return runtime_error("temp file for handoff: " + temp.error());
  const auto& [path, fd] = *temp;
  auto saved = graph::save(graph, path.native(), may_publish);
  graph.reset();
  // The result is held until the file has been removed, because the load needs the path to exist.
  // A removal error is dropped and leaves the result as it is.
  PyObject* result = saved ? load_via_ombrel(path.native()) : save_failure(saved.error());
  std::error_code ignored;
  fs::remove(path, ignored);
  ::close(fd);
  return result;
}

}  // namespace

// The build's outcome has two layers: an empty optional means a Python exception is already set,
// while an error inside it is a CadentiaError still to be raised.
PyObject* build_and_hand_off(const fs::path& root, const std::optional<fs::path>& out) {
  std::atomic<bool> cancel{false};
  auto work = [&] { return build_graph_from_lib(root, cancel); };
  std::optional<Built> built = run_interruptible(cancel, work);
  if (!built) return nullptr;  // the signal handler's exception, KeyboardInterrupt for Ctrl-C
  if (!*built) return raise_cadentia_error(built->error());
  // A signal that came as the build ended cancels it before anything is saved.
  if (PyErr_CheckSignals() != 0) return nullptr;
  return hand_off(std::move(**built), out);
}

PyObject* build(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* keywords[] = {"library_root", "out_path", nullptr};
    PyObject* root_object = nullptr;
    PyObject* out_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:build", const_cast<char**>(keywords), &root_object,
                                     &out_object)) {
      return nullptr;
    }
    const auto root = to_path(root_object, "library_root");
    if (!root) return nullptr;
    // Left out or None, `out_path` gives a present outer optional with nothing inside, which sends
    // the hand-off through a temporary file.
    const auto out = to_optional_path(out_object, "out_path");
    if (!out) return nullptr;
    return build_and_hand_off(*root, *out);
  });
}

}  // namespace cadentia::python
