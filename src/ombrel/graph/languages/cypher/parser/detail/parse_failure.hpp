#pragma once
#include <expected>
#include <string>
#include <utility>

namespace ombrel::graph::languages::cypher::parser::detail {

// The failed outcome of a parse step, carrying `message` as its error text.
inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace ombrel::graph::languages::cypher::parser::detail
