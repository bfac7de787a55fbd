/*
 * Builds the in-memory records and enrichment data that the graph tests feed to the code under
 * test. A number n drives a track's hash, file size, duration and tempo, so a test can name a
 * track by number and work out its values. Enrichment entries are keyed by the same hashes and by
 * artist and album names, which is how they line up with the library records. Track lists hold
 * pointers into the caller's records rather than copies.
 */
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cadentia/enrich/enrichment_data.hpp"
#include "cadentia/graph/features.hpp"
#include "cadentia/record/analysis_record.hpp"

namespace cadentia::graph::testing {

// A 64-hex content hash ending in `n`.
inline std::string content_hash(unsigned n) {
  // Sixteen zero-padded hex digits plus the terminator. The padding makes text order match numeric
  // order, which tests of hash tie-breaks rely on: 9 ends in 0009 and 10 in 000a.
  char tail[17];
  std::snprintf(tail, sizeof tail, "%016x", n);
  return std::string(48, 'a') + tail;
}

// A small analysed track: tagged with `title` by `artist` unless both are empty.
inline record::AnalysisRecord track(unsigned n, std::string artist = "Queen", std::string title = "Song",
                                    std::string path = "") {
  record::AnalysisRecord r;
  r.source.content_hash = content_hash(n);
  r.source.hash_kind = "mp3-audio-v1";
  r.source.path = path.empty() ? "music/" + std::to_string(n) + " track.mp3" : path;
  r.source.file_size = 1000 + n;
  r.source.format = "mp3";
  // With both names empty the tags stay absent, so a caller that writes through tags-> must pass
  // at least one of them.
  if (!artist.empty() || !title.empty()) {
    r.tags.emplace();
    if (!artist.empty()) r.tags->artist = artist;
    if (!title.empty()) r.tags->title = title;
  }
  r.analysis.provenance.schema_version = 6;
  r.analysis.provenance.sample_rate = 22050;
  r.analysis.provenance.hop_length = 512;
  r.analysis.provenance.mode = "compact";
  r.analysis.duration_sec = 180.0f + static_cast<float>(n);
  r.analysis.bpm = 100.0f + static_cast<float>(n);
  r.analysis.bpm_raw = r.analysis.bpm;
  r.analysis.bpm_confidence = 0.5f + 0.01f * static_cast<float>(n);
  r.analysis.spectral_centroid_mean = 1500.0f + static_cast<float>(n);
  r.analysis.onset_density = 2.0f + 0.1f * static_cast<float>(n);
  return r;
}

inline TrackList refs(const std::vector<record::AnalysisRecord>& records) {
  TrackList out;
  // The pointers are borrowed: the vector must outlive the list and must not grow or be reassigned
  // while the list is in use.
  for (const auto& r : records) out.push_back(&r);
  return out;
}

// The fixture library: albums, genres, years, keys and energy levels, one untagged track.
inline std::vector<record::AnalysisRecord> fixture_library() {
  std::vector<record::AnalysisRecord> out;
  auto a = track(1, "  Björk ", "Hyperballad");
  a.tags->album = " Post ";
  a.tags->genre = " Electronic ";
  a.tags->year = 1995;
  a.analysis.key = "C# minor";
  a.analysis.energy_level = 10;
  a.analysis.embedding_version = 2;
  out.push_back(a);
  auto b = track(2, "Björk", "Army of Me (Remastered)");
  b.tags->album = "Post";
  b.tags->genre = "electronic";
  b.tags->year = 2003;
  b.tags->original_year = 1987;
  b.analysis.key = "A major";
  b.analysis.energy_level = 3;
  out.push_back(b);
  // Has the same album title as the two Björk tracks, so a title alone does not identify an album.
  auto c = track(3, "Queen", "Bohemian Rhapsody");
  c.tags->album = "Post";
  c.tags->genre = "Rock";
  c.tags->year = 1975;
  out.push_back(c);
  auto d = track(4, "Queen", "Bohemian Rhapsody - Remastered 2011");
  d.tags->year = 2011;
  out.push_back(d);
  out.push_back(track(5, "", ""));
  return out;
}

// A Last.fm cache for the fixture: a usable entry, a failed one and artist data.
inline enrich::EnrichmentData fixture_enrichment() {
  enrich::EnrichmentData data;
  enrich::TrackEnrich usable;
  usable.listeners = 500;
  usable.playcount = 9000;
  usable.mbid = "mbid-1";
  usable.url = "https://last.fm/1";
  usable.album_title = "Post";
  usable.album_position = 4;
  usable.tags = {"  Trip-Hop ", "electronic"};
  data.tracks[content_hash(1)] = usable;
  // Copied from the usable entry on purpose: all its fields are filled in, so code that overlooks
  // the failed flag shows up as leaked data.
  enrich::TrackEnrich failed = usable;
  failed.failed = true;
  failed.tags = {"ΟΔΟΣ"};
  data.tracks[content_hash(3)] = failed;
  enrich::ArtistEnrich artist;
  artist.listeners = 10;
  artist.playcount = 20;
  artist.mbid = "artist-mbid";
  artist.tags = {"Icelandic"};
  data.artists["Björk"] = artist;
  enrich::ArtistEnrich unfetched = artist;
  unfetched.fetched = false;
  data.artists["Queen"] = unfetched;
  enrich::AlbumEnrich album;
  album.listeners = 7;
  album.url = "https://last.fm/post";
  // The key joins the trimmed artist and album with a bar, although track 1 carries both with
  // padding.
  data.albums["Björk|Post"] = album;
  return data;
}

}  // namespace cadentia::graph::testing
