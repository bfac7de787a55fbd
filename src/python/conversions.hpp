#pragma once
#include "python/python_ref.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::python {

// Argument conversions. Each returns nothing with a Python exception set on
// failure: TypeError "argument '<name>': <reason>", or the interpreter's own
// error (a UnicodeEncodeError, say) unchanged.

// A str or a path-like object whose __fspath__ gives a str, encoded with the
// file-system encoding (so surrogate-escaped bytes come back as they were); one
// holding a NUL byte raises ValueError "embedded null byte".
std::optional<std::filesystem::path> to_path(PyObject* object, const char* name);
// None (or a missing argument) as nothing, else to_path.
std::optional<std::optional<std::filesystem::path>> to_optional_path(PyObject* object, const char* name);
// A str, as strict UTF-8.
std::optional<std::string> to_text(PyObject* object, const char* name);
// None (or a missing argument) as nothing, else to_text.
std::optional<std::optional<std::string>> to_optional_text(PyObject* object, const char* name);
// A sequence of str that is not itself a str; an item holding a NUL byte raises
// ValueError "embedded null byte".
std::optional<std::vector<std::string>> to_text_list(PyObject* object, const char* name);

// Raises `error` as ValueError (Playlist) or RuntimeError (every other kind)
// with its display text; returns nullptr for the caller to return.
PyObject* raise_cadentia_error(const error::CadentiaError& error);

// A str of `bytes` with ill-formed UTF-8 replaced by U+FFFD.
PyRef lossy_str(std::string_view bytes);

}  // namespace cadentia::python
