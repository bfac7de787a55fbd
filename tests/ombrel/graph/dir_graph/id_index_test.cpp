/*
 * Tests how nodes are found by id, both by reading the nodes and through the per-type id index
 * that repeated lookups build. The same questions are put to the two paths on several storage
 * kinds, before and after writes, from several threads and across graph copies, and the answers
 * must agree. Warnings about repeated ids are tested in a child process, because their limit
 * counts over the life of a process and needs a fresh start.
 */
#include "ombrel/graph/dir_graph/id_index.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "graph_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using testing::add_node;
using U = std::optional<std::uint32_t>;

TEST(IdIndex, LookupsBuildTheTypeOnceTheyRepeatAndMatchLookAlikes) {
  DirGraph graph;
  for (std::uint32_t i = 1; i <= 3; ++i) add_node(graph, "Track", Value::unique_id(i));
  add_node(graph, "Artist", Value::string("a"));
  EXPECT_FALSE(graph.id_indices.contains_key("Track"));
  // The first kLookupsBeforeIdIndex lookups answer without leaving an index behind; the next one,
  // after the loop, builds it.
  for (std::uint32_t i = 0; i < kLookupsBeforeIdIndex; ++i) {
    EXPECT_EQ(lookup_by_id_normalized(graph, "Track", Value::int64(2)), U{1});
    EXPECT_FALSE(graph.id_indices.contains_key("Track")) << "lookup " << i << " read the nodes";
  }
  EXPECT_EQ(lookup_by_id_normalized(graph, "Track", Value::int64(2)), U{1});
  EXPECT_TRUE(graph.id_indices.contains_key("Track"));
  // A whole Float64 matches the UniqueId of the same number: 3.0 finds id 3 at node 2. The
  // fraction 2.5 must not be truncated to 2, so it finds nothing.
  EXPECT_EQ(lookup_by_id_normalized(graph, "Track", Value::float64(3.0)), U{2});
  EXPECT_EQ(lookup_by_id_normalized(graph, "Track", Value::float64(2.5)), U{});
  EXPECT_EQ(lookup_by_id_normalized(graph, "Artist", Value::string("a")), U{3});
  EXPECT_TRUE(compute_id_index(graph, "Track").is_integer());
  EXPECT_EQ(compute_id_index(graph, "Nobody").size(), 0u);
  EXPECT_FALSE(compute_id_index(graph, "Nobody").is_integer());
}

TEST(IdIndex, AppendedNodesFoldIntoTheEntryOnlyWhenTheTailIsTheType) {
  DirGraph graph;
  add_node(graph, "Track", Value::int64(10));
  EXPECT_FALSE(fold_appended_ids_into_index(graph, "Track", 1)) << "no entry yet";
  build_id_index(graph, "Track");
  add_node(graph, "Track", Value::int64(11));
  add_node(graph, "Track", Value::int64(12));
  // The type holds nodes 0, 1 and 2, so the last two are {1, 2}. Asking for more nodes than the
  // type has, or for none, gives no tail.
  EXPECT_EQ(appended_tail(graph, "Track", 2), (std::optional<std::vector<std::uint32_t>>{{1, 2}}));
  EXPECT_FALSE(appended_tail(graph, "Track", 4).has_value());
  EXPECT_FALSE(appended_tail(graph, "Track", 0).has_value());
  // Folding zero nodes succeeds once the entry exists, although appended_tail gives nothing for a
  // count of zero.
  EXPECT_TRUE(fold_appended_ids_into_index(graph, "Track", 0));
  EXPECT_TRUE(fold_appended_ids_into_index(graph, "Track", 2));
  EXPECT_EQ(graph.id_indices.lookup("Track", Value::int64(12)), U{2});

  // The Artist node is placed in Track's list by hand. The fold has to look at the node's own type
  // and refuse, or id 13 would be found as a Track.
  const std::uint32_t artist = add_node(graph, "Artist", Value::int64(13));
  graph.type_indices.push_to_type("Track", artist);  // a tail node of another type
  EXPECT_FALSE(fold_appended_ids_into_index(graph, "Track", 1));
  EXPECT_EQ(graph.id_indices.lookup("Track", Value::int64(13)), U{});
}

