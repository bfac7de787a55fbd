#pragma once
#include <expected>
#include <memory>
#include <string_view>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/file_metadata.hpp"
#include "ombrel/graph/io/load_options.hpp"
#include "ombrel/graph/io/portable_container.hpp"

namespace ombrel::graph::io {

using SharedGraph = std::shared_ptr<dir_graph::DirGraph>;

// The storage mode a head records: memory when it names none; an InvalidData refusal for a
// word that is not a mode.
[[nodiscard]] std::expected<storage::StorageMode, IoError> recorded_storage_mode(const FileMetadata& metadata);

// The whole graph a portable file holds. `file` is the whole file, whose first four bytes
// were accepted as container `container_label` ("v5" or "v6"). Every refusal the header and
// the head can decide (their check after the last section, versions, digests of undeclared
// sections, memory ceiling, storage modes) comes before any section is decompressed; bytes
// after the last section are refused too. The topology and the column sections are decoded
// as they decompress, one piece at a time, and a section that does not match its digest is
// refused as such whatever its payload gave. The first failure ends the load and nothing of
// the graph survives it.
[[nodiscard]] std::expected<SharedGraph, IoError> load_portable_container(const FileSource& file,
                                                                          std::string_view container_label,
                                                                          const LoadOptions& options);

}  // namespace ombrel::graph::io
