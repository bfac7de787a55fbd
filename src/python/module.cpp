// The _cadentia extension module. Importing it only defines attributes; models,
// caches and thread pools start on first use.
#include "python/functions.hpp"

namespace cadentia::python {
namespace {

// Gives a three-argument function the PyCFunction type that the method table stores. Because the
// function is a template argument, one with another signature does not compile. The interpreter
// calls the pointer with three arguments again on the strength of METH_KEYWORDS, so every entry
// that uses this helper must carry that flag.
template <PyObject* (*Function)(PyObject*, PyObject*, PyObject*)>
PyCFunction with_keywords() {
  // The step through `void (*)()` avoids the warning some compilers give for a direct cast between
  // function types with different parameters.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Function));
}

// exec_module walks this table up to the entry with the null name, which must therefore stay last.
// The function objects keep pointers to their entries, so the table has to live as long as they
// do. Each docstring opens with a signature closed by `--` and a blank line; CPython splits that
// off as `__text_signature__` and shows the rest as `__doc__`, provided the signature starts with
// the entry's own name.
PyMethodDef kFunctions[] = {
    {"scan", with_keywords<&scan>(), METH_VARARGS | METH_KEYWORDS,
     "scan(library_root, *, progress=None)\n--\n\n"
     "Scan a music library and return its [`ScanReport`] as a plain `dict`.\n\n"
     "Walks `library_root` for MP3s, reuses cached analysis wherever the content\n"
     "hash is unchanged and analyses only unseen files. `progress`, if given, must\n"
     "be callable and is invoked as `progress(stage: str, done: int, total: int)`\n"
     "with stage one of \"walk\", \"hash\", \"analyze\", \"done\"; when it raises\n"
     "(KeyboardInterrupt included) the scan is cancelled, keeps what it saved, and\n"
     "the exception is raised again once it has stopped. Result keys:\n"
     "`total_files`, `analyzed`, `migrated_analysis`, `reused_hash_match`,\n"
     "`reused_stat_match`, `failed` (a list of `(path, message)`), `damaged`\n"
     "(a dict a file whose decoding skipped damaged frames or was cut short, found\n"
     "now or kept in its record from an earlier scan:\n"
     "`path`, `damaged_frames`, `foreign_frames`, and `decoded_sec` and\n"
     "`declared_sec`, None unless cut) and `elapsed_sec`."},
    {"scan_and_enrich", with_keywords<&scan_and_enrich>(), METH_VARARGS | METH_KEYWORDS,
     "scan_and_enrich(library_root, *, api_key=None, progress=None)\n--\n\n"
     "Scan a library while enriching it from Last.fm **in parallel** (P20).\n\n"
     "The CPU-heavy scan runs on the caller's thread and its worker pool while a\n"
     "network-heavy enrichment loop re-passes the growing analysis cache; a final\n"
     "pass catches the tail. Without a resolvable Last.fm key the run is a plain\n"
     "scan and `enrich` is None. `progress` receives the scan callbacks only;\n"
     "enrichment progress is in `enrich_progress.json` (`cadentia progress`).\n"
     "Returns `{\"scan\": <scan report dict>, \"enrich\": <enrich report dict>|None,\n"
     "\"enrich_error\": <text of the last failed enrichment pass>|None}`."},
    {"enrich", with_keywords<&enrich>(), METH_VARARGS | METH_KEYWORDS,
     "enrich(library_root, *, api_key=None)\n--\n\n"
     "Fetch Last.fm enrichment for a library and cache it under\n"
     "`<library_root>/.cadentia/lastfm/`.\n\n"
     "The key is `api_key=`, else the `LASTFM_API_KEY` environment variable, else\n"
     "a `.env` file in the current directory or the library root; without one a\n"
     "RuntimeError is raised. Fetches popularity, folksonomy tags, MBIDs, similar\n"
     "artists and tracks with match weights and the original-album mapping for\n"
     "every entity not cached yet (incremental); a failed entity is retried on a\n"
     "later run, never fatal. Returns the per-entity `*_fetched`, `*_skipped`\n"
     "and `*_failed` counts plus `elapsed_sec`."},
    {"build", with_keywords<&build>(), METH_VARARGS | METH_KEYWORDS,
     "build(library_root, out_path=None)\n--\n\n"
     "Build the knowledge graph from a library's cached analysis records and\n"
     "return a live `ombrel.KnowledgeGraph`.\n\n"
     "Run `scan` first: the records are read from `<library_root>/.cadentia/`, and\n"
     "the Last.fm cache is picked up when there is one. With `out_path` the\n"
     "`.omb` file is written there and kept (it is the file\n"
     "`ombrel-mcp-server --graph` serves); otherwise the graph travels through a\n"
     "temporary `.omb` file that is deleted once loaded."},
    {"scan_and_build", with_keywords<&scan_and_build>(), METH_VARARGS | METH_KEYWORDS,
     "scan_and_build(library_root, out_path=None, *, progress=None)\n--\n\n"
     "Convenience composition of [`scan`] then [`build`] over one library.\n\n"
     "Scans `library_root` (forwarding `progress`), then builds and returns the\n"
     "`ombrel.KnowledgeGraph`, keeping the `.omb` file at `out_path` when given."},
    {"export_m3u", with_keywords<&export_m3u>(), METH_VARARGS | METH_KEYWORDS,
     "export_m3u(omb_path, library_root, out_path, *, cypher=None, track_ids=None, copy_to=None)\n--\n\n"
     "Export a playlist from a saved graph.\n\n"
     "The tracks are exactly one of `track_ids=` (content hashes, in playlist order)\n"
     "or `cypher=` (a read-only query returning Track nodes or content hashes);\n"
     "a track's relative path is joined onto `library_root` when it names no\n"
     "source root of its own. Writes the extended M3U file at `out_path`; with\n"
     "`copy_to` the tracks are also copied into that folder beside a playlist of\n"
     "their own, whose path is returned (else `out_path`). Nothing is added to\n"
     "the stored playlists."},
    {"profile_library", with_keywords<&profile_library>(), METH_VARARGS | METH_KEYWORDS,
     "profile_library(omb_path)\n--\n\n"
     "Profile curation-relevant statistics from a saved `.omb` graph."},
    {"curation_policy", with_keywords<&curation_policy>(), METH_VARARGS | METH_KEYWORDS,
     "curation_policy(preset)\n--\n\n"
     "Return the complete versioned policy for a named preset."},
    {"curate_playlist", with_keywords<&curate_playlist>(), METH_VARARGS | METH_KEYWORDS,
     "curate_playlist(omb_path, brief, policy=None)\n--\n\n"
     "Curate from a JSON-compatible brief and optional resolved policy."},
    {"audit_playlist", with_keywords<&audit_playlist>(), METH_VARARGS | METH_KEYWORDS,
     "audit_playlist(omb_path, track_ids, policy=None, brief=None)\n--\n\n"
     "Audit an ordered id list against an optional policy and original brief."},
    {"explain_playlist", with_keywords<&explain_playlist>(), METH_VARARGS | METH_KEYWORDS,
     "explain_playlist(omb_path, track_ids, policy=None, brief=None)\n--\n\n"
     "Explain an ordered id list against an optional policy and original brief."},
    {"_run_cli", with_keywords<&run_cli>(), METH_VARARGS | METH_KEYWORDS,
     "_run_cli(argv)\n--\n\n"
     "Run the shared `cadentia` CLI in-process, returning its process exit code.\n\n"
     "The `cadentia` console script calls this same entry, so command parsing,\n"
     "output and exit codes cannot drift. `argv` excludes the program name (the\n"
     "`cadentia.cli` shim forwards `sys.argv[1:]`). The interpreter lock is\n"
     "released while the command runs; it writes its own standard output and\n"
     "error and returns only an exit code."},
    {"_run_mcp_server", with_keywords<&run_mcp_server>(), METH_VARARGS | METH_KEYWORDS,
     "_run_mcp_server(argv)\n--\n\n"
     "Run Cadentia's thin Ombrel MCP frontend to completion over stdio.\n\n"
     "The Python console shim passes the arguments without argv[0]. The\n"
     "interpreter lock stays released for the server's lifetime. Tool\n"
     "registration and handlers are the same code as in the standalone server\n"
     "executable."},
    {nullptr, nullptr, 0, nullptr},
};

// Adds `value` (consumed) as attribute `name` and appends the name to __all__.
int add_exported(PyObject* module, const char* name, PyObject* value) {
  // Taking ownership first means every return below drops the reference. A null value is a
  // creation that failed in the caller's expression; its exception is already set and -1 passes it
  // on.
  PyRef owned(value);
  if (!owned) return -1;
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (all == nullptr) {
    // On the first call for a new module `__all__` does not exist yet, so the AttributeError is
    // cleared and an empty list is made.
    PyErr_Clear();
    all = PyList_New(0);
    // PyModule_AddObjectRef takes a reference of its own. The one in `all` is still held here:
    // dropped by hand on failure, otherwise passed to `all_list` below.
    if (all == nullptr || PyModule_AddObjectRef(module, "__all__", all) < 0) {
      Py_XDECREF(all);
      return -1;
    }
  }
  PyRef all_list(all);
  PyRef key(PyUnicode_FromString(name));
  if (!key || PyList_Append(all_list.get(), key.get()) < 0) return -1;
  // The module adds its own reference here too, so `owned` still releases the one it was given.
  return PyModule_AddObjectRef(module, name, owned.get());
}

// Fills a newly created module: the version first, then the functions, so `__all__` starts with
// `__version__` and follows the table's order. It returns 0, or -1 with an exception set, which
// makes the import fail.
int exec_module(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "_cadentia: the exec slot was given an object that is not a module");
    return -1;
  }
  // The new string is passed unchecked because add_exported handles a null value.
  if (add_exported(module, "__version__", PyUnicode_FromString(CADENTIA_VERSION)) < 0) return -1;
  // Becomes the `__module__` of each function. Reading it from the module keeps it equal to the
  // name the module was imported under, including any package prefix.
  PyRef module_name(PyModule_GetNameObject(module));
  if (!module_name) return -1;
  for (PyMethodDef* def = kFunctions; def->ml_name != nullptr; ++def) {
    // `module` becomes the function's `__self__` and reaches the C++ function as its first
    // argument. The defining class is null, as these entries do not use METH_METHOD.
    PyRef function(PyCMethod_New(def, module, module_name.get(), nullptr));
    if (!function) return -1;
    // `name` has to stay alive while `text` is in use, since PyUnicode_AsUTF8 returns a pointer
    // into the string object.
    PyRef name(PyObject_GetAttrString(function.get(), "__name__"));
    const char* text = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
    // release() runs only when `text` is not null and hands the reference to add_exported, which
    // consumes it. In the other case `function` still owns the object and frees it.
    if (text == nullptr || add_exported(module, text, function.release()) < 0) return -1;
  }
  return 0;
}

// With an exec slot and no create slot, the interpreter makes a standard module object itself and
// then calls exec_module on it. The zero entry ends the list.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

// The 0 asks for no per-module state; a negative size is refused for a module with slots. The
// method field after it is null because exec_module adds the functions itself and lists them in
// `__all__`. The interpreter keeps a pointer to this definition, so it must have static storage.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "_cadentia",
    "The compiled `_cadentia` module. It is imported by the `cadentia` package's `__init__.py`.",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace cadentia::python

// The import system looks this symbol up as `PyInit_` plus the module's name, so the two must
// change together. It returns only the definition; the module is created and exec_module run
// afterwards.
PyMODINIT_FUNC PyInit__cadentia() { return PyModuleDef_Init(&cadentia::python::kModule); }