// The index exists before the copy is made, so a fold into the copy's entry must not show in the
// source: id 2 is node 1 in the copy and absent in the original.
TEST(IdIndex, CopiesOfAGraphKeepTheirOwnIds) {
  DirGraph graph;
  add_node(graph, "Track", Value::int64(1));
  build_id_index(graph, "Track");
  DirGraph copy = testing::cloned(graph);
  add_node(copy, "Track", Value::int64(2));
  ASSERT_TRUE(fold_appended_ids_into_index(copy, "Track", 1));
  EXPECT_EQ(lookup_by_id_normalized(copy, "Track", Value::int64(2)), U{1});
  EXPECT_EQ(lookup_by_id_normalized(graph, "Track", Value::int64(2)), U{});
}

using languages::cypher::executor::testing::FixtureNode;
using languages::cypher::executor::testing::kEveryStoredAs;
using languages::cypher::executor::testing::StoredAs;
using languages::cypher::executor::testing::StoredGraph;
using languages::cypher::executor::testing::stored_as_name;

// Nodes 0, 1, ... of type T with these ids, in list order, on `storage`.
StoredGraph nodes_with_ids(StoredAs storage, const std::vector<Value>& ids) {
  std::vector<FixtureNode> nodes;
  // The titles t0, t1 and so on follow the slot order; the delete statement in a later test picks
  // node 0 by its title.
  for (std::size_t i = 0; i < ids.size(); ++i) nodes.push_back({"T", ids[i], Value::string(fmt::format("t{}", i)), {}});
  return StoredGraph(storage, nodes, {}, [](DirGraph& graph) {
    languages::cypher::executor::testing::index_node_types(graph);
  });
}

TEST(IdIndex, TheFirstLookupsFindWhatTheIndexFinds) {
  struct Case {
    const char* name;
    std::vector<Value> ids;
    Value wanted;
    U node;
  };
  // The exact id is tried first, then its numeric look-alikes, with UniqueId after Int64 and
  // Float64. For ids {UniqueId 7, Float64 7.0} a wanted Int64 7 has no exact match, so the Float64
  // at node 1 wins over the UniqueId at node 0. Among equal ids the later node wins: "a" in {a, b,
  // a} is node 2.
  const Case cases[] = {
      {"a repeated id keeps the later node", {Value::string("a"), Value::string("b"), Value::string("a")},
       Value::string("a"), 2},
      {"a missing id", {Value::string("a"), Value::string("b")}, Value::string("c"), U{}},
      {"Int64 finds UniqueId", {Value::unique_id(5), Value::unique_id(7)}, Value::int64(7), 1},
      {"Float64 finds UniqueId", {Value::unique_id(5), Value::unique_id(7)}, Value::float64(7.0), 1},
      {"a fraction finds no UniqueId", {Value::unique_id(7)}, Value::float64(7.5), U{}},
      {"a repeated UniqueId keeps the later node", {Value::unique_id(3), Value::unique_id(3)}, Value::int64(3), 1},
      {"UniqueId finds Int64", {Value::int64(7), Value::int64(8)}, Value::unique_id(8), 1},
      {"Int64 finds Float64", {Value::float64(7.0), Value::string("x")}, Value::int64(7), 0},
      {"the exact id wins over a look-alike", {Value::int64(7), Value::unique_id(7)}, Value::unique_id(7), 1},
      {"Float64 is tried before UniqueId", {Value::unique_id(7), Value::float64(7.0)}, Value::int64(7), 1},
      {"Int64 is tried before UniqueId", {Value::unique_id(7), Value::int64(7)}, Value::float64(7.0), 1},
      {"text is not a number", {Value::int64(7)}, Value::string("7"), U{}},
      {"a number is not text", {Value::string("7")}, Value::int64(7), U{}},
  };
  const auto one_kind = [](const std::vector<Value>& ids) {
    return std::ranges::all_of(ids, [&](const Value& id) { return id.kind() == ids.front().kind(); });
  };
  for (const StoredAs storage : kEveryStoredAs) {
    for (const Case& c : cases) {
      // A mapped base holds an id column of one kind.
      if (storage == StoredAs::MappedBase && !one_kind(c.ids)) continue;
      SCOPED_TRACE(fmt::format("{}: {}", stored_as_name(storage), c.name));
      // A fresh graph per case starts without an index, which the first lookup below depends on.
      StoredGraph stored = nodes_with_ids(storage, c.ids);
      DirGraph& graph = stored.graph();
      // The same id is asked for three times: by reading the nodes, from an index computed on the
      // side, and through the index stored in the graph. The assertion in between proves that the
      // first answer did not come from an index.
      EXPECT_EQ(lookup_by_id_normalized(graph, "T", c.wanted), c.node);
      ASSERT_FALSE(graph.id_indices.contains_key("T")) << "the lookup read the nodes";
      EXPECT_EQ(compute_id_index(graph, "T").get(c.wanted), c.node);
      build_id_index(graph, "T");
      EXPECT_EQ(lookup_by_id_normalized(graph, "T", c.wanted), c.node);
    }
  }
}

