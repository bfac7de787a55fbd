#pragma once
// Whole-file reads and writes of the sidecar files of a disk graph directory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/io/io_error.hpp"

namespace ombrel::graph::io::disk {

using Buffer = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// Every sidecar is one zstd stream at this level.
inline constexpr int kSidecarLevel = 3;

// One zstd frame of `bytes` at level 3; a failure is of kind Other with zstd's error name.
[[nodiscard]] std::expected<Buffer, IoError> compress_sidecar(ByteSpan bytes);
// Creates or truncates `path` and writes `bytes` (no temporary file, no sync).
[[nodiscard]] std::expected<void, IoError> write_file(const std::filesystem::path& path, ByteSpan bytes);
// The whole file.
[[nodiscard]] std::expected<Buffer, IoError> read_file(const std::filesystem::path& path);
// True when a metadata query on `path` succeeds.
bool path_exists(const std::filesystem::path& path);
// Compresses `payload` and writes it to `dir`/`file`: "{label} compression failed: {error}",
// "Failed to write {file}: {error}".
[[nodiscard]] std::expected<void, std::string> write_compressed(const std::filesystem::path& dir,
                                                                std::string_view file, std::string_view label,
                                                                ByteSpan payload);
// Reads `path` whole and decompresses it under the 16 GiB section ceiling.
[[nodiscard]] std::expected<Buffer, IoError> read_decompressed(const std::filesystem::path& path);

}  // namespace ombrel::graph::io::disk
