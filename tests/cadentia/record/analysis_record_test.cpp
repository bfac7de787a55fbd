/*
 * Pins the JSON form of an analysis record: the exact text written, and what the reader accepts,
 * fills in or refuses. A sample record and its golden text are the common base; the tests change
 * one or the other, then compare the whole result, single members or the error text. Edits of the
 * golden text look for literal pieces of it, so its layout matters to them as much as its values.
 */
#include "cadentia/record/analysis_record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using cadentia::record::AnalysisRecord;
using cadentia::record::CutShortDto;
using cadentia::record::DecodeDamageDto;
using cadentia::record::parse_analysis_record;

// Has to stay in step with kSampleText, member for member. Members left unset here still appear
// there, as null, an empty list or 0.0 depending on their type. The quotes in the path bring
// string escaping into the comparison.
AnalysisRecord sample_record() {
  AnalysisRecord r;
  r.source = {std::string(64, 'a'), "mp3-audio-v1", "Artist/01 \"Intro\".mp3", 4096, "mp3"};
  r.tags.emplace();
  r.tags->title = "Intro";
  r.tags->year = 1999;
  auto& a = r.analysis;
  // The two empty braces stand for members that the golden text leaves out altogether, unlike the
  // unset members of the analysis itself, which are written as null.
  a.provenance = {6, 44100, 512, "playlist", std::vector<std::string>{"bpm", "key"}, {}, "tymbra-vocalness-v2", {}};
  a.duration_sec = 180.5f;
  a.bpm = 120.0f;
  a.bpm_raw = 60.0f;
  a.bpm_confidence = 0.5f;
  a.bpm_candidates = {{120.0f, 0.75f}};
  a.onset_frames = {3, 17};
  // 0.1 has no exact binary form. The text must show 0.1, the short form that reads back as the
  // same float, and not the longer digits that appear when the float is widened to double.
  a.rms_mean = 0.1f;
  a.rms_max = 0.25f;
  a.loudness_lufs = -14.0f;
  a.dynamic_range_db = 6.0f;
  a.true_peak_db = std::numeric_limits<float>::quiet_NaN();  // written as null, read as absent
  a.chord_events = std::vector<cadentia::record::ChordEventDto>{{"C:maj", 0.0f, 1.5f}};
  // An empty list is not an absent one: this is written as [] while an unset optional list becomes
  // null.
  a.segments = std::vector<cadentia::record::SegmentEventDto>{};
  a.key_candidates = std::vector<std::tuple<std::string, std::string, float>>{{"C major", "8B", 0.875f}};
  a.energy_level = 3;
  return r;
}

// Indented by two spaces, in a fixed member order, with no newline after the last brace. Other
// tests cut and replace pieces by exact match, so spaces and line breaks count. The content hash
// is the 64 letters that sample_record builds with std::string(64, 'a').
constexpr const char* kSampleText = R"({
  "record_version": 1,
  "source": {
    "content_hash": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "hash_kind": "mp3-audio-v1",
    "path": "Artist/01 \"Intro\".mp3",
    "file_size": 4096,
    "format": "mp3"
  },
  "tags": {
    "title": "Intro",
    "artist": null,
    "album": null,
    "genre": null,
    "year": 1999,
    "original_year": null,
    "track_no": null
  },
  "analysis": {
    "provenance": {
      "schema_version": 6,
      "sample_rate": 44100,
      "hop_length": 512,
      "mode": "playlist",
      "requested_features": [
        "bpm",
        "key"
      ],
      "vocalness_model_id": "tymbra-vocalness-v2"
    },
    "duration_sec": 180.5,
    "bpm": 120.0,
    "bpm_raw": 60.0,
    "bpm_confidence": 0.5,
    "bpm_candidates": [
      [
        120.0,
        0.75
      ]
    ],
    "beats": [],
    "onset_frames": [
      3,
      17
    ],
    "rms_mean": 0.1,
    "rms_max": 0.25,
    "loudness_lufs": -14.0,
    "dynamic_range_db": 6.0,
    "true_peak_db": null,
    "replaygain_db": null,
    "loudness_curve": null,
    "loudness_momentary_max_db": null,
    "loudness_range_lu": null,
    "spectral_centroid_mean": 0.0,
    "zero_crossing_rate": 0.0,
    "onset_density": 0.0,
    "spectral_bandwidth_mean": null,
    "spectral_rolloff_mean": null,
    "spectral_flatness_mean": null,
    "spectral_contrast_mean": null,
    "mfcc_mean": null,
    "chroma_mean": null,
    "tempo_curve": null,
    "tempo_variability": null,
    "time_signature": null,
    "time_signature_confidence": null,
    "chord_sequence": null,
    "chord_events": [
      {
        "label": "C:maj",
        "start_sec": 0.0,
        "end_sec": 1.5
      }
    ],
    "chord_change_rate": null,
    "predominant_chord": null,
    "dissonance": null,
    "energy": null,
    "danceability": null,
    "key": null,
    "key_confidence": null,
    "key_camelot": null,
    "valence": null,
    "acousticness": null,
    "embedding": null,
    "aggression_score": null,
    "aggression_confidence": null,
    "aggression_forcefulness": null,
    "aggression_harshness": null,
    "aggression_tension": null,
    "aggression_rhythm": null,
    "mood_happy": null,
    "mood_aggressive": null,
    "mood_relaxed": null,
    "mood_sad": null,
    "instrumentalness": null,
    "genre": null,
    "genre_confidence": null,
    "grid_offset_sec": null,
    "downbeats": null,
    "grid_stability": null,
    "energy_curve": null,
    "energy_curve_hop_sec": null,
    "segments": [],
    "intro_end_sec": null,
    "outro_start_sec": null,
    "energy_level": 3,
    "leading_silence_sec": null,
    "trailing_silence_sec": null,
    "key_candidates": [
      [
        "C major",
        "8B",
        0.875
      ]
    ],
    "vocalness": null,
    "fingerprint": null,
    "embedding_version": null
  }
})";