// The node `id` names in T, with the id it reads back checked.
U found_with_id(const DirGraph& graph, const Value& id) {
  const U node = lookup_by_id_normalized(graph, "T", id);
  // An index entry left behind by a write could name a slot that now holds another id, so the id
  // is read back from the node and compared.
  if (node.has_value()) {
    EXPECT_EQ(graph.backend.get_node_id(*node), id);
  }
  return node;
}

TEST(IdIndex, LookupsSeeWritesWithOrWithoutAnIndex) {
  struct Write {
    const char* name;
    const char* statement;
    std::optional<Value> added;  // found after the write
    std::optional<Value> gone;   // found before, not after
  };
  // Merging the stored id 'b' should find the existing node, while the other merge has to add one.
  // The delete removes title t0, which is node 0 with id 'a'.
  const Write writes[] = {
      {"create", "CREATE (:T {id: 'd'})", Value::string("d"), std::nullopt},
      {"merge of a new id", "MERGE (:T {id: 'e'})", Value::string("e"), std::nullopt},
      {"merge of a stored id", "MERGE (:T {id: 'b'})", Value::string("b"), std::nullopt},
      {"delete", "MATCH (n:T) WHERE n.title = 't0' DETACH DELETE n", std::nullopt, Value::string("a")},
  };
  for (const StoredAs storage : kEveryStoredAs) {
    for (const bool indexed : {false, true}) {
      for (const Write& write : writes) {
        SCOPED_TRACE(
            fmt::format("{}, {}: {}", stored_as_name(storage), indexed ? "indexed" : "not indexed", write.name));
        StoredGraph stored = nodes_with_ids(storage, {Value::string("a"), Value::string("b"), Value::string("c")});
        DirGraph& graph = stored.graph();
        if (indexed) build_id_index(graph, "T");
        auto written = session::execute_mut(graph, write.statement, session::ExecuteOptions{});
        ASSERT_TRUE(written) << written.error().message();
        // The write must leave the choice of path alone: it neither builds an index that was not
        // there nor drops one that was.
        EXPECT_EQ(graph.id_indices.contains_key("T"), indexed);
        if (write.added) {
          EXPECT_TRUE(found_with_id(graph, *write.added).has_value());
        }
        if (write.gone) {
          EXPECT_EQ(found_with_id(graph, *write.gone), U{});
        }
        // Node 'c' stays in slot 2 even when node 0 has been deleted, so a delete must not
        // renumber the nodes after it.
        EXPECT_EQ(found_with_id(graph, Value::string("c")), U{2});
        EXPECT_EQ(graph.id_indices.contains_key("T"), indexed) << "the lookups took the same road";
      }
    }
  }
}

