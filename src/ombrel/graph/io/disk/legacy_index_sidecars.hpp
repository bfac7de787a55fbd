#pragma once
// Readers of the compressed index sidecars older disk directories carry instead of the raw
// index files: type_indices.bin.zst ("OMBTIDX1") and id_indices.bin.zst ("OMBIIDX1"). Keys are
// resolved through the graph's interner. Nothing writes these files any more.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ombrel/graph/io/disk/sidecar_file.hpp"
#include "ombrel/graph/schema/type_id_index.hpp"
#include "ombrel/graph/storage/string_interner.hpp"

namespace ombrel::graph::io::disk {

using TypeLists = std::unordered_map<std::string, std::vector<std::uint32_t>>;
using TypeIdIndexes = std::unordered_map<std::string, schema::TypeIdIndex>;

// The node lists of each type; none when the content is not this format (too short or
// another magic); an InvalidData error naming the first inconsistency otherwise.
[[nodiscard]] std::expected<std::optional<TypeLists>, IoError> read_type_indices_bin(
    ByteSpan bytes, const storage::StringInterner& interner);
// The integer id index of each type; none when the content is not this format or holds a
// General block anywhere; an InvalidData error naming the first inconsistency otherwise.
[[nodiscard]] std::expected<std::optional<TypeIdIndexes>, IoError> read_id_indices_bin(
    ByteSpan bytes, const storage::StringInterner& interner);

}  // namespace ombrel::graph::io::disk
