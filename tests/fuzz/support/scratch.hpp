#pragma once
// A private folder of one fuzzing process, for targets whose reader takes a path.
#include <filesystem>
#include <span>
#include <cstdint>

namespace fuzz {

// The process's own folder under the system's temporary folder, made on first use and removed
// when the process ends normally.
const std::filesystem::path& scratch_dir();

// Replaces `path` with exactly `bytes`.
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Empties `dir` (made when missing).
void reset_dir(const std::filesystem::path& dir);

}  // namespace fuzz
