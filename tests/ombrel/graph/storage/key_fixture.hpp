/*
 * Gives the storage tests a short way to make an interned key.
 */
#pragma once
#include <string_view>

#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::storage::testing {

inline InternedKey key(std::string_view name) { return InternedKey::from_name(name); }

}  // namespace ombrel::graph::storage::testing
