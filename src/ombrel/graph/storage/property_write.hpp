#pragma once
#include <expected>
#include <optional>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::storage {

// The result of a property write: nothing, or the column store's refusal.
using PropertyWrite = std::expected<void, datatypes::OmError>;
// The result of removing a property: the removed value (none when there was none), or the
// column store's refusal.
using PropertyRemoval = std::expected<std::optional<datatypes::Value>, datatypes::OmError>;

}  // namespace ombrel::graph::storage
