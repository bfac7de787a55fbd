/*
 * Pins down the JSON form of a playlist record in both directions. Encoding is compared with exact
 * text, since key order, indentation and the choice between null and a left-out key are part of
 * the format. Decoding is tested with a minimal one-line record that is edited one piece at a
 * time, either to provoke an exact error or to show that a variation is tolerated. Records are
 * also written and read back, so a change to the writer or the reader alone shows up here.
 */
#include "cadentia/playlist/playlist_meta.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "cadentia/curation/types/report_sample.hpp"
#include "common/json/decode.hpp"
#include "common/json/writer.hpp"

namespace cadentia::playlist {
namespace {

namespace json = common::json;

// The second track has no artist or title and a NaN duration, so a single record covers both
// absent values and a number that JSON cannot express.
PlaylistMeta two_track_meta() {
  return PlaylistMeta{
      .name = "Road Trip",
      .slug = "road-trip",
      .created_at = "2024-02-29T12:34:56Z",
      .n_tracks = 2,
      .total_duration_sec = 245,
      .tracks = {{.position = 1, .content_hash = "aa11", .artist = "Ann", .title = "Dawn", .duration_sec = 245.0f},
                 {.position = 2,
                  .content_hash = "bb22",
                  .duration_sec = std::numeric_limits<float>::quiet_NaN()}},
      .graph = "/g/lib.ombrel"};
}

// Absent optionals are written as null, except curation, whose key is left out. The track duration
// keeps its fraction as 245.0, while the total is an integer and prints as 245.
constexpr const char* kTwoTrackText = R"({
  "name": "Road Trip",
  "slug": "road-trip",
  "created_at": "2024-02-29T12:34:56Z",
  "request": null,
  "cypher": null,
  "ids": null,
  "n_tracks": 2,
  "total_duration_sec": 245,
  "tracks": [
    {
      "position": 1,
      "content_hash": "aa11",
      "artist": "Ann",
      "title": "Dawn",
      "duration_sec": 245.0
    },
    {
      "position": 2,
      "content_hash": "bb22",
      "artist": null,
      "title": null,
      "duration_sec": null
    }
  ],
  "graph": "/g/lib.ombrel",
  "copy_to": null
})";

// Takes everything but the fingerprint from the shared sample, so a test can choose whether that
// key is present while the other parts stay equal between calls.
CurationProvenance sample_provenance(std::optional<std::string> fingerprint) {
  const auto curated = curation::testing::sample_playlist();
  return CurationProvenance{.build_input_fingerprint = std::move(fingerprint),
                            .brief = curated.brief,
                            .policy = curated.policy,
                            .audit = curated.audit,
                            .explanation = curated.explanation,
                            .repair_attempts = curated.repair_attempts};
}

PlaylistMeta read_back(const std::string& text) {
  auto meta = json::decode<PlaylistMeta>(text);
  // GoogleTest evaluates the streamed message only when the check fails, so error() is not called
  // on a successful result. The check is not fatal: after a failure the caller gets a default
  // record and its own comparison runs too.
  EXPECT_TRUE(meta.has_value()) << meta.error().message();
  return meta.value_or(PlaylistMeta{});
}

TEST(PlaylistMetaJson, PrettyTextWithoutCuration) {
  const PlaylistMeta meta = two_track_meta();
  const std::string text = json::encode(meta, json::Layout::kPretty);
  EXPECT_EQ(text, kTwoTrackText);
  PlaylistMeta expected = meta;
  expected.tracks[1].duration_sec.reset();  // a duration that is not finite is stored as null
  EXPECT_EQ(read_back(text), expected);
}

TEST(PlaylistMetaJson, PrettyTextWithCuration) {
  PlaylistMeta meta = two_track_meta();
  // A finite value replaces the NaN, which would be stored as null, so the record can be compared
  // directly with what is read back. 176.5 is exact in binary, so its text is exact too.
  meta.tracks[1].duration_sec = 176.5f;
  meta.request = "a late drive";
  meta.ids = std::vector<std::string>{"aa11", "bb22"};
  meta.copy_to = "/media/stick";
  meta.curation = sample_provenance("fp-1");
  const std::string text = json::encode(meta, json::Layout::kPretty);

  EXPECT_TRUE(text.starts_with(
            "{\n  \"name\": \"Road Trip\",\n  \"slug\": \"road-trip\",\n  \"created_at\": \"2024-02-29T12:34:56Z\",\n"
            "  \"request\": \"a late drive\",\n  \"cypher\": null,\n  \"ids\": [\n    \"aa11\",\n    \"bb22\"\n  ],\n"
            "  \"n_tracks\": 2,\n"))
      << text;
  EXPECT_NE(text.find("      \"duration_sec\": 176.5\n"), std::string::npos);
  // The curation block follows copy_to directly, and the fingerprint, when present, is its first
  // key.
  const std::string curation_head = "  \"copy_to\": \"/media/stick\",\n  \"curation\": {\n"
                                    "    \"build_input_fingerprint\": \"fp-1\",\n    \"brief\": {\n";
  ASSERT_NE(text.find(curation_head), std::string::npos);
  std::size_t last = text.find(curation_head);
  // Each search starts where the previous key was found, so the loop checks the order of the keys
  // as well as their presence. The line feed and four spaces in front tie each match to the
  // block's own level, because nested keys are indented further.
  for (const char* key : {"\n    \"policy\": {\n", "\n    \"audit\": {\n", "\n    \"explanation\": {\n"}) {
    const std::size_t at = text.find(key, last);
    ASSERT_NE(at, std::string::npos) << key;
    last = at;
  }
  EXPECT_TRUE(text.ends_with("\n    \"repair_attempts\": 1\n  }\n}")) << "no line feed after the last brace";
  EXPECT_EQ(read_back(text), meta);

  // Unlike the top-level optionals, a missing fingerprint leaves no key at all, not even a null.
  meta.curation->build_input_fingerprint.reset();
  const std::string unfingerprinted = json::encode(meta, json::Layout::kPretty);
  EXPECT_EQ(unfingerprinted.find("build_input_fingerprint"), std::string::npos);
  EXPECT_EQ(read_back(unfingerprinted), meta);
}

