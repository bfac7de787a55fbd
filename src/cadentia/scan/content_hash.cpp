#include "cadentia/scan/content_hash.hpp"

#include "common/hash/blake3.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::scan {
namespace {

constexpr std::size_t kId3v2HeaderLen = 10;
constexpr std::size_t kId3v2FooterLen = 10;
constexpr std::uint8_t kId3v2FooterFlag = 0x10;
constexpr std::size_t kId3v1Len = 128;
constexpr std::size_t kId3v1ExtendedLen = 227;

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view magic) {
  if (at + magic.size() > bytes.size()) return false;
  for (std::size_t i = 0; i < magic.size(); ++i)
    if (bytes[at + i] != static_cast<std::uint8_t>(magic[i])) return false;
  return true;
}

std::size_t id3v2_length(std::span<const std::uint8_t> bytes) {
  if (bytes.size() <= 9 || !starts_with(bytes, 0, "ID3")) return 0;
  const std::size_t size = std::size_t{bytes[6] & 0x7fu} << 21 | std::size_t{bytes[7] & 0x7fu} << 14 |
                           std::size_t{bytes[8] & 0x7fu} << 7 | std::size_t{bytes[9] & 0x7fu};
  const std::size_t footer = (bytes[5] & kId3v2FooterFlag) != 0 ? kId3v2FooterLen : 0;
  const std::size_t length = kId3v2HeaderLen + size + footer;
  return length <= bytes.size() ? length : 0;
}

}  // namespace

std::optional<std::string_view> extension_of(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || file_name == "..") return std::nullopt;
  return file_name.substr(dot + 1);
}

bool has_mp3_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const auto ext = extension_of(name);
  if (!ext || ext->size() != 3) return false;
  return (((*ext)[0] | 0x20) == 'm') && (((*ext)[1] | 0x20) == 'p') && ((*ext)[2] == '3');
}

std::string file_format(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const auto ext = extension_of(name);
  if (!ext || !common::text::is_valid_utf8(*ext)) return {};
  return common::text::to_lower(*ext);
}

std::span<const std::uint8_t> mp3_audio_region(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  const std::size_t start = id3v2_length(bytes);
  std::size_t end = n;
  if (n - start >= kId3v1Len && starts_with(bytes, n - kId3v1Len, "TAG")) {
    end = n - kId3v1Len;
    if (end - start >= kId3v1ExtendedLen && starts_with(bytes, end - kId3v1ExtendedLen, "TAG+"))
      end -= kId3v1ExtendedLen;
  }
  return bytes.subspan(start, end - start);
}

ContentHash content_hash(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  if (has_mp3_extension(path)) return {common::hash::blake3_hex(mp3_audio_region(bytes)), "mp3-audio-v1"};
  return {common::hash::blake3_hex(bytes), "whole-file-v0"};
}

}  // namespace cadentia::scan
