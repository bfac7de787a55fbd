#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::storage {
class StringInterner;  // used by reference only
}  // namespace ombrel::graph::storage

namespace ombrel::graph::dir_graph {

// One row of a graph's type connectivity: edges of connection type `conn` from nodes of type
// `src` to nodes of type `tgt`, by name.
struct ConnectivityTriple {
  std::string src;
  std::string conn;
  std::string tgt;
  std::uint64_t count = 0;
  friend bool operator==(const ConnectivityTriple&, const ConnectivityTriple&) = default;
};

// The row of one (source type, connection type, target type) → count entry, its keys resolved
// through `names`; the interner's internal error for a key it does not hold.
[[nodiscard]] std::expected<ConnectivityTriple, datatypes::OmError> connectivity_triple(
    const storage::StringInterner& names, storage::InternedKey src, storage::InternedKey conn,
    storage::InternedKey tgt, std::uint64_t count);

}  // namespace ombrel::graph::dir_graph
