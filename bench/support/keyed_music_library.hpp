#pragma once
// A music library in memory storage as a user's graph holds it, loaded through add_nodes and
// add_edges_from_specs: Track nodes keyed by a text hash with twenty-one columns (a title, a
// path, six analysis values, a sparse rating and twelve more of three kinds), 120 Genre nodes, the 24 Key nodes of
// the Camelot wheel with CAMELOT_ADJACENT between neighbours, and per track one IN_GENRE, one
// IN_KEY and `similar_per_track` SIMILAR_TO relationships.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/data_frame.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/mutation/add_edges.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "scale.hpp"

namespace bench_support::keyed_music {

constexpr std::int64_t kGenres = 120;
constexpr int kKeyNumbers = 12;
constexpr int kFillerColumns = 12;

inline void must(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s failed\n", what);
  std::abort();
}

inline std::string hash_text(std::int64_t track) {
  return fmt::format("{:016x}", static_cast<std::uint64_t>(track) * 0x9E3779B97F4A7C15ull);
}
// The Camelot name of key `k` of 24: 1A, 1B, 2A, ... 12B.
inline std::string camelot(int k) { return fmt::format("{}{}", k / 2 + 1, k % 2 == 0 ? 'A' : 'B'); }

// A reproducible spread in [0, 1) for column `column` of track `i`.
inline double spread(std::int64_t i, int column) {
  const std::uint64_t mixed = (static_cast<std::uint64_t>(i) + 1) * 0x9E3779B97F4A7C15ull ^ (column * 0xBF58476D1CE4E5B9ull);
  return static_cast<double>((mixed >> 11) % 1'000'000) / 1'000'000.0;
}

// The analysis values a query aggregates, in column order.
inline const std::vector<std::string>& analysis_columns() {
  static const std::vector<std::string> names = {"bpm", "energy", "danceability", "valence", "loudness", "year"};
  return names;
}

inline double analysis_value(std::int64_t i, int column) {
  const double x = spread(i, column);
  switch (column) {
    case 0: return std::round((100.0 + 40.0 * x) * 100.0) / 100.0;  // bpm
    case 4: return std::round((-30.0 + 28.0 * x) * 100.0) / 100.0;  // loudness in dB
    case 5: return static_cast<double>(1960 + static_cast<int>(x * 65));  // year
    default: return std::round(x * 1000.0) / 1000.0;
  }
}

// A listener's rating of track `i`, 1 to 5, which about six tracks in ten lack.
inline std::optional<std::int64_t> rating_of(std::int64_t i) {
  const double x = spread(i, 103);
  if (x >= 0.4) return std::nullopt;
  return 1 + static_cast<std::int64_t>(x * 12.5);
}

// The Track table: content_hash, title, path, the six analysis columns (year as Int64, the
// rest Float64), a rating that most tracks lack, and kFillerColumns more (Int64, Float64 and
// String in turn).
inline ombrel::datatypes::DataFrame track_table(std::int64_t tracks) {
  using ombrel::datatypes::ColumnType;
  ombrel::datatypes::DataFrame table;
  std::vector<std::optional<std::string>> hashes, titles, paths;
  for (std::int64_t i = 0; i < tracks; ++i) {
    hashes.push_back(hash_text(i));
    titles.push_back(fmt::format("Track {}", i));
    paths.push_back(fmt::format("/music/{:03}/{}.mp3", i % 997, i));
  }
  must(table.add_column("content_hash", ColumnType::String, std::move(hashes)).has_value(), "hash column");
  must(table.add_column("title", ColumnType::String, std::move(titles)).has_value(), "title column");
  must(table.add_column("path", ColumnType::String, std::move(paths)).has_value(), "path column");
  const auto& analysis = analysis_columns();
  for (int c = 0; c < static_cast<int>(analysis.size()); ++c) {
    if (analysis[c] == "year") {
      std::vector<std::optional<std::int64_t>> cells;
      for (std::int64_t i = 0; i < tracks; ++i) cells.push_back(static_cast<std::int64_t>(analysis_value(i, c)));
      must(table.add_column(analysis[c], ColumnType::Int64, std::move(cells)).has_value(), "year column");
      continue;
    }
    std::vector<std::optional<double>> cells;
    for (std::int64_t i = 0; i < tracks; ++i) cells.push_back(analysis_value(i, c));
    must(table.add_column(analysis[c], ColumnType::Float64, std::move(cells)).has_value(), "analysis column");
  }
  std::vector<std::optional<std::int64_t>> ratings;
  for (std::int64_t i = 0; i < tracks; ++i) ratings.push_back(rating_of(i));
  must(table.add_column("rating", ColumnType::Int64, std::move(ratings)).has_value(), "rating column");
  for (int c = 0; c < kFillerColumns; ++c) {
    const std::string name = fmt::format("col_{}", c);
    if (c % 3 == 0) {
      std::vector<std::optional<std::int64_t>> cells;
      for (std::int64_t i = 0; i < tracks; ++i) cells.push_back((i * 31 + c) % 100000);
      must(table.add_column(name, ColumnType::Int64, std::move(cells)).has_value(), "filler column");
    } else if (c % 3 == 1) {
      std::vector<std::optional<double>> cells;
      for (std::int64_t i = 0; i < tracks; ++i) cells.push_back(static_cast<double>((i * 17 + c) % 1000) / 8.0);
      must(table.add_column(name, ColumnType::Float64, std::move(cells)).has_value(), "filler column");
    } else {
      std::vector<std::optional<std::string>> cells;
      for (std::int64_t i = 0; i < tracks; ++i) cells.push_back(fmt::format("value {}", (i * 13 + c) % 5000));
      must(table.add_column(name, ColumnType::String, std::move(cells)).has_value(), "filler column");
    }
  }
  return table;
}

inline std::int64_t genre_of(std::int64_t track) { return static_cast<std::int64_t>(spread(track, 100) * kGenres); }
inline int key_of(std::int64_t track) { return static_cast<int>(spread(track, 101) * 2 * kKeyNumbers); }

// The keys beside key `k` on the wheel: the other letter of its number, and its letter one
// number up and one down.
inline std::vector<int> camelot_neighbours(int k) {
  const int number = k / 2;
  const int letter = k % 2;
  return {number * 2 + (1 - letter), ((number + 1) % kKeyNumbers) * 2 + letter,
          ((number + kKeyNumbers - 1) % kKeyNumbers) * 2 + letter};
}

// The `s`-th (from 1) track similar to track `i` of `tracks`, and the score of that relationship.
inline std::int64_t similar_target(std::int64_t i, std::int64_t s, std::int64_t tracks) {
  return (i * 7919 + s * 104729) % tracks;
}
inline double similar_score(std::int64_t s) { return static_cast<double>(s) / 32.0; }

// A table of one String key column `column` of `count` cells named `prefix` and the row number.
inline ombrel::datatypes::DataFrame named_table(const char* column, std::int64_t count, const char* prefix) {
  std::vector<std::optional<std::string>> names;
  for (std::int64_t i = 0; i < count; ++i) names.push_back(fmt::format("{} {}", prefix, i));
  ombrel::datatypes::DataFrame table;
  must(table.add_column(column, ombrel::datatypes::ColumnType::String, std::move(names)).has_value(), column);
  return table;
}

inline ombrel::datatypes::DataFrame genre_table() { return named_table("name", kGenres, "Genre"); }
inline ombrel::datatypes::DataFrame key_table() {
  std::vector<std::optional<std::string>> names;
  for (int k = 0; k < 2 * kKeyNumbers; ++k) names.push_back(camelot(k));
  ombrel::datatypes::DataFrame table;
  must(table.add_column("camelot", ombrel::datatypes::ColumnType::String, std::move(names)).has_value(), "key names");
  return table;
}

// The CAMELOT_ADJACENT relationships between keys and, per track of `tracks`, its IN_GENRE,
// IN_KEY and `similar_per_track` SIMILAR_TO relationships.
inline std::vector<ombrel::graph::mutation::EdgeSpec> track_relationships(std::int64_t tracks,
                                                                         std::int64_t similar_per_track) {
  using ombrel::datatypes::Value;
  std::vector<ombrel::graph::mutation::EdgeSpec> specs;
  specs.reserve(static_cast<std::size_t>(tracks * (2 + similar_per_track)) + 3 * 2 * kKeyNumbers);
  for (int k = 0; k < 2 * kKeyNumbers; ++k) {
    for (const int next : camelot_neighbours(k)) {
      specs.push_back({"Key", "Key", "CAMELOT_ADJACENT", Value::string(camelot(k)), Value::string(camelot(next)), {}});
    }
  }
  for (std::int64_t i = 0; i < tracks; ++i) {
    const Value hash = Value::string(hash_text(i));
    specs.push_back({"Track", "Genre", "IN_GENRE", hash, Value::string(fmt::format("Genre {}", genre_of(i))), {}});
    specs.push_back({"Track", "Key", "IN_KEY", hash, Value::string(camelot(key_of(i))), {}});
    for (std::int64_t s = 1; s <= similar_per_track; ++s) {
      specs.push_back({"Track", "Track", "SIMILAR_TO", hash, Value::string(hash_text(similar_target(i, s, tracks))),
                       {{"score", Value::float64(similar_score(s))}}});
    }
  }
  return specs;
}

inline std::shared_ptr<ombrel::graph::dir_graph::DirGraph> build(std::int64_t tracks, std::int64_t similar_per_track) {
  namespace mutation = ombrel::graph::mutation;
  auto graph = std::make_shared<ombrel::graph::dir_graph::DirGraph>();
  must(mutation::add_nodes(*graph, track_table(tracks), "Track", "content_hash", "title", std::nullopt).has_value(),
       "tracks");
  must(mutation::add_nodes(*graph, genre_table(), "Genre", "name", std::nullopt, std::nullopt).has_value(), "genres");
  must(mutation::add_nodes(*graph, key_table(), "Key", "camelot", std::nullopt, std::nullopt).has_value(), "keys");
  must(mutation::add_edges_from_specs(*graph, track_relationships(tracks, similar_per_track)).has_value(),
       "relationships");
  return graph;
}

constexpr std::int64_t kArtists = 5'000;
const std::int64_t kAlbums = bench_support::scaled<std::int64_t>(10'000, 100);

inline std::int64_t album_of(std::int64_t track) { return static_cast<std::int64_t>(spread(track, 102) * kAlbums); }
inline std::int64_t artist_of_album(std::int64_t album) { return album % kArtists; }

// kArtists Artist nodes: name, and number (one integer per artist).
inline ombrel::datatypes::DataFrame artist_table() {
  using ombrel::datatypes::ColumnType;
  ombrel::datatypes::DataFrame artists =
      named_table("name", kArtists, "Artist");
  std::vector<std::optional<std::int64_t>> artist_numbers;
  for (std::int64_t a = 0; a < kArtists; ++a) artist_numbers.push_back(a);
  must(artists.add_column("number", ColumnType::Int64, std::move(artist_numbers)).has_value(), "artist numbers");
  return artists;
}

// kAlbums Album nodes: name, number and year.
inline ombrel::datatypes::DataFrame album_table() {
  using ombrel::datatypes::ColumnType;
  ombrel::datatypes::DataFrame albums =
      named_table("name", kAlbums, "Album");
  std::vector<std::optional<std::int64_t>> album_numbers, years;
  for (std::int64_t al = 0; al < kAlbums; ++al) {
    album_numbers.push_back(al);
    years.push_back(1960 + static_cast<std::int64_t>(spread(al, 103) * 65));
  }
  must(albums.add_column("number", ColumnType::Int64, std::move(album_numbers)).has_value(), "album numbers");
  must(albums.add_column("year", ColumnType::Int64, std::move(years)).has_value(), "album years");
  return albums;
}

// Per track of `tracks` one ON_ALBUM to its album and one BY to that album's artist.
inline std::vector<ombrel::graph::mutation::EdgeSpec> album_relationships(std::int64_t tracks) {
  using ombrel::datatypes::Value;
  std::vector<ombrel::graph::mutation::EdgeSpec> specs;
  specs.reserve(static_cast<std::size_t>(2 * tracks));
  for (std::int64_t i = 0; i < tracks; ++i) {
    const Value hash = Value::string(hash_text(i));
    const std::int64_t album = album_of(i);
    specs.push_back({"Track", "Album", "ON_ALBUM", hash, Value::string(fmt::format("Album {}", album)), {}});
    specs.push_back({"Track", "Artist", "BY", hash, Value::string(fmt::format("Artist {}", artist_of_album(album))), {}});
  }
  return specs;
}

// Adds the Artist and Album nodes, each album by one artist, and the album relationships of
// `tracks` tracks.
inline void add_albums(ombrel::graph::dir_graph::DirGraph& graph, std::int64_t tracks) {
  namespace mutation = ombrel::graph::mutation;
  must(mutation::add_nodes(graph, artist_table(), "Artist", "name", std::nullopt, std::nullopt).has_value(), "artists");
  must(mutation::add_nodes(graph, album_table(), "Album", "name", std::nullopt, std::nullopt).has_value(), "albums");
  must(mutation::add_edges_from_specs(graph, album_relationships(tracks)).has_value(), "album relationships");
}

}  // namespace bench_support::keyed_music
