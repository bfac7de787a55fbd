/*
 * Feeds lists of decoder tags to merge_tags and compares the resulting TrackTags. A table covers
 * single lists, where the kind or, failing that, the raw key decides which field a value fills. A
 * second test merges two lists into one object, because fields already set must survive later
 * calls.
 */
#include "tymbra/core/audio/track_tags.hpp"

#include <gtest/gtest.h>

namespace tymbra::core::audio {
namespace {

using Kind = StandardTagKind;

// Passing std::nullopt as the kind leaves only raw_key to identify the tag; the default "key"
// suits cases where the kind decides.
DecoderTag tag(std::optional<Kind> kind, std::string value, std::string raw_key = "key") {
  return {std::move(raw_key), kind, std::move(value)};
}

TEST(MergeTags, AppliesTheMergeRules) {
  struct Case {
    const char* name;
    std::vector<DecoderTag> tags;
    TrackTags expected;
  };
  // A value that yields nothing leaves its field open for a later tag: "20040501" gives no year,
  // so the release date "2004" fills it. Track numbers stop at the slash ("3/12" gives 3), and one
  // too large leaves the field unset instead of wrapping. Raw keys match in either case, as "tory"
  // shows.
  const std::vector<Case> cases = {
      {"blank title then a real one", {tag(Kind::kTrackTitle, "   "), tag(Kind::kTrackTitle, "Song")}, {.title = "Song"}},
      {"first title wins", {tag(Kind::kTrackTitle, "Song"), tag(Kind::kTrackTitle, "Other")}, {.title = "Song"}},
      {"texts are trimmed (unicode blanks too)",
       {tag(Kind::kArtist, "\u00a0 Band \t"), tag(Kind::kAlbum, " LP "), tag(Kind::kGenre, "Rock\u3000")},
       {.artist = "Band", .album = "LP", .genre = "Rock"}},
      {"date gives the year", {tag(Kind::kDate, "2004-05-01")}, {.year = 2004}},
      {"eight digits give no year, a later release date does",
       {tag(Kind::kDate, "20040501"), tag(Kind::kReleaseDate, "2004")}, {.year = 2004}},
      {"two digits and prose give no year", {tag(Kind::kDate, "99"), tag(Kind::kDate, "c. 1999")}, {}},
      {"original date kind", {tag(Kind::kOriginalDate, " 1975-01-01")}, {.original_year = 1975}},
      {"TXXX original year", {tag(std::nullopt, "1975", "TXXX:ORIGINALYEAR")}, {.original_year = 1975}},
      {"bare ORIGINALDATE, TDOR and TORY keys",
       {tag(std::nullopt, "1971", "originaldate")}, {.original_year = 1971}},
      {"TDOR", {tag(std::nullopt, "1972", "TDOR")}, {.original_year = 1972}},
      {"TORY", {tag(std::nullopt, "1973", "tory")}, {.original_year = 1973}},
      {"original-date kind before the raw key wins",
       {tag(Kind::kOriginalDate, "1960"), tag(std::nullopt, "1975", "TXXX:ORIGINALYEAR")}, {.original_year = 1960}},
      {"unrelated raw key", {tag(std::nullopt, "1975", "TXXX:RELEASEYEAR")}, {}},
      {"track 3/12", {tag(Kind::kTrackNumber, "3/12")}, {.track_no = 3}},
      {"track 07 with blanks", {tag(Kind::kTrackNumber, "  07 ")}, {.track_no = 7}},
      {"track too large", {tag(Kind::kTrackNumber, "99999999999")}, {}},
      {"track A1", {tag(Kind::kTrackNumber, "A1")}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty tags, and comparing the whole struct also catches a field that
    // was filled by mistake.
    TrackTags tags;
    merge_tags(tags, c.tags);
    EXPECT_EQ(tags, c.expected);
  }
}

TEST(MergeTags, EarlierListWinsOverLater) {
  TrackTags tags;
  const std::vector<DecoderTag> probe_time = {tag(Kind::kTrackTitle, "From ID3v2")};
  const std::vector<DecoderTag> container = {tag(Kind::kTrackTitle, "From container"), tag(Kind::kDate, "1999")};
  merge_tags(tags, probe_time);
  // The title is already set and stays, while the year is still empty and is taken from this list.
  merge_tags(tags, container);
  EXPECT_EQ(tags.title, "From ID3v2");
  EXPECT_EQ(tags.year, 1999u);
}

}  // namespace
}  // namespace tymbra::core::audio
