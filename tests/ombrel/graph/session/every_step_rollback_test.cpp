// A write whose allocation fails, at whichever of its steps, leaves the graph exactly as it was,
// on every storage: each allocation of a small statement is failed in turn.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../dir_graph/graph_picture.hpp"
#include "../storage/temp_dir.hpp"
#include "failing_allocations.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::session::every_step_rollback_test {
namespace {

using dir_graph::DirGraph;
using session::execute_mut;
using session::execute_read;
using session::ExecuteOptions;
using storage::backend::GraphBackend;

enum class Storage { Memory, Forked, Mapped, Recording, Disk };

const char* storage_name(Storage storage) {
  constexpr const char* names[] = {"memory", "forked", "mapped", "recording", "disk"};
  return names[static_cast<int>(storage)];
}

void run(DirGraph& graph, const char* text) {
  const auto outcome = execute_mut(graph, text, ExecuteOptions{});
  ASSERT_TRUE(outcome.has_value()) << text << ": " << outcome.error().message();
}

// Tracks on albums with every index kind a write keeps up, a unique constraint and a label.
void fill(DirGraph& graph) {
  const char* statements[] = {
      "CREATE INDEX FOR (t:Track) ON (t.g)",
      "CREATE RANGE INDEX FOR (t:Track) ON (t.bpm)",
      "CREATE INDEX FOR (t:Track) ON (t.code, t.g)",
      "CREATE CONSTRAINT FOR (t:Track) REQUIRE t.code IS UNIQUE",
      ("UNWIND range(1, 8) AS i CREATE (:Track {id: i, code: 'c' + toString(i), g: i % 3, bpm: 90 + i, "
       "title: 'old ' + toString(i)})"),
      "UNWIND range(1, 3) AS i CREATE (:Album {id: 100 + i, name: 'album ' + toString(i)})",
      "MATCH (t:Track), (a:Album) WHERE t.id % 3 = a.id % 3 CREATE (t)-[:ON {w: t.id}]->(a)",
      "MATCH (t:Track) WHERE t.id <= 2 SET t:Fav",
  };
  for (const char* statement : statements) run(graph, statement);
}

// The filled graph on `storage`; `base` keeps the shared base of a fork, `dir` a disk graph's folder.
struct Library {
  storage::testing::TempDir dir;
  DirGraph base;
  DirGraph graph;

