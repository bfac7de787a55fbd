#pragma once
#include <string>
#include <utility>

#include "ombrel/graph/io/io_error.hpp"

namespace ombrel::graph::io::detail {

// An InvalidData error with `message` as its text.
inline IoError invalid(std::string message) { return io_error(IoKind::InvalidData, std::move(message)); }

}  // namespace ombrel::graph::io::detail
