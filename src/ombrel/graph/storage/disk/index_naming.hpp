#pragma once
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/graph/storage/disk/property_index.hpp"

namespace ombrel::graph::storage::disk {

// Bundle stems. Version 2 names carry the SHA-256 of the identity, so every name is distinct
// and safe on any file system; legacy names carry the sanitised names themselves.
inline constexpr std::string_view kTypedPrefix = "property_index_v2_";
inline constexpr std::string_view kGlobalPrefix = "global_index_v2_";
inline constexpr std::string_view kLegacyTypedPrefix = "property_index_";
inline constexpr std::string_view kLegacyGlobalPrefix = "global_index_";
// The suffix of a bundle's metadata file.
inline constexpr std::string_view kMetaSuffix = "_meta.bin";

using TypedName = std::pair<std::string, std::string>;  // (node type, property)

// `prefix` and the 64 lowercase hex digits of the identity's digest.
std::string digest_stem(std::string_view prefix, IndexIdentity identity);
BundlePaths paths_for_stem(const std::filesystem::path& dir, std::string_view stem);
// Keeps ASCII letters, digits, '-' and '_'; every other character becomes one '_'.
std::string legacy_sanitise(std::string_view name);
BundlePaths legacy_file_paths(const std::filesystem::path& dir, std::string_view node_type, std::string_view property);
BundlePaths typed_paths(const std::filesystem::path& dir, std::string_view node_type, std::string_view property);
BundlePaths global_paths(const std::filesystem::path& dir, std::string_view property);
BundlePaths legacy_global_paths(const std::filesystem::path& dir, std::string_view property);

// The typed index of the pair in `dir`: the version-2 bundle, else (only when that one is
// absent) the legacy one.
[[nodiscard]] std::expected<std::optional<PropertyIndex>, IoError> open_property_index(
    const std::filesystem::path& dir, std::string_view node_type, std::string_view property);

// The files a dropped typed index leaves behind: the version-2 members, then the legacy ones.
std::array<std::filesystem::path, 8> removal_paths(const std::filesystem::path& dir, std::string_view node_type,
                                                   std::string_view property);

// The typed version-2 bundles of `dir`, sorted; empty for a missing directory. Fails on the
// first meta file that is not a regular file, is damaged, or does not match its name.
[[nodiscard]] std::expected<std::vector<TypedName>, IoError> scan_data_dir(const std::filesystem::path& dir);
// The properties of the global version-2 bundles of `dir`, sorted; empty when any of them
// cannot be read.
std::vector<std::string> scan_global_bundles(const std::filesystem::path& dir);

}  // namespace ombrel::graph::storage::disk
