#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace common::fs {
class RegularFile;
}

namespace cadentia::scan {

// A file's content hash with the name of the method that produced it.
struct ContentHash {
  std::string hash;  // 64 lower-case hexadecimal digits
  std::string kind;  // "mp3-audio-v1" or "whole-file-v0"
};

// The extension of a file name: the text after its last dot unless that dot starts the
// name; nothing for names without one and for "..".
std::optional<std::string_view> extension_of(std::string_view file_name);
// Whether the path's file name has the extension "mp3" in any ASCII letter case.
bool has_mp3_extension(const std::filesystem::path& path);
// The path's extension lower-cased, empty when it has none or it is not UTF-8.
std::string file_format(const std::filesystem::path& path);

// Where the audio of an MP3 file of `size` bytes lies: [start, end).
struct AudioRegion {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};
// The audio region of an MP3 file from its first 10 bytes (`head`, fewer in a shorter file) and
// its last 355 bytes (`tail`, likewise).
AudioRegion mp3_audio_bounds(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                             std::uint64_t size);
// The bytes an MP3 file's hash covers: the file without a leading ID3v2 tag and
// trailing ID3v1 (and extended "TAG+") tags.
std::span<const std::uint8_t> mp3_audio_region(std::span<const std::uint8_t> bytes);
// The BLAKE3 hash of an MP3 file's audio region, or of any other file's whole bytes.
ContentHash content_hash(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// The same hash of the first `size` bytes of an open file (named `path`), read through a
// buffer of fixed size, so memory does not grow with the file. Fails with the read's error.
[[nodiscard]] std::expected<ContentHash, std::error_code> content_hash_of_file(const std::filesystem::path& path,
                                                                             const common::fs::RegularFile& file,
                                                                             std::uint64_t size);

}  // namespace cadentia::scan
