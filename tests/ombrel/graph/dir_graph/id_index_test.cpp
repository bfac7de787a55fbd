#include "ombrel/graph/dir_graph/id_index.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "graph_fixture.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using testing::add_node;
using U = std::optional<std::uint32_t>;

TEST(IdIndex, LookupsBuildTheTypeOnFirstUseAndMatchLookAlikes) {
  DirGraph graph;
  for (std::uint32_t i = 1; i <= 3; ++i) add_node(graph, "Track", Value::unique_id(i));
  add_node(graph, "Artist", Value::string("a"));
  EXPECT_FALSE(graph.id_indices.contains_key("Track"));
  EXPECT_EQ(lookup_by_id_normalized(graph, "Track", Value::int64(2)), U{1});
  EXPECT_TRUE(graph.id_indices.contains_key("Track"));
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
  EXPECT_EQ(appended_tail(graph, "Track", 2), (std::optional<std::vector<std::uint32_t>>{{1, 2}}));
  EXPECT_FALSE(appended_tail(graph, "Track", 4).has_value());
  EXPECT_FALSE(appended_tail(graph, "Track", 0).has_value());
  EXPECT_TRUE(fold_appended_ids_into_index(graph, "Track", 0));
  EXPECT_TRUE(fold_appended_ids_into_index(graph, "Track", 2));
  EXPECT_EQ(graph.id_indices.lookup("Track", Value::int64(12)), U{2});

  const std::uint32_t artist = add_node(graph, "Artist", Value::int64(13));
  graph.type_indices.push_to_type("Track", artist);  // a tail node of another type
  EXPECT_FALSE(fold_appended_ids_into_index(graph, "Track", 1));
  EXPECT_EQ(graph.id_indices.lookup("Track", Value::int64(13)), U{});
}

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

// Run alone in a child process (see below): seven reports of repeated ids.
TEST(IdIndex, DuplicateWarningsChild) {
  if (std::getenv("OMBREL_DUPLICATE_WARNINGS_CHILD") == nullptr) GTEST_SKIP() << "run by the parent test";
  DirGraph graph;
  for (int i = 0; i < 3; ++i) add_node(graph, "Track", Value::int64(7));
  const schema::TypeIdIndex index = compute_id_index(graph, "Track");
  if (index.size() != 1 || index.get(Value::int64(7)) != U{2}) std::_Exit(3);
  for (int i = 0; i < 6; ++i) warn_on_duplicate_ids(1, "Artist");
}

TEST(IdIndex, DuplicateIdsWarnFiveTimesThenOnceMoreThenNever) {
  storage::testing::TempDir dir;
  const auto err_path = dir / "stderr.txt";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::FILE* err = std::freopen(err_path.c_str(), "w", stderr);
    if (err == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(2);
    setenv("OMBREL_DUPLICATE_WARNINGS_CHILD", "1", 1);
    execl("/proc/self/exe", "ombrel_tests", "--gtest_filter=IdIndex.DuplicateWarningsChild", nullptr);
    std::_Exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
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