TEST(AnalysisRecord, GoldenTextRoundTripsByteForByte) {
  const auto text = sample_record().to_json_pretty();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, kSampleText);

  auto parsed = parse_analysis_record(kSampleText);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_FALSE(parsed->analysis.true_peak_db.has_value());
  AnalysisRecord expected = sample_record();
  // NaN compares unequal even to itself, so the expected record must drop it for the comparison
  // below to hold.
  expected.analysis.true_peak_db.reset();
  EXPECT_EQ(*parsed, expected);
  EXPECT_EQ(*parsed->to_json_pretty(), kSampleText);
}

// The damage decoding met follows the analysis and reads back; a record without it, as every
// record written before damage was kept, reads with none and writes no member for it.
TEST(AnalysisRecord, DecodeDamageFollowsTheAnalysisAndReadsBack) {
  EXPECT_FALSE(parse_analysis_record(kSampleText)->decode_damage.has_value());
  struct Case {
    DecodeDamageDto damage;
    std::string text;
  };
  // Covers both forms of cut_short: an object with the two lengths, and null when it is unset. In
  // the second case damaged_frames is 0 and is still written, so a zero count is not left out.
  const Case cases[] = {
      {{3, 1, CutShortDto{8.47, 8.52}},
       "  \"decode_damage\": {\n    \"damaged_frames\": 3,\n    \"foreign_frames\": 1,\n    \"cut_short\": {\n"
       "      \"decoded_sec\": 8.47,\n      \"declared_sec\": 8.52\n    }\n  }\n}"},
      {{0, 2, std::nullopt},
       "  \"decode_damage\": {\n    \"damaged_frames\": 0,\n    \"foreign_frames\": 2,\n    \"cut_short\": null\n  }\n}"},
  };
  for (const Case& c : cases) {
    AnalysisRecord record = sample_record();
    record.analysis.true_peak_db.reset();
    record.decode_damage = c.damage;
    const auto text = record.to_json_pretty();
    ASSERT_TRUE(text.has_value());
    const std::string clean(kSampleText);
    // The golden text ends in a newline and a brace. Dropping these two characters reopens the
    // outer object; the comma then continues it, and the case text brings the new member and the
    // closing brace.
    EXPECT_EQ(*text, clean.substr(0, clean.size() - 2) + ",\n" + c.text);
    const auto parsed = parse_analysis_record(*text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(*parsed, record);
  }
}

TEST(AnalysisRecord, FloatTexts) {
  struct Case {
    float value;
    const char* text;
  };
  // The cases sit on both sides of the switch to exponent form: 1e12 is written out in full but
  // 1e13 is not, and 1e-6 stays decimal while 1.5e-7 does not. Whole numbers keep a .0 and
  // positive exponents a plus sign. The last two are the largest float and the smallest denormal,
  // about 1.4e-45, for which the single digit in 1e-45 is enough to read it back.
  const Case cases[] = {
      {120.0f, "120.0"},     {0.5f, "0.5"},         {-3.0f, "-3.0"},        {-0.0f, "-0.0"},
      {1e13f, "1e+13"},      {1e12f, "1000000000000.0"}, {1e-6f, "0.000001"}, {1.5e-7f, "1.5e-7"},
      {0.1f, "0.1"},         {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AnalysisRecord r = sample_record();
    r.analysis.bpm = c.value;
    const std::string text = *r.to_json_pretty();
    // The line break and indent before the name and the comma after the value pin the whole
    // member, so 0.5 cannot match the beginning of a longer number.
    EXPECT_NE(text.find(std::string("\n    \"bpm\": ") + c.text + ",\n"), std::string::npos);
    auto back = parse_analysis_record(text);
    ASSERT_TRUE(back.has_value());
    // -0.0 and 0.0 compare equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(back->analysis.bpm), std::signbit(c.value));
    EXPECT_EQ(back->analysis.bpm, c.value);
  }
}

// An infinity inside a list has no null to fall back on, so the whole record is refused. The
// sample still holds its NaN in true_peak_db; that one is written as null, and the error therefore
// names loudness_curve.
TEST(AnalysisRecord, NonFiniteRequiredNumberIsRefusedNotStored) {
  AnalysisRecord r = sample_record();
  r.analysis.loudness_curve = std::vector<float>{1.0f, std::numeric_limits<float>::infinity()};
  auto text = r.to_json_pretty();
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), "cache error: analysis member `loudness_curve` holds a number that is not finite");
}

