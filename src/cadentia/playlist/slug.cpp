/*
 * Derives file stems from playlist names and finds ones that are free. slugify defines the form,
 * and validate_slug tests a text by running slugify over it, so the result of slugify must come
 * back unchanged when slugified again. slug_candidate numbers the variants of a base, and
 * slug_taken looks for either file of a pair.
 */
#include "cadentia/playlist/slug.hpp"

#include <fmt/format.h>

#include <limits>

#include "common/text/unicode.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::playlist {
namespace {

using common::text::is_alphanumeric;

// Appends the lowercase form of `c`, keeping only the code points that are letters or digits
// themselves: "İ" lowercases to "i" and a combining dot, and a slug holding the dot would not
// be its own slug.
void append_lowered(std::string& out, char32_t c) {
  std::string one;
  common::text::append_utf8(one, c);
  for (const char32_t lowered : common::text::to_code_points(common::text::to_lower(one))) {
    if (is_alphanumeric(lowered)) common::text::append_utf8(out, lowered);
  }
}

}  // namespace

std::string slugify(std::string_view name) {
  std::string out;
  for (const char32_t c : common::text::to_code_points(name)) {
    if (is_alphanumeric(c)) {
      // One character may append several code points, since lowercasing can expand it.
      append_lowered(out, c);
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  if (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "playlist" : out;
}

std::expected<void, error::CadentiaError> validate_slug(std::string_view slug) {
  // "../x" slugifies to "x" and so is refused. The empty test refuses the empty text by itself,
  // without leaning on slugify's "playlist" fallback.
  if (!slug.empty() && slugify(slug) == slug) return {};
  return std::unexpected(error::CadentiaError{error::Playlist{fmt::format("invalid playlist slug '{}'", slug)}});
}

std::expected<void, error::CadentiaError> check_slug_length(std::string_view slug) {
  if (slug.size() <= kMaxSlugBytes) return {};
  return std::unexpected(error::CadentiaError{error::Playlist{
      fmt::format("playlist name too long: its slug has {} bytes, and the playlist store names files with slugs of at "
                  "most {} bytes",
                  slug.size(), kMaxSlugBytes)}});
}

std::string slug_candidate(std::string_view base, std::uint32_t n) {
  return n <= 1 ? std::string(base) : fmt::format("{}-{}", base, n);
}

bool slug_taken(const std::filesystem::path& dir, std::string_view slug) {
  // The error code only keeps exists from throwing; its value is not looked at.
  std::error_code unreadable;
  return std::filesystem::exists(dir / fmt::format("{}.m3u8", slug), unreadable) ||
         std::filesystem::exists(dir / fmt::format("{}.meta.json", slug), unreadable);
}

std::string unique_slug(const std::filesystem::path& dir, std::string_view base) {
  for (std::uint32_t n = 1; n < std::numeric_limits<std::uint32_t>::max(); ++n) {
    std::string slug = slug_candidate(base, n);
    if (!slug_taken(dir, slug)) return slug;
  }
  return slug_candidate(base, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace cadentia::playlist
