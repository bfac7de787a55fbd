#pragma once
#include <cstdint>
#include <optional>

#include "ombrel/graph/storage/storage_mode.hpp"

namespace ombrel::graph::io {

// The ceiling of a load for which OMBREL_MAX_LOAD_MB says nothing: half the memory the process
// may count on (common::usable_memory_bytes()).
std::uint64_t default_load_ceiling_bytes();

// The caller's choices for loading a portable graph file.
struct LoadOptions {
  std::optional<std::uint64_t> max_load_bytes;  // memory ceiling in bytes; none = no ceiling
  bool defer_index_rebuild = false;             // record declared indexes instead of building them
  std::optional<storage::StorageMode> storage;  // the storage the load produces; none = the file's own

  // The ceiling from OMBREL_MAX_LOAD_MB (unset: default_load_ceiling_bytes()) and the deferral
  // from OMBREL_DEFER_INDEX_REBUILD; a malformed value prints one warning line to standard
  // error and keeps the default. Never requests a storage mode.
  static LoadOptions from_environment();
};

}  // namespace ombrel::graph::io
