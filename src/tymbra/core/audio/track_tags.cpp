/*
 * Fills tag fields from a decoder's list, with each tag tried first by its standard kind and then
 * by its raw key. The setters share one rule: a filled slot is left alone, and a value that is
 * blank or does not parse leaves the slot empty, so a later tag can still supply it. Values are
 * trimmed of Unicode white space before they are stored or parsed.
 */
#include "tymbra/core/audio/track_tags.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace tymbra::core::audio {
namespace {

// Length of the UTF-8 encoded Unicode white-space character at the start of `s`, or 0.
std::size_t leading_space(std::string_view s) {
  static constexpr std::string_view kMultiByte[] = {
      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
      "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  if (s.empty()) return 0;
  if (std::string_view(" \t\n\v\f\r").find(s.front()) != std::string_view::npos) return 1;
  for (const auto space : kMultiByte) {
    if (s.starts_with(space)) return space.size();
  }
  return 0;
}

// Tries suffixes of one to three bytes, three being the longest encoding in the table. A suffix
// counts only when one space character fills it: for U+00A0 the last byte alone matches nothing,
// the last two do.
std::size_t trailing_space(std::string_view s) {
  for (std::size_t len = 1; len <= std::min<std::size_t>(3, s.size()); ++len) {
    const auto tail = s.substr(s.size() - len);
    if (leading_space(tail) == len) return len;
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  while (const auto n = leading_space(s)) s.remove_prefix(n);
  while (const auto n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

std::string_view leading_digits(std::string_view s) {
  const auto end = std::find_if(s.begin(), s.end(), [](char c) { return c < '0' || c > '9'; });
  return s.substr(0, static_cast<std::size_t>(end - s.begin()));
}

// "3/12" gives 3. A number too large for 32 bits makes from_chars report an error, so the slot
// stays empty.
void set_track_number(std::optional<std::uint32_t>& slot, const DecoderTag& tag) {
  if (slot) return;
  const auto digits = leading_digits(trim(tag.value));
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) slot = value;
}

bool names_original_year(std::string key) {
  // Lowers ASCII letters only, whatever the locale, so "TXXX:OriginalYear" becomes
  // "txxx:originalyear" and matches once its prefix is gone.
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  std::string_view rest = key;
  if (rest.size() >= 5 && rest.starts_with("txxx:")) rest.remove_prefix(5);
  return rest == "originalyear" || rest == "originaldate" || rest == "tory" || rest == "tdor";
}

void apply_standard_kind(TrackTags& tags, const DecoderTag& tag) {
  if (!tag.kind) return;
  switch (*tag.kind) {
    case StandardTagKind::kTrackTitle: set_str(tags.title, tag); break;
    case StandardTagKind::kArtist: set_str(tags.artist, tag); break;
    case StandardTagKind::kAlbum: set_str(tags.album, tag); break;
    case StandardTagKind::kGenre: set_str(tags.genre, tag); break;
    case StandardTagKind::kDate:
    case StandardTagKind::kReleaseDate: set_year(tags.year, tag); break;
    case StandardTagKind::kOriginalDate: set_year(tags.original_year, tag); break;
    case StandardTagKind::kTrackNumber: set_track_number(tags.track_no, tag); break;
  }
}

}  // namespace

void set_str(std::optional<std::string>& slot, const DecoderTag& tag) {
  if (slot) return;
  const auto text = trim(tag.value);
  if (!text.empty()) slot = std::string(text);
}

void set_year(std::optional<std::uint32_t>& slot, const DecoderTag& tag) {
  if (slot) return;
  const auto digits = leading_digits(trim(tag.value));
  // "1997-05-12" passes with 1997, while "19970512" is a run of eight digits and is rejected. Four
  // digits cannot overflow, so the parse below needs no check.
  if (digits.size() != 4) return;
  std::uint32_t year = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), year);
  slot = year;
}

void merge_tags(TrackTags& tags, std::span<const DecoderTag> list) {
  for (const auto& tag : list) {
    apply_standard_kind(tags, tag);
    // The key is consulted whatever the kind, so one tag can fill both year and original_year.
    if (!tags.original_year && !tag.raw_key.empty() && names_original_year(tag.raw_key)) {
      set_year(tags.original_year, tag);
    }
  }
}

}  // namespace tymbra::core::audio
