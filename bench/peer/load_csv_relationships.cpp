// Loads relationships with Cypher LOAD CSV into a graph that holds only the nodes of the
// generated music library (keyed_music_library.hpp, each label keyed by its id field as the
// export keys it), and prints one JSON line: the wall time of the statements together, the
// relationships of each type the graph then holds, and the process's peak resident memory.
// The nodes go in before the clock starts.
// Usage: ombrel_peer_load_csv TRACKS STATEMENT...
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/csv_source.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "support/keyed_music_library.hpp"

namespace {

namespace keyed_music = bench_support::keyed_music;
namespace mutation = ombrel::graph::mutation;
namespace session = ombrel::graph::session;
using ombrel::graph::dir_graph::DirGraph;

// This process's peak resident memory in MiB: VmHWM of /proc/self/status.
double peak_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0.0;
}

void add_nodes(DirGraph& graph, std::int64_t tracks) {
  keyed_music::must(
      mutation::add_nodes(graph, keyed_music::track_table(tracks), "Track", "content_hash", "title", std::nullopt)
          .has_value(),
      "tracks");
  keyed_music::must(mutation::add_nodes(graph, keyed_music::genre_table(), "Genre", "name", std::nullopt, std::nullopt)
                        .has_value(),
                    "genres");
  keyed_music::must(
      mutation::add_nodes(graph, keyed_music::key_table(), "Key", "camelot", std::nullopt, std::nullopt).has_value(),
      "keys");
  keyed_music::must(mutation::add_nodes(graph, keyed_music::artist_table(), "Artist", "name", std::nullopt,
                                        std::nullopt)
                        .has_value(),
                    "artists");
  keyed_music::must(
      mutation::add_nodes(graph, keyed_music::album_table(), "Album", "name", std::nullopt, std::nullopt).has_value(),
      "albums");
}

session::ExecuteOptions load_options() {
  session::ExecuteOptions options;
  options.csv_import = ombrel::graph::languages::cypher::executor::load_csv::Unrestricted{};
  return options;
}

// The JSON object of the relationships per type, as {"TYPE": count, ...}.
std::string relationship_counts(DirGraph& graph) {
  const auto counted = session::execute_mut(graph, "MATCH ()-[r]->() RETURN type(r), count(r)", load_options());
  keyed_music::must(counted.has_value(), "counting the relationships");
  std::string text = "{";
  for (const auto& row : counted->result.rows) {
    text += fmt::format("{}\"{}\": {}", text.size() > 1 ? ", " : "", row.at(0).as_string(), row.at(1).as_int64());
  }
  return text + "}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ombrel_peer_load_csv TRACKS STATEMENT...\n");
    return 2;
  }
  const std::int64_t tracks = std::strtoll(argv[1], nullptr, 10);
  if (tracks <= 0) {
    std::fprintf(stderr, "TRACKS must be a positive number\n");
    return 2;
  }
  DirGraph graph;
  add_nodes(graph, tracks);
  const std::vector<std::string_view> statements(argv + 2, argv + argc);
  const session::ExecuteOptions options = load_options();
  const auto began = std::chrono::steady_clock::now();
  for (const std::string_view statement : statements) {
    if (auto loaded = session::execute_mut(graph, statement, options); !loaded) {
      std::fprintf(stderr, "%s\n%s\n", std::string(statement).c_str(), loaded.error().message().c_str());
      return 1;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("{\"seconds\": %.6f, \"counts\": %s, \"peak_mb\": %.1f}\n", seconds, relationship_counts(graph).c_str(),
              peak_mb());
  return 0;
}