// Replaces the first occurrence of `from` in the sample text.
std::string edited(const std::string& from, const std::string& to) {
  std::string text = kSampleText;
  // The searched text must occur. Otherwise find gives npos and replace throws std::out_of_range,
  // so an edit that no longer fits the golden text fails its test instead of checking the
  // unchanged text.
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(AnalysisRecord, ReaderRules) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // nullptr: accepted
  };
  // Number forms are judged by the member's type: 120 will do for a float, but 4096.0 is no
  // integer and a file size cannot be -1. A known member may not come twice, while an unknown one
  // is skipped together with its nested value. In the segment case 12 and 13 are valid floats,
  // which leaves the missing energy as the only fault. In the last case the old source object
  // moves under the unknown name y, so the text remains valid JSON and only the type of source is
  // wrong.
  const Case cases[] = {
      {"missing duration", edited("    \"duration_sec\": 180.5,\n", ""), "missing field `duration_sec`"},
      {"duplicate member", edited("    \"bpm\": 120.0,\n", "    \"bpm\": 120.0,\n    \"bpm\": 1.0,\n"),
       "duplicate field `bpm`"},
      {"integer written as 1.0", edited("\"file_size\": 4096", "\"file_size\": 4096.0"), "invalid type"},
      {"integer written as -1", edited("\"file_size\": 4096", "\"file_size\": -1"), "invalid value"},
      {"float written as integer", edited("\"bpm\": 120.0", "\"bpm\": 120"), nullptr},
      {"unknown member skipped", edited("\"format\": \"mp3\"", "\"format\": \"mp3\", \"extra\": {\"x\": [1]}"),
       nullptr},
      {"trailing newline and spaces", std::string(kSampleText) + "\n  \n", nullptr},
      {"trailing characters", std::string(kSampleText) + " x", "trailing characters"},
      {"only whitespace", "  \n ", "EOF while parsing a value"},
      {"segments as an empty object", edited("\"segments\": []", "\"segments\": {}"), "expected a sequence"},
      {"segment without energy",
       edited("\"segments\": []", "\"segments\": [{\"start_sec\": 12, \"end_sec\": 13}]"), "missing field `energy`"},
      {"source as a string", edited("\"source\": {", "\"source\": \"x\", \"y\": {"), "expected struct SourceInfo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_analysis_record(c.text);
    if (c.error == nullptr) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // result that holds a record.
      EXPECT_TRUE(parsed.has_value()) << parsed.error().message();
    } else {
      ASSERT_FALSE(parsed.has_value());
      // A match anywhere in the message is enough, which keeps the table free of the text around
      // it, such as a position.
      EXPECT_NE(parsed.error().message().find(c.error), std::string::npos) << parsed.error().message();
    }
  }
}

