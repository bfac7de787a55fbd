/*
 * Turns Python arguments into C++ values, and C++ errors and bytes into Python ones. A converter
 * returns an empty optional once an exception is set, so its caller has just to return. The
 * variants for optional arguments nest a second optional inside, which keeps an absent argument
 * apart from a failure. Type errors are rewritten to name the argument.
 */
#include "python/conversions.hpp"

#include <variant>

#include "common/text/utf8.hpp"

namespace cadentia::python {
namespace {

// The message of the pending exception, or an empty text.
std::string pending_message() {
  // Fetching clears the pending error and hands over three references, which may be null. A
  // failure in str() or in the encoding is cleared too and yields the empty text.
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyRef text(value ? PyObject_Str(value) : nullptr);
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  PyErr_Clear();
  return utf8 ? utf8 : "";
}

// `T` serves the empty return value alone, so a converter can return this call directly whatever
// type it produces.
template <class T>
std::optional<T> argument_error(const char* name, const std::string& reason) {
  PyErr_Format(PyExc_TypeError, "argument '%s': %s", name, reason.c_str());
  return std::nullopt;
}

// Re-raises a pending TypeError as one that names the argument; any other error stays.
template <class T>
std::optional<T> name_pending_type_error(const char* name) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return std::nullopt;
  return argument_error<T>(name, pending_message());
}

std::optional<std::string> utf8_of(PyObject* str) {
  Py_ssize_t size = 0;
  // The size keeps embedded NULs: "a\0b" gives 3 bytes. A lone surrogate has no strict UTF-8 form
  // and fails with UnicodeEncodeError.
  const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size);
  if (utf8 == nullptr) return std::nullopt;
  return std::string(utf8, static_cast<std::size_t>(size));
}

// A path or command-line text ends at its first NUL for the system, which would then act on
// another file; refused as Python's own file functions refuse it.
bool refuse_nul(std::string_view bytes) {
  if (bytes.find('\0') == std::string_view::npos) return false;
  PyErr_SetString(PyExc_ValueError, "embedded null byte");
  return true;
}

}  // namespace

std::optional<std::optional<std::filesystem::path>> to_optional_path(PyObject* object, const char* name) {
  // The inner optional is spelled out because a plain std::nullopt would mean failure here.
  if (object == nullptr || object == Py_None) return std::optional<std::filesystem::path>();
  auto path = to_path(object, name);
  if (!path) return std::nullopt;
  return std::optional<std::filesystem::path>(std::move(*path));
}

std::optional<std::filesystem::path> to_path(PyObject* object, const char* name) {
  PyRef fspath(PyOS_FSPath(object));
  if (!fspath) return name_pending_type_error<std::filesystem::path>(name);
  // PyOS_FSPath lets bytes through as well, so they are refused at this point.
  if (!PyUnicode_Check(fspath.get())) {
    return argument_error<std::filesystem::path>(name, "expected str or os.PathLike returning str, got bytes");
  }
  // Where the file-system encoding is UTF-8 with surrogate escapes, the lone surrogate U+DCFF
  // turns back into the byte 0xFF.
  PyRef encoded(PyUnicode_EncodeFSDefault(fspath.get()));
  if (!encoded) return std::nullopt;
  std::string bytes(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
  if (refuse_nul(bytes)) return std::nullopt;
  return std::filesystem::path(std::move(bytes));
}

// A NUL is accepted here, unlike in to_path and to_text_list.
std::optional<std::string> to_text(PyObject* object, const char* name) {
  if (!PyUnicode_Check(object)) {
    return argument_error<std::string>(name, std::string("expected str, got ") + Py_TYPE(object)->tp_name);
  }
  return utf8_of(object);
}

std::optional<std::optional<std::string>> to_optional_text(PyObject* object, const char* name) {
  if (object == nullptr || object == Py_None) return std::optional<std::string>{};
  auto text = to_text(object, name);
  if (!text) return std::nullopt;
  return std::optional<std::string>{std::move(*text)};
}

std::optional<std::vector<std::string>> to_text_list(PyObject* object, const char* name) {
  using Texts = std::vector<std::string>;
  // A str is a sequence too: without this test "ab" would become the items "a" and "b". A
  // non-empty bytes object passes it and is refused at its first item, an int.
  if (PyUnicode_Check(object) || !PySequence_Check(object)) {
    return argument_error<Texts>(name, std::string("expected a sequence of str, got ") + Py_TYPE(object)->tp_name);
  }
  PyRef items(PySequence_Fast(object, "expected a sequence of str"));
  if (!items) return name_pending_type_error<Texts>(name);
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
  Texts texts;
  texts.reserve(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    // A borrowed reference, kept valid by `items`, which has to outlive the loop.
    PyObject* item = PySequence_Fast_GET_ITEM(items.get(), i);
    if (!PyUnicode_Check(item)) {
      return argument_error<Texts>(name, std::string("expected str items, got ") + Py_TYPE(item)->tp_name);
    }
    auto text = utf8_of(item);
    if (!text || refuse_nul(*text)) return std::nullopt;
    texts.push_back(std::move(*text));
  }
  return texts;
}

PyObject* raise_cadentia_error(const error::CadentiaError& error) {
  const bool playlist = std::holds_alternative<error::Playlist>(error.kind());
  PyErr_SetString(playlist ? PyExc_ValueError : PyExc_RuntimeError, error.message().c_str());
  return nullptr;
}

PyRef lossy_str(std::string_view bytes) {
  const std::string text = common::text::lossy_utf8(bytes);
  return PyRef(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

}  // namespace cadentia::python
