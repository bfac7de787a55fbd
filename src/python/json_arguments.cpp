/*
 * Carries values between Python and C++ as JSON text, using Python's own json module both ways. An
 * incoming object is dumped and then parsed by the record's from_json; outgoing text goes through
 * json.loads. Both directions need the interpreter lock.
 */
#include "python/json_arguments.hpp"

#include <string>

#include "cadentia/curation/types/playlist_brief.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"

namespace cadentia::python {
namespace {

// The text json.dumps gives for `object`.
std::optional<std::string> dumped(PyObject* object) {
  PyRef json(PyImport_ImportModule("json"));
  if (!json) return std::nullopt;
  PyRef text(PyObject_CallMethod(json.get(), "dumps", "O", object));
  if (!text) return std::nullopt;
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (utf8 == nullptr) return std::nullopt;
  // Copied because `utf8` points into `text`, whose reference is dropped on return.
  return std::string(utf8, static_cast<std::size_t>(size));
}

}  // namespace

template <class Record>
std::optional<Record> from_python_json(PyObject* object, const char* what) {
  const auto text = dumped(object);
  if (!text) return std::nullopt;
  auto record = Record::from_json(*text);
  if (!record) {
    PyErr_Format(PyExc_ValueError, "%s is not valid: %s", what, record.error().message().c_str());
    return std::nullopt;
  }
  return std::move(*record);
}

// The template's body is visible only in this file, so each record type used elsewhere needs an
// instantiation here.
template std::optional<curation::types::PlaylistBrief> from_python_json(PyObject*, const char*);
template std::optional<curation::types::PlaylistPolicy> from_python_json(PyObject*, const char*);

PyObject* from_json_text(std::string_view text) {
  PyRef json(PyImport_ImportModule("json"));
  if (!json) return nullptr;
  // `s#` takes the length separately, so the view needs no terminating null.
  return PyObject_CallMethod(json.get(), "loads", "s#", text.data(), static_cast<Py_ssize_t>(text.size()));
}

}  // namespace cadentia::python
