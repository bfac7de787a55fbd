// Writes the generated music library of the query benchmarks (keyed_music_library.hpp: Track,
// Genre, Key, Artist and Album nodes with their relationships) into a folder, once as an
// Ombrel portable file and once as one CSV file per node label and relationship type, from the
// same tables and relationship lists, so that another engine loads the very same graph.
// Usage: ombrel_peer_export DIR [TRACKS]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/io/portable_writer.hpp"
#include "support/keyed_music_library.hpp"

namespace {

namespace fs = std::filesystem;
namespace keyed_music = bench_support::keyed_music;
namespace mutation = ombrel::graph::mutation;
using ombrel::datatypes::Value;

constexpr std::int64_t kSimilarPerTrack = 18;

// The CSV text of a key, number or text cell; null as an empty field. The generated texts hold
// no comma, quote or line break.
std::string cell_text(const Value& value) {
  if (value.is_null()) return {};
  if (value.is(ombrel::datatypes::Kind::Int64)) return fmt::format("{}", value.as_int64());
  if (value.is(ombrel::datatypes::Kind::Float64)) return fmt::format("{}", value.as_float64());
  return std::string(value.as_string());
}

std::ofstream open_csv(const fs::path& path) {
  std::ofstream out(path);
  keyed_music::must(out.good(), "opening a CSV file");
  return out;
}

void write_nodes(const fs::path& dir, const char* label, const ombrel::datatypes::DataFrame& table) {
  std::ofstream out = open_csv(dir / fmt::format("{}.csv", label));
  const auto& columns = table.columns;
  for (std::size_t c = 0; c < columns.size(); ++c) out << (c == 0 ? "" : ",") << columns[c].name;
  out << '\n';
  const std::size_t rows = columns.empty() ? 0 : ombrel::datatypes::column_length(columns[0].data);
  for (std::size_t row = 0; row < rows; ++row) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      out << (c == 0 ? "" : ",") << cell_text(columns[c].get_value(row).value_or(Value::null()));
    }
    out << '\n';
  }
}

// One file per relationship type: from key, to key, then the `score` where the type has one.
void write_relationships(const fs::path& dir, const std::vector<mutation::EdgeSpec>& specs) {
  std::map<std::string, std::ofstream> files;
  for (const mutation::EdgeSpec& spec : specs) {
    const auto score = spec.properties.find("score");
    auto [file, added] = files.try_emplace(spec.connection_type);
    if (added) {
      file->second = open_csv(dir / fmt::format("{}.csv", spec.connection_type));
      file->second << (score == spec.properties.end() ? "from,to\n" : "from,to,score\n");
    }
    file->second << cell_text(spec.source_id) << ',' << cell_text(spec.target_id);
    if (score != spec.properties.end()) file->second << ',' << cell_text(score->second);
    file->second << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: ombrel_peer_export DIR [TRACKS]\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const std::int64_t tracks = argc == 3 ? std::strtoll(argv[2], nullptr, 10) : 100'000;
  if (tracks <= 0) {
    std::fprintf(stderr, "TRACKS must be a positive number\n");
    return 2;
  }
  fs::create_directories(dir);
  auto graph = keyed_music::build(tracks, kSimilarPerTrack);
  keyed_music::add_albums(*graph, tracks);
  if (auto saved = ombrel::graph::io::save_graph_with(graph, dir / "music.omb"); !saved) {
    std::fprintf(stderr, "save failed: %s\n", saved.error().message.c_str());
    return 1;
  }
  write_nodes(dir, "Track", keyed_music::track_table(tracks));
  write_nodes(dir, "Genre", keyed_music::genre_table());
  write_nodes(dir, "Key", keyed_music::key_table());
  write_nodes(dir, "Artist", keyed_music::artist_table());
  write_nodes(dir, "Album", keyed_music::album_table());
  std::vector<mutation::EdgeSpec> specs = keyed_music::track_relationships(tracks, kSimilarPerTrack);
  std::vector<mutation::EdgeSpec> album_specs = keyed_music::album_relationships(tracks);
  specs.insert(specs.end(), album_specs.begin(), album_specs.end());
  write_relationships(dir, specs);
  return 0;
}
