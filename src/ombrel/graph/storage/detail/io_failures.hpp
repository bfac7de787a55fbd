#pragma once
#include <expected>
#include <string>
#include <utility>

#include "ombrel/graph/io/io_error.hpp"

namespace ombrel::graph::storage::detail {

// The failure of a system call that left `code` in errno.
inline std::unexpected<datatypes::IoError> os_failure(int code) { return std::unexpected(io::os_error(code)); }

// An InvalidData error with `message` as its text.
inline datatypes::IoError invalid_data(std::string message) {
  return io::io_error(io::IoKind::InvalidData, std::move(message));
}

}  // namespace ombrel::graph::storage::detail
