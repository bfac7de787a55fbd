#pragma once
#include <filesystem>
#include <optional>

#include "python/python_ref.hpp"

namespace cadentia::python {

// Builds the graph of one scanned library with the interpreter lock released, saves it to
// `out` (else to a temporary file removed once loaded) and returns what `ombrel.load` gives
// for that file; nothing with the exception set on failure.
PyObject* build_and_hand_off(const std::filesystem::path& root, const std::optional<std::filesystem::path>& out);

}  // namespace cadentia::python
