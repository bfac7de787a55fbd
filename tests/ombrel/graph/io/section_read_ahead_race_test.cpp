// Loading a file whose sections are read ahead on other threads, with the read-ahead's thread
// held up at each step of handing a piece over: every load must give the graph that was saved.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/io/section_read_ahead.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::io {
namespace {

using storage::testing::TempDir;

// Under the sanitizers a load costs many times as much (its byte buffers are built and
// released a byte at a time there): fewer loads keep the run within its deadline while still
// checking every hand-over's memory.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kLoads = 100;
#else
constexpr int kLoads = 1000;
#endif

std::atomic<ReadAheadPoint> held_point{ReadAheadPoint::BeforeRead};

// Holds the thread at the chosen point long enough for the reader to come back for more: what
// a busy machine does to it at random.
void hold(ReadAheadPoint at) {
  if (at == held_point.load()) std::this_thread::sleep_for(std::chrono::microseconds(300));
}

// Two labels and a relationship type, with text long enough that one column section takes
// several pieces and the other sections one each.
std::shared_ptr<dir_graph::DirGraph> several_sections() {
  auto graph = std::make_shared<dir_graph::DirGraph>();
  const char* writes[] = {
      ("UNWIND range(1, 1200) AS i CREATE (:Track {id: i, title: 'a track titled ' + toString(i * 7919), "
       "bpm: i % 180, notes: toString(i) + ' ' + $notes})"),
      "UNWIND range(1, 40) AS i CREATE (:Artist {id: 100000 + i, name: 'artist ' + toString(i)})",
      "MATCH (t:Track), (a:Artist) WHERE t.id % 40 = a.id % 40 CREATE (t)-[:BY {since: t.id}]->(a)",
  };
  session::QueryParams params;
  params.emplace("notes", datatypes::Value::string(std::string(1000, 'n')));
  session::ExecuteOptions options;
  options.params = params;
  for (const char* text : writes) EXPECT_TRUE(session::execute_mut(*graph, text, options));
  return graph;
}

// The graph's nodes and relationships with all they hold, summed up.
std::string summary(const dir_graph::DirGraph& graph) {
  auto outcome = session::execute_read(
      graph,
      "MATCH (t:Track)-[r:BY]->(a:Artist) RETURN count(r) AS n, sum(t.bpm + r.since) AS s, "
      "sum(size(t.title) + size(t.notes) + size(a.name)) AS z",
      session::ExecuteOptions{});
  if (!outcome) return outcome.error().message();
  std::string text = fmt::format("{} nodes {} edges", graph.backend.node_count(), graph.backend.edge_count());
  for (const auto& value : outcome->result.rows.at(0)) text += " " + datatypes::debug_string(value);
  return text;
}

TEST(SectionReadAheadRace, EveryLoadIsWholeWhereverTheReadAheadIsHeld) {
  TempDir dir;
  const auto path = dir / "g.omb";
  auto saved = several_sections();
  const std::string expected = summary(*saved);
  ASSERT_TRUE(save_graph_with(saved, path));
  const ScopedReadAheadHook hook(hold);
  for (const auto point : {ReadAheadPoint::BeforeRead, ReadAheadPoint::BeforeHandOver, ReadAheadPoint::AfterHandOver}) {
    SCOPED_TRACE(static_cast<int>(point));
    held_point.store(point);
    for (int load = 0; load < kLoads; ++load) {
      auto loaded = load_file(path);
      ASSERT_TRUE(loaded.has_value()) << "load " << load << ": " << loaded.error().message();
      ASSERT_EQ(summary(**loaded), expected) << "load " << load;
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::io
