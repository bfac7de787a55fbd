// A disk graph directory shaped like a 100,000-track library, saved the way a build leaves it:
// 100,000 Track nodes with ten columns (five integers, five short texts), artists, albums and
// genres, and 1,300,000 relationships (each track by one artist, on one album, in one genre and
// similar to ten other tracks).
//  - disk_load_checked_vs_unchecked: opening it with load_disk_dir, with the checks of the CSR
//    arrays (counts, offsets, CRC-32C of every array), beside the same load without them.
//  - disk_load_all_checked_vs_unchecked: the same pair of loads, the checked one now also
//    reading every other file the snapshot lists against its CRC-32C (columns, sidecars,
//    indexes, metadata) before the load reads it: the whole cost of checking every file.
// limit disk_load_all_checked_vs_unchecked <= 1.3
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/io/disk/directory_loader.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/storage/backend/graph_backend.hpp"
#include "ombrel/graph/storage/column_store/column_store.hpp"
#include "ombrel/graph/storage/disk/directory.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "support/best_of.hpp"
#include "support/scale.hpp"

namespace {

namespace fs = std::filesystem;
using ombrel::datatypes::Value;
using namespace ombrel::graph;
using storage::InternedKey;
using storage::disk::ArrayChecks;

const std::uint32_t kTracks = bench_support::scaled<std::uint32_t>(100'000, 1'000);
constexpr std::uint32_t kSimilar = 10;
struct Kind {
  const char* name;
  std::uint32_t count;
};
constexpr Kind kKinds[] = {{"Artist", 12'000}, {"Album", 15'000}, {"Genre", 300}};

[[noreturn]] void fail(const char* what, const std::string& message) {
  std::fprintf(stderr, "%s failed: %s\n", what, message.c_str());
  std::abort();
}

double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

// Adds `count` nodes of `type`, each with a row of `columns` (integers for even positions,
// texts for odd ones), and returns the first node's number.
std::uint32_t add_kind(storage::disk::DiskGraph& disk, dir_graph::DirGraph& graph, const std::string& type,
                       std::uint32_t count, const std::vector<InternedKey>& columns, std::mt19937_64& rng) {
  const InternedKey type_key = *graph.interner.get_or_intern(type);
  auto& store = disk.column_stores_mut()[type_key];
  store = std::make_shared<storage::ColumnStore>(
      *storage::ColumnStore::create(std::make_shared<dir_graph::TypeSchema>(), {}, graph.interner));
  std::uint32_t first = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    store->push_id(Value::string(fmt::format("{}:{}", type, i)));
    store->push_title(Value::string(fmt::format("{} {}", type, i)));
    std::vector<storage::KeyValue> row;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      row.emplace_back(columns[c], c % 2 == 0 ? Value::int64(static_cast<std::int64_t>(rng() % 100000))
                                              : Value::string(fmt::format("value {}", rng() % 5000)));
    }
    if (!store->push_row(row)) std::abort();
    const auto node = disk.add_node(storage::NodeData{Value::null(), Value::null(), type_key,
                                                      storage::PropertyStorage(storage::PropertyStorage::Columnar{i})});
    if (!node) fail("add_node", node.error().message());
    if (i == 0) first = *node;
    graph.type_indices.push_to_type(type, *node);
  }
  return first;
}

struct Library {
  fs::path root = *io::create_spill_dir("ombrel_disk_load_bench_");
  ~Library() { (void)storage::disk::remove_tree(root); }
};

const Library& library() {
  static const auto made = [] {
    auto out = std::make_unique<Library>();
    auto graph = std::make_shared<dir_graph::DirGraph>();
    auto disk = storage::disk::DiskGraph::new_at_path(out->root / "build");
    if (!disk) fail("new_at_path", disk.error().message());
    if (auto ok = disk->prepare_mutation(); !ok) fail("prepare_mutation", ok.error().message());
    std::mt19937_64 rng(11);
    std::vector<InternedKey> track_columns;
    std::map<std::string, std::string> track_types;
    for (int c = 0; c < 10; ++c) {
      const std::string name = fmt::format("col_{}", c);
      track_columns.push_back(*graph->interner.get_or_intern(name));
      track_types[name] = c % 2 == 0 ? "int64" : "string";
    }
    const std::uint32_t tracks = add_kind(*disk, *graph, "Track", kTracks, track_columns, rng);
    dir_graph::upsert_node_type_metadata(*graph, "Track", track_types);
    std::vector<std::uint32_t> firsts;
    const std::vector<InternedKey> name_column = {*graph->interner.get_or_intern("name")};
    for (const Kind& kind : kKinds) {
      firsts.push_back(add_kind(*disk, *graph, kind.name, kind.count, name_column, rng));
      dir_graph::upsert_node_type_metadata(*graph, kind.name, {{"name", "int64"}});
    }
    const char* relationships[] = {"BY", "ON", "IN_GENRE"};
    disk->set_deferred_bulk(true);
    const auto add = [&](std::uint32_t source, std::uint32_t target, const char* type) {
      const InternedKey key = *graph->interner.get_or_intern(type);
      if (!disk->add_edge(source, target, storage::EdgeData{key, {}})) std::abort();
    };
    for (std::uint32_t t = 0; t < kTracks; ++t) {
      for (std::size_t k = 0; k < std::size(kKinds); ++k) {
        add(tracks + t, firsts[k] + static_cast<std::uint32_t>(rng() % kKinds[k].count), relationships[k]);
      }
      for (std::uint32_t s = 0; s < kSimilar; ++s) add(tracks + t, tracks + static_cast<std::uint32_t>(rng() % kTracks), "SIMILAR_TO");
    }
    if (auto built = disk->build_csr_from_pending(); !built) fail("build_csr_from_pending", built.error().message());
    disk->set_deferred_bulk(false);
    for (const char* rel : {"BY", "ON", "IN_GENRE", "SIMILAR_TO"}) {
      dir_graph::upsert_connection_type_metadata(*graph, rel, "Track", "Track", {});
    }
    graph->backend = storage::backend::GraphBackend::disk(std::move(*disk));
    if (auto saved = io::save_graph_with(graph, out->root / "library"); !saved) fail("save", saved.error().message);
    return out;
  }();
  return *made;
}

void bench_disk_load_checks(benchmark::State& state) {
  const fs::path dir = library().root / "library";
  const auto load = [&](ArrayChecks checks) {
    auto loaded = io::disk::load_disk_dir(dir, checks);
    if (!loaded) fail("load_disk_dir", loaded.error().message());
    benchmark::DoNotOptimize(loaded->get());
  };
  auto first = io::disk::load_disk_dir(dir);
  if (!first || (*first)->backend.edge_count() != kTracks * (std::size(kKinds) + kSimilar)) {
    fail("checking the loaded library", first ? "wrong relationship count" : first.error().message());
  }
  double checked = 0;
  double unchecked = 0;
  for (auto _ : state) {
    const auto [work, floor] =
        bench_support::best_seconds(5, [&] { load(ArrayChecks::kVerify); }, [&] { load(ArrayChecks::kSkip); });
    checked += work;
    unchecked += floor;
  }
  state.counters["checked_ms"] = 1000 * checked / static_cast<double>(state.iterations());
  state.counters["unchecked_ms"] = 1000 * unchecked / static_cast<double>(state.iterations());
  state.counters["loadavg_1m"] = load_average();
  state.counters["FIGURE_disk_load_checked_vs_unchecked"] = checked / unchecked;
  state.counters["FIGURE_disk_load_all_checked_vs_unchecked"] = checked / unchecked;
}
BENCHMARK(bench_disk_load_checks)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