  explicit Library(Storage storage) {
    if (storage == Storage::Disk) {
      auto disk = DirGraph::new_disk(dir / "graph");
      EXPECT_TRUE(disk.has_value()) << disk.error();
      if (disk.has_value()) graph = std::move(*disk);
    }
    if (storage == Storage::Mapped) graph.backend = GraphBackend::mapped(storage::StableGraph());
    fill(graph);
    if (storage == Storage::Forked) {
      auto copy = graph.clone();
      EXPECT_TRUE(copy.has_value());
      base = std::move(graph);
      graph = std::move(*copy);
      EXPECT_TRUE(std::holds_alternative<storage::forked::ForkedGraph>(graph.backend.storage()));
    }
    if (storage == Storage::Recording) graph.backend = GraphBackend::recording(std::move(graph.backend), true, true);
  }
};

// What the graph holds, item by item, and what its indexed lookups find.
std::vector<std::string> contents(const DirGraph& graph) {
  std::vector<std::string> lines = dir_graph::testing::picture(graph);
  const char* reads[] = {
      "MATCH (t:Track) WHERE t.g = 1 RETURN t.id ORDER BY t.id",
      "MATCH (t:Track) WHERE t.bpm > 95 RETURN t.id ORDER BY t.id",
      "MATCH (t:Track) WHERE t.code = 'c4' AND t.g = 1 RETURN t.id",
      "MATCH (t:Fav) RETURN t.id ORDER BY t.id",
      "MATCH (n) RETURN labels(n), count(*) ORDER BY count(*)",
  };
  for (const char* read : reads) {
    const auto outcome = execute_read(graph, read, ExecuteOptions{});
    if (!outcome) {
      lines.push_back(outcome.error().message());
      continue;
    }
    for (const auto& row : outcome->result.rows) {
      std::string line = read;
      for (const auto& value : row) line += " " + datatypes::debug_string(value);
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

// The lines of `now` that `expected` lacks ("+") and those of `expected` that `now` lacks ("-").
std::string difference(const std::vector<std::string>& now, const std::vector<std::string>& expected) {
  std::vector<std::string> a = now, b = expected, only_now, only_expected;
  std::ranges::sort(a);
  std::ranges::sort(b);
  std::ranges::set_difference(a, b, std::back_inserter(only_now));
  std::ranges::set_difference(b, a, std::back_inserter(only_expected));
  std::string text;
  for (const std::string& line : only_now) text += "+ " + line + "\n";
  for (const std::string& line : only_expected) text += "- " + line + "\n";
  return text;
}

// Writes that take every step a statement may fail in: new nodes of a known and of a new type
// with labels and relationships, cells and labels set and removed, nodes deleted with their
// relationships, merges that find and make; and a lone node of a known type, and of a new one
// with a new label, which memory storage writes under a lighter checkpoint.
constexpr const char* kWrites[] = {
    "CREATE (:Track {id: 60, code: 'z', g: 1, bpm: 99, title: 'lone'})",
    "CREATE (:Single:Solo {id: 600, name: 'lone'})",
    ("UNWIND range(1, 3) AS i CREATE (t:Track:Fav {id: 50 + i, code: 'n' + toString(i), g: i % 3, bpm: i}) "
     "CREATE (t)-[:ON {w: i}]->(:Single {id: 500 + i, name: 's' + toString(i)}) SET t.fresh = i"),
    "MATCH (t:Track) WHERE t.g = 1 SET t.g = 7, t.extra = 'x', t.bpm = t.bpm + 1, t:Tmp REMOVE t.code, t:Fav",
    "MATCH (t:Track) WHERE t.g = 2 DETACH DELETE t",
    "UNWIND range(2, 5) AS i MERGE (a:Album {id: 100 + i}) ON CREATE SET a.name = 'made' ON MATCH SET a.name = 'seen'",
    "MATCH (t:Track)-[r:ON]->(a:Album) WHERE t.id < 5 SET r.w = r.w * 10 WITH t, a, r DELETE r CREATE (a)-[:HAS]->(t)",
};

class EveryStepRollback : public ::testing::TestWithParam<Storage> {};

TEST_P(EveryStepRollback, AWriteFailingAtAnyAllocationLeavesTheGraphAsItWas) {
  const Storage storage = GetParam();
  for (const char* write : kWrites) {
    SCOPED_TRACE(write);
    std::int64_t total = 0;
    std::vector<std::string> written;
    for (int warm = 0; warm < 2; ++warm) {  // the first run fills the process's caches
      Library library(storage);
      std::string failure;
      total = testing::allocations_of([&] {
        const auto outcome = execute_mut(library.graph, write, ExecuteOptions{});
        if (!outcome) failure = outcome.error().message();
      });
      ASSERT_EQ(failure, "");
      written = contents(library.graph);
    }
    for (std::int64_t k = 0; k < total; ++k) {
      SCOPED_TRACE(fmt::format("{}: allocation {} of {}", storage_name(storage), k, total));
      Library library(storage);
      const std::vector<std::string> before = contents(library.graph);
      testing::fail_allocation_after(k);
      const auto outcome = execute_mut(library.graph, write, ExecuteOptions{});
      ASSERT_TRUE(testing::disarm_failing_allocation());
      // A step that can do without what it failed to allocate may still finish the write.
      const std::vector<std::string> now = contents(library.graph);
      const std::vector<std::string>& expected = outcome.has_value() ? written : before;
      ASSERT_EQ(now, expected) << difference(now, expected);
      const auto again = execute_mut(library.graph, write, ExecuteOptions{});
      if (!outcome.has_value()) {
        ASSERT_TRUE(again.has_value()) << again.error().message();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, EveryStepRollback,
                         ::testing::Values(Storage::Memory, Storage::Forked, Storage::Mapped, Storage::Recording,
                                           Storage::Disk),
                         [](const auto& info) { return std::string(storage_name(info.param)); });

}  // namespace
}  // namespace ombrel::graph::session::every_step_rollback_test