// The smallest record the reader accepts, on one line, so that positions are easy to follow.
constexpr const char* kMinimal =
    R"({"name":"n","slug":"n","created_at":"t","n_tracks":1,"total_duration_sec":3,)"
    R"("tracks":[{"position":1,"content_hash":"h"}],"graph":"g"})";

// Changes the first match only, so the search text must be specific enough to hit the intended
// place. If it is not found, the check fails and the text comes back unchanged, which keeps a
// mistyped case from passing unnoticed.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(PlaylistMetaJson, RefusedTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const std::string minimal = kMinimal;
  // A column is the 1-based position where the reader stopped. The text up to and including
  // "n_tracks": fills 51 columns, so -1 sits in columns 52 and 53 and the error says 53. A missing
  // field is reported at the closing brace of its object: dropping the 12 characters of the graph
  // member moves that brace from 133 to 121. A duplicate or unknown key is reported at the end of
  // the key, before its value is read.
  const Case cases[] = {
      {"negative count", replaced(minimal, "\"n_tracks\":1", "\"n_tracks\":-1"),
       "invalid value: integer `-1`, expected u64 at line 1 column 53"},
      {"count with a fraction", replaced(minimal, "\"n_tracks\":1", "\"n_tracks\":12.0"),
       "invalid type: floating point `12.0`, expected u64 at line 1 column 55"},
      {"fractional total", replaced(minimal, "\"total_duration_sec\":3", "\"total_duration_sec\":12.5"),
       "invalid type: floating point `12.5`, expected i64 at line 1 column 78"},
      {"negative position", replaced(minimal, "\"position\":1", "\"position\":-1"),
       "invalid value: integer `-1`, expected u64 at line 1 column 100"},
      {"two tracks keys", replaced(minimal, "\"graph\"", "\"tracks\":[],\"graph\""),
       "duplicate field `tracks` at line 1 column 129"},
      {"no graph", replaced(minimal, ",\"graph\":\"g\"", ""), "missing field `graph` at line 1 column 121"},
      {"no content hash", replaced(minimal, ",\"content_hash\":\"h\"", ""),
       "missing field `content_hash` at line 1 column 100"},
      {"a second value", minimal + " {}", "trailing characters at line 1 column 135"},
      {"brief outside its contract",
       replaced(minimal, "\"graph\":\"g\"", "\"graph\":\"g\",\"curation\":{\"brief\":{\"mood\":1}}"),
       "unknown field `mood`, expected one of `preset`, `target_tracks`, `target_duration_sec`, `seed_ids`, "
       "`seed_role`, `unsupported_intents` at line 1 column 160"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto meta = json::decode<PlaylistMeta>(c.text);
    ASSERT_FALSE(meta.has_value());
    EXPECT_EQ(meta.error().message(), c.error);
  }
}

TEST(PlaylistMetaJson, TolerantReads) {
  const std::string minimal = kMinimal;
  const PlaylistMeta base = read_back(minimal);
  EXPECT_EQ(base.tracks, (std::vector<PlaylistTrackMeta>{{.position = 1, .content_hash = "h"}}))
      << "a row of only position and content hash has no artist, title or duration";
  EXPECT_FALSE(base.request || base.cypher || base.ids || base.copy_to || base.curation);

  PlaylistMeta curated = base;
  // Without a fingerprint, brief is the first key in the block, so the member inserted before it
  // below lands inside curation and not in a nested object.
  curated.curation = sample_provenance(std::nullopt);
  const std::string curated_text = json::encode(curated, json::Layout::kCompact);

  struct Case {
    const char* name;
    std::string text;
    PlaylistMeta expected;
  };
  PlaylistMeta whole_seconds = base;
  whole_seconds.tracks[0].duration_sec = 245.0f;
  // Unknown members are ignored at the top level, in track rows and in the curation block itself;
  // the brief is stricter and refuses them, as the refused texts show. An explicit null reads the
  // same as a missing key, and the integer 245 is accepted for a floating-point duration.
  const Case cases[] = {
      {"unknown top-level member", replaced(minimal, "\"graph\"", "\"mood\":{\"x\":[1,null]},\"graph\""), base},
      {"unknown member in a track row", replaced(minimal, "\"position\"", "\"rating\":[5],\"position\""), base},
      {"unknown member in the curation block", replaced(curated_text, "\"brief\"", "\"seen_by\":\"x\",\"brief\""),
       curated},
      {"null curation", replaced(minimal, "\"graph\":\"g\"", "\"graph\":\"g\",\"curation\":null"), base},
      {"null optionals", replaced(minimal, "\"graph\"", "\"request\":null,\"ids\":null,\"copy_to\":null,\"graph\""),
       base},
      {"integer duration", replaced(minimal, "\"content_hash\":\"h\"", "\"content_hash\":\"h\",\"duration_sec\":245"),
       whole_seconds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PlaylistMeta meta = read_back(c.text);
    EXPECT_EQ(meta, c.expected);
    const std::string rewritten = json::encode(meta, json::Layout::kPretty);
    EXPECT_EQ(rewritten, json::encode(c.expected, json::Layout::kPretty)) << "unknown members are gone on rewrite";
    // A null curation that was read does not come back as a null, while the other optionals are
    // written as null.
    if (!c.expected.curation) {
      EXPECT_EQ(rewritten.find("curation"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace cadentia::playlist
