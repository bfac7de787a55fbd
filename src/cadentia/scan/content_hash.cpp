/*
 * Hashes a file's content so that an MP3 keeps its hash when only its outer tags change. The file
 * name alone picks the method: with the extension mp3, mp3_audio_bounds cuts the tags off and the
 * rest is hashed; any other file is hashed whole. content_hash works on bytes in memory and
 * content_hash_of_file on an open file, and both use the same bounds and kind names, so they agree
 * on the same bytes.
 */
#include "cadentia/scan/content_hash.hpp"

#include <algorithm>
#include <vector>

#include "cadentia/text/utf8.hpp"
#include "common/fs/read_file.hpp"
#include "common/hash/blake3.hpp"

namespace cadentia::scan {
namespace {

constexpr std::size_t kId3v2HeaderLen = 10;
constexpr std::size_t kId3v2FooterLen = 10;
constexpr std::uint8_t kId3v2FooterFlag = 0x10;
constexpr std::size_t kId3v1Len = 128;
constexpr std::size_t kId3v1ExtendedLen = 227;
// What the tag checks look at: the ID3v2 header at the start, both ID3v1 tags at the end.
constexpr std::size_t kHeadLen = kId3v2HeaderLen;
// Both trailing tags together: 128 + 227 = 355 bytes.
constexpr std::size_t kTailLen = kId3v1Len + kId3v1ExtendedLen;
// Files are hashed through a buffer of this size, whatever their length.
constexpr std::size_t kHashBlockLen = std::size_t{1} << 20;

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view magic) {
  // Makes a short or empty buffer a plain mismatch instead of a read past its end.
  if (at + magic.size() > bytes.size()) return false;
  for (std::size_t i = 0; i < magic.size(); ++i)
    if (bytes[at + i] != static_cast<std::uint8_t>(magic[i])) return false;
  return true;
}

// The length of the leading ID3v2 tag of a file of `size` bytes whose first bytes are `head`;
// 0 without one, or when the tag would not fit in the file.
std::size_t id3v2_length(std::span<const std::uint8_t> bytes, std::uint64_t file_size) {
  if (bytes.size() <= 9 || !starts_with(bytes, 0, "ID3")) return 0;
  // The size is four bytes of 7 bits each, highest first, the top bit ignored: 00 00 02 01 gives 2
  // * 128 + 1 = 257, so the tag is 267 bytes long, or 277 with a footer.
  const std::size_t size = std::size_t{bytes[6] & 0x7fu} << 21 | std::size_t{bytes[7] & 0x7fu} << 14 |
                           std::size_t{bytes[8] & 0x7fu} << 7 | std::size_t{bytes[9] & 0x7fu};
  const std::size_t footer = (bytes[5] & kId3v2FooterFlag) != 0 ? kId3v2FooterLen : 0;
  const std::size_t length = kId3v2HeaderLen + size + footer;
  // Keeps the start within the file, so size - start in mp3_audio_bounds cannot wrap.
  return length <= file_size ? length : 0;
}

}  // namespace

std::optional<std::string_view> extension_of(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  // ".mp3" has no extension, while "song." has an empty one; ".." needs its own test because its
  // last dot is at 1.
  if (dot == std::string_view::npos || dot == 0 || file_name == "..") return std::nullopt;
  return file_name.substr(dot + 1);
}

bool has_mp3_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const auto ext = extension_of(name);
  if (!ext || ext->size() != 3) return false;
  // Setting bit 0x20 folds ASCII capitals to small letters; the digit has no case and is compared
  // as it is.
  return (((*ext)[0] | 0x20) == 'm') && (((*ext)[1] | 0x20) == 'p') && ((*ext)[2] == '3');
}

std::string file_format(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const auto ext = extension_of(name);
  if (!ext || !text::is_valid_utf8(*ext)) return {};
  return text::to_lower(*ext);
}

AudioRegion mp3_audio_bounds(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                             std::uint64_t size) {
  const std::size_t start = id3v2_length(head, size);
  std::uint64_t end = size;
  // Offsets into `tail`, which holds the file's last bytes.
  const auto tail_at = [&](std::uint64_t offset) { return static_cast<std::size_t>(offset - (size - tail.size())); };
  // The extended tag is looked for only in front of a plain one. In a full 355-byte tail, "TAG" is
  // tested at offset 227 and "TAG+" at 0. Measuring from start keeps bytes inside the ID3v2 tag
  // from being taken for a trailing tag.
  if (size - start >= kId3v1Len && starts_with(tail, tail_at(size - kId3v1Len), "TAG")) {
    end = size - kId3v1Len;
    if (end - start >= kId3v1ExtendedLen && starts_with(tail, tail_at(end - kId3v1ExtendedLen), "TAG+"))
      end -= kId3v1ExtendedLen;
  }
  return {start, end};
}

std::span<const std::uint8_t> mp3_audio_region(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  // Head and tail may overlap in a short file; the bounds still come out with start <= end.
  const AudioRegion region =
      mp3_audio_bounds(bytes.first(std::min(n, kHeadLen)), bytes.last(std::min(n, kTailLen)), n);
  return bytes.subspan(region.start, region.end - region.start);
}

ContentHash content_hash(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  if (has_mp3_extension(path)) return {common::hash::blake3_hex(mp3_audio_region(bytes)), "mp3-audio-v1"};
  return {common::hash::blake3_hex(bytes), "whole-file-v0"};
}

std::expected<ContentHash, std::error_code> content_hash_of_file(const std::filesystem::path& path,
                                                                const common::fs::RegularFile& file,
                                                                std::uint64_t size) {
  std::vector<std::uint8_t> buffer(kHashBlockLen);
  AudioRegion region{0, size};
  if (has_mp3_extension(path)) {
    std::uint8_t head[kHeadLen];
    std::uint8_t tail[kTailLen];
    const std::size_t tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(size, kTailLen));
    auto head_read = file.read_at(0, head);
    if (!head_read) return std::unexpected(head_read.error());
    auto tail_read = file.read_at(size - tail_len, std::span(tail, tail_len));
    if (!tail_read) return std::unexpected(tail_read.error());
    region = mp3_audio_bounds(std::span(head, *head_read), std::span(tail, *tail_read), size);
  }
  common::hash::Blake3 hasher;
  for (std::uint64_t at = region.start; at < region.end;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), region.end - at));
    auto got = file.read_at(at, std::span(buffer.data(), want));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;  // the file shrank: the caller sees the change in its metadata
    hasher.update(std::span(buffer.data(), *got));
    // A read may return less than asked, so the position moves by what arrived.
    at += *got;
  }
  std::string hash = common::hash::to_hex(hasher.finalize());
  return ContentHash{std::move(hash), has_mp3_extension(path) ? "mp3-audio-v1" : "whole-file-v0"};
}

}  // namespace cadentia::scan
