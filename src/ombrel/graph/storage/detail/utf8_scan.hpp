#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ombrel/datatypes/codec/utf8.hpp"

namespace ombrel::graph::storage::detail {

using datatypes::codec::Utf8Step;
using datatypes::codec::utf8_step;

// The standard description of the first UTF-8 fault ("invalid utf-8 sequence of {n} bytes
// from index {i}" or "incomplete utf-8 byte sequence from index {i}"); none for valid bytes.
std::optional<std::string> utf8_fault(std::span<const std::uint8_t> bytes);

}  // namespace ombrel::graph::storage::detail
