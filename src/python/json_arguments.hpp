#pragma once
#include "python/python_ref.hpp"

#include <optional>
#include <string_view>

namespace cadentia::python {

// `object` as a curation record (PlaylistBrief or PlaylistPolicy): json.dumps of it, whose
// exceptions pass unchanged, read by the record's strict reader. A reader fault raises
// ValueError "{what} is not valid: {reason}", the reason ending in its line and column.
template <class Record>
std::optional<Record> from_python_json(PyObject* object, const char* what);

// What json.loads makes of `text`; nothing with the exception set when it fails.
PyObject* from_json_text(std::string_view text);

}  // namespace cadentia::python
