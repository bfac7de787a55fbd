#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "ombrel/graph/storage/disk/index_files.hpp"
#include "ombrel/graph/storage/string_interner.hpp"
#include "ombrel/graph/storage/type_index_store.hpp"

namespace ombrel::graph::storage::disk {

// "type_indices.bin": a disk graph's type index. A 32-byte header ("OMBTIDXR", version 1,
// type count n, total node count, data offset 32 + 24n), n directory entries (type key,
// payload offset, payload length) in ascending key order, then each type's node indices as
// ascending u32, back to back. All integers little-endian.
inline constexpr const char* kTypeIndexFile = "type_indices.bin";

// Writes the store's node lists into `dir`/type_indices.bin, creating or truncating it in
// place; the caller points it only at a directory no live base maps (a generation's fresh
// stage or its own workspace). Refuses, before touching the file, a type with nodes whose
// name the interner does not hold and a list naming a node twice.
[[nodiscard]] std::expected<void, std::string> write_type_indices_bin(const std::filesystem::path& dir,
                                                                      const TypeIndexStore& store,
                                                                      const StringInterner& interner);

// The validated file of `dir`, mapped; nullptr when there is no such file, it is shorter than
// the header or carries another magic; an InvalidData error for a damaged file.
[[nodiscard]] std::expected<std::shared_ptr<const TypeIndexBase>, IoError> load_type_index_base(
    const std::filesystem::path& dir, const StringInterner& interner);

// "invalid type_indices.bin: {reason}".
IoError invalid_type_index(std::string_view reason);

}  // namespace ombrel::graph::storage::disk
