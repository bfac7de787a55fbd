#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared {

// The failed outcome of a function call, carrying `message` as its error text.
inline std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared
