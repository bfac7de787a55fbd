#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// The bytes an MP3 file's hash covers: the file without a leading ID3v2 tag and
// trailing ID3v1 (and extended "TAG+") tags.
std::span<const std::uint8_t> mp3_audio_region(std::span<const std::uint8_t> bytes);
// The BLAKE3 hash of an MP3 file's audio region, or of any other file's whole bytes.
ContentHash content_hash(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace cadentia::scan
