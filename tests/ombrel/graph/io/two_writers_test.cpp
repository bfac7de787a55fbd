// Two processes that load, change and save one portable file: the second save is refused and
// the first one's change is kept.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "common/support/child_process.hpp"
#include "lease_holding_child.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::io::two_writers_test {
namespace {

using dir_graph::DirGraph;
using storage::testing::TempDir;

// The child process reports its outcome through its exit status, because a failed expectation
// inside it is not recorded in the parent's test result.
constexpr int kSaved = 0;
constexpr int kFailed = 3;

// A failed load records a non-fatal failure and yields null, so each caller checks the pointer
// before using the graph.
std::shared_ptr<DirGraph> loaded(const std::filesystem::path& path) {
  auto graph = load_file_with(path, LoadOptions{});
  EXPECT_TRUE(graph.has_value()) << (graph ? "" : graph.error().message());
  return graph.value_or(nullptr);
}

bool add_track(DirGraph& graph, const char* name) {
  return session::execute_mut(graph, fmt::format("CREATE (:Track {{name: '{}'}})", name), session::ExecuteOptions{})
      .has_value();
}

// Loads the file afresh, so the result shows what is on disk and not what a graph in memory holds.
// Each name is followed by a space, so tracks "first" and "mine" give "first mine " with a
// trailing space; a failed load gives an empty string.
std::string names(const std::filesystem::path& path) {
  const auto graph = loaded(path);
  if (graph == nullptr) return "";
  const auto read = session::execute_read(*graph, "MATCH (t:Track) RETURN t.name ORDER BY t.name", {});
  std::string text;
  for (const auto& row : read->result.rows) text += std::string(row.at(0).as_string()) + " ";
  return text;
}

std::filesystem::path saved_graph(const TempDir& dir) {
  auto graph = std::make_shared<DirGraph>();
  EXPECT_TRUE(add_track(*graph, "first"));
  const std::filesystem::path path = dir / "music.omb";
  EXPECT_TRUE(save_graph_with(graph, path));
  return path;
}

TEST(TwoWriters, TheSaveOfAFileAnotherProcessSavedSinceTheLoadIsRefusedAndItsChangeKept) {
  TempDir dir;
  const std::filesystem::path path = saved_graph(dir);
  // This load has to come before the child's save: the refusal below depends on the file changing
  // between the load and the save of the same graph.
  auto mine = loaded(path);
  ASSERT_NE(mine, nullptr);
  const int other = common::testing::exit_status_in_child([&] {
    auto theirs = loaded(path);
    if (theirs == nullptr || !add_track(*theirs, "theirs")) return kFailed;
    return save_graph_with(theirs, path) ? kSaved : kFailed;
  });
  ASSERT_EQ(other, kSaved);
  ASSERT_TRUE(add_track(*mine, "mine"));
  const auto refused = save_graph_with(mine, path);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, SaveError::Kind::Refused);
  EXPECT_EQ(refused.error().message, fmt::format(kChangedSinceLoad, path.string()));
  // "mine" is absent because the refused save left the file as the child wrote it.
  EXPECT_EQ(names(path), "first theirs ");
}

TEST(TwoWriters, ASaveWhileAnotherProcessWritesThePathIsRefusedNamingIt) {
  TempDir dir;
  const std::filesystem::path path = saved_graph(dir);
  auto mine = loaded(path);
  ASSERT_NE(mine, nullptr);
  ASSERT_TRUE(add_track(*mine, "mine"));
  testing::LeaseHoldingChild writer(path, std::string("cadentia build"));
  const auto refused = save_graph_with(mine, path);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, SaveError::Kind::Refused);
  // The check stops after "since " because the text that follows varies from run to run. For pid
  // 4711 it looks for "cadentia build" in quotes, then (pid 4711, since.
  EXPECT_NE(refused.error().message.find(fmt::format("\"cadentia build\" (pid {}, since ", writer.pid())),
            std::string::npos)
      << refused.error().message;
  writer.release();
  EXPECT_EQ(names(path), "first ");
  // The same graph is saved without a new load. That works because the file still has the content
  // it was loaded from.
  EXPECT_TRUE(save_graph_with(mine, path)) << "once the other writer is gone the save goes through";
  EXPECT_EQ(names(path), "first mine ");
}

TEST(TwoWriters, ASavedGraphMaySaveOverItsOwnFileAgain) {
  TempDir dir;
  const std::filesystem::path path = saved_graph(dir);
  auto mine = loaded(path);
  ASSERT_NE(mine, nullptr);
  ASSERT_TRUE(add_track(*mine, "one"));
  ASSERT_TRUE(save_graph_with(mine, path));
  ASSERT_TRUE(add_track(*mine, "two"));
  // No reload happens between the two saves, so the graph's own first save must not count as a
  // change made since the load.
  ASSERT_TRUE(save_graph_with(mine, path));
  EXPECT_EQ(names(path), "first one two ");
}

}  // namespace
}  // namespace ombrel::graph::io::two_writers_test