TEST(IdIndex, ThreadsCrossingTheIndexBuildAllFindTheirNodes) {
  constexpr std::uint32_t kNodes = 2000;
  constexpr std::uint32_t kThreads = 8;
  for (const StoredAs storage : {StoredAs::Columnar, StoredAs::Disk}) {
    SCOPED_TRACE(stored_as_name(storage));
    std::vector<Value> ids;
    for (std::uint32_t i = 0; i < kNodes; ++i) ids.push_back(Value::string(fmt::format("n{}", i)));
    StoredGraph stored = nodes_with_ids(storage, ids);
    const DirGraph& graph = stored.graph();
    // Each thread counts in its own element, so the counters need no lock; they are read after the
    // joins.
    std::vector<std::uint32_t> misses(kThreads, 0);
    std::vector<std::thread> threads;
    for (std::uint32_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Thread t asks for ids t, t + 97, t + 194 and so on below 2000, which is 21 lookups per
        // thread and 168 in total. The index is therefore built while other threads are still
        // looking up ids in the same graph.
        for (std::uint32_t i = t; i < kNodes; i += 97) {
          if (lookup_by_id_normalized(graph, "T", ids[i]) != U{i}) ++misses[t];
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(misses, std::vector<std::uint32_t>(kThreads, 0));
    EXPECT_TRUE(graph.id_indices.contains_key("T"));
  }
}

// Run alone in a child process (see below): seven reports of repeated ids.
TEST(IdIndex, DuplicateWarningsChild) {
  // The variable is set by the parent test in its forked child; in a normal run this test skips
  // itself, so it does not use up the process's warnings.
  if (std::getenv("OMBREL_DUPLICATE_WARNINGS_CHILD") == nullptr) GTEST_SKIP() << "run by the parent test";
  DirGraph graph;
  // Three nodes share id 7, which makes two duplicates and leaves the last one, node 2, in the
  // index.
  for (int i = 0; i < 3; ++i) add_node(graph, "Track", Value::int64(7));
  const schema::TypeIdIndex index = compute_id_index(graph, "Track");
  if (index.size() != 1 || index.get(Value::int64(7)) != U{2}) std::_Exit(3);
  // With the report above these make seven: the first five are printed, the sixth prints the
  // suppression notice and the seventh prints nothing.
  for (int i = 0; i < 6; ++i) warn_on_duplicate_ids(1, "Artist");
}

TEST(IdIndex, DuplicateIdsWarnFiveTimesThenOnceMoreThenNever) {
  storage::testing::TempDir dir;
  const auto err_path = dir / "stderr.txt";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The redirected streams survive execl, so what the new process image writes to stderr ends up
    // in the file.
    std::FILE* err = std::freopen(err_path.c_str(), "w", stderr);
    if (err == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(2);
    setenv("OMBREL_DUPLICATE_WARNINGS_CHILD", "1", 1);
    execl("/proc/self/exe", "ombrel_tests", "--gtest_filter=IdIndex.DuplicateWarningsChild", nullptr);
    // Reached only when execl fails. _Exit ends the forked copy without running the test program's
    // exit handlers a second time.
    std::_Exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit code 2 means the child could not be set up, 3 that its index was wrong; checking for 0
  // first keeps such failures apart from a mismatch in the text.
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::stringstream text;
  text << std::ifstream(err_path).rdbuf();
  const auto warning = [](const std::string& count, const std::string& type) {
    return "warning: " + count + " duplicate id(s) on type '" + type +
           "' \u2014 `MATCH (n {id: \u2026})` returns only one node per id. ids must be unique; use MERGE or "
           "dedupe the input.\n";
  };
  std::string expected = warning("2", "Track");
  for (int i = 0; i < 4; ++i) expected += warning("1", "Artist");
  expected += "warning: further duplicate-id warnings suppressed.\n";
  EXPECT_EQ(text.str(), expected);
}

}  // namespace
}  // namespace ombrel::graph::dir_graph