TEST(AnalysisRecord, MissingMembersAndDefaults) {
  // A missing confidence reads as 0 and is no error, unlike the missing duration in ReaderRules.
  auto without_confidence = parse_analysis_record(edited("    \"bpm_confidence\": 0.5,\n", ""));
  ASSERT_TRUE(without_confidence.has_value());
  EXPECT_EQ(without_confidence->analysis.bpm_confidence, 0.0f);

  // Takes out bpm, then everything from the provenance name up to the duration name. Two members
  // are now gone, and the error names provenance, the one that stands first in the record.
  std::string both_missing = edited("    \"bpm\": 120.0,\n", "");
  const std::size_t at = both_missing.find("    \"provenance\": {");
  both_missing.replace(at, both_missing.find("    \"duration_sec\"") - at, "");
  auto parsed = parse_analysis_record(both_missing);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().description(), "missing field `provenance`");

  // Renaming the member turns the tags object into an unknown member, which is skipped, so tags
  // counts as missing.
  auto no_tags = parse_analysis_record(edited("\"tags\": {", "\"unused\": {"));
  ASSERT_TRUE(no_tags.has_value());
  EXPECT_FALSE(no_tags->tags.has_value());
  std::string empty_tags_text = kSampleText;
  const std::size_t tags_at = empty_tags_text.find("\"tags\": {");
  // The replaced range runs up to the line break before analysis and so includes the comma after
  // the old object; the new text has to supply it again.
  empty_tags_text.replace(tags_at, empty_tags_text.find("\n  \"analysis\"") - tags_at, "\"tags\": {},");
  auto empty_tags = parse_analysis_record(empty_tags_text);
  ASSERT_TRUE(empty_tags.has_value()) << empty_tags.error().message();
  // An empty object yields tags that are present with nothing set, whereas a missing or null
  // member yields no tags.
  EXPECT_EQ(empty_tags->tags, cadentia::record::TagsDto{});
  // The 10 characters are the name, colon, space and empty braces written above; the comma after
  // them stays. The replacement changes empty_tags_text itself.
  auto null_tags = parse_analysis_record(empty_tags_text.replace(tags_at, 10, "\"tags\": null"));
  ASSERT_TRUE(null_tags.has_value()) << null_tags.error().message();
  EXPECT_FALSE(null_tags->tags.has_value());
}

TEST(AnalysisRecord, EventListForms) {
  // An event may also be an array of its values in member order, without names. The whole number 0
  // is accepted for the start, and the result equals the event read from the object form.
  auto as_array = parse_analysis_record(edited(R"({
        "label": "C:maj",
        "start_sec": 0.0,
        "end_sec": 1.5
      })", R"(["C:maj", 0, 1.5])"));
  ASSERT_TRUE(as_array.has_value()) << as_array.error().message();
  EXPECT_EQ(as_array->analysis.chord_events, sample_record().analysis.chord_events);

  auto null_list = parse_analysis_record(edited("\"segments\": []", "\"segments\": null"));
  ASSERT_TRUE(null_list.has_value());
  EXPECT_FALSE(null_list->analysis.segments.has_value());
  EXPECT_TRUE(parse_analysis_record(kSampleText)->analysis.segments.has_value());

  // The positional form allows no gaps: with two of three values the segment is refused, not
  // filled up with a default energy.
  auto short_array = parse_analysis_record(edited("\"segments\": []", "\"segments\": [[1, 2]]"));
  ASSERT_FALSE(short_array.has_value());
  EXPECT_EQ(short_array.error().description(), "invalid length 2, expected struct SegmentEventDto with 3 elements");
}

// The raw string must match the golden text to the space, closing brace included, because edited()
// looks for it literally. The five array values follow the member order of the object they
// replace.
TEST(AnalysisRecord, PositionalSourceIsAccepted) {
  auto parsed = parse_analysis_record(edited(R"({
    "content_hash": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "hash_kind": "mp3-audio-v1",
    "path": "Artist/01 \"Intro\".mp3",
    "file_size": 4096,
    "format": "mp3"
  })", R"(["aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "mp3-audio-v1", "Artist/01 \"Intro\".mp3", 4096, "mp3"])"));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->source, sample_record().source);
}

}  // namespace
