#pragma once
// The peak memory of a portable load, estimated from the metadata head alone so that a load
// over its ceiling is refused before anything is decompressed.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ombrel/graph/io/file_metadata.hpp"

namespace ombrel::graph::io {

struct LoadEstimate {
  std::uint64_t index_bytes = 0;      // building the declared indexes and unique constraints
  std::uint64_t graph_bytes = 0;      // node rows with their columns, or the stored sections if larger
  std::uint64_t transient_bytes = 0;  // held while the largest section decompresses
  std::uint64_t node_rows = 0;
  std::uint32_t index_count = 0;

  // Graph plus transient, plus the index term unless the index build is deferred; saturating.
  std::uint64_t peak(bool defer_index_rebuild) const;
};

[[nodiscard]] LoadEstimate estimate_from_metadata(const FileMetadata& metadata);

// Bytes per row of an equality index over `properties` of `node_type`.
std::uint64_t equality_index_row_bytes(std::span<const PortableColumnSection> sections, std::string_view node_type,
                                       std::span<const std::string> properties);

// "1023 B", "1 KB", "1023 MB", "1.5 GB".
std::string human_bytes(std::uint64_t n);

// The OutOfMemory refusal of a load whose peak exceeds `ceiling`.
IoError load_ceiling_refusal(const LoadEstimate& estimate, std::uint64_t ceiling, bool defer_index_rebuild);

}  // namespace ombrel::graph::io
