#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tymbra::core::audio {

// The descriptive tags of one file. Every field starts empty; the first value set wins.
// Texts are stored trimmed and never empty.
struct TrackTags {
  std::optional<std::string> title = std::nullopt;
  std::optional<std::string> artist = std::nullopt;
  std::optional<std::string> album = std::nullopt;
  std::optional<std::string> genre = std::nullopt;
  std::optional<std::uint32_t> year = std::nullopt;
  std::optional<std::uint32_t> original_year = std::nullopt;
  std::optional<std::uint32_t> track_no = std::nullopt;

  bool operator==(const TrackTags&) const = default;
};

// The standard meaning the decoder gave a tag, when it recognised one.
enum class StandardTagKind { kTrackTitle, kArtist, kAlbum, kGenre, kDate, kReleaseDate, kOriginalDate, kTrackNumber };

// One tag as the decoder reports it: the key as stored in the file, the decoder's standard
// kind for it (if any) and the value rendered as text.
struct DecoderTag {
  std::string raw_key;
  std::optional<StandardTagKind> kind;
  std::string value;
};

// Fills the empty fields of `tags` from `list`, in list order (earlier tags win).
void merge_tags(TrackTags& tags, std::span<const DecoderTag> list);
// Stores the trimmed value of `tag` in `slot` when the slot is empty and the text is not.
void set_str(std::optional<std::string>& slot, const DecoderTag& tag);
// Stores the year of `tag` (a leading run of exactly four digits) when `slot` is empty.
void set_year(std::optional<std::uint32_t>& slot, const DecoderTag& tag);

}  // namespace tymbra::core::audio
