#pragma once
// Small graphs for the served-graph tests, made with the engine's own writer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/graph_writer_lease.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"
#include "ombrel_mcp/tools/open.hpp"

namespace ombrel_mcp::tools::testing {

// A memory graph made by one writing statement.
inline std::shared_ptr<ombrel::graph::dir_graph::DirGraph> graph_from(std::string_view cypher) {
  auto graph = std::make_shared<ombrel::graph::dir_graph::DirGraph>();
  const auto written = ombrel::graph::session::execute_mut(*graph, cypher, {});
  EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message());
  return graph;
}

// Three Track nodes with a `title`, joined in a chain by two edges.
inline constexpr std::string_view kTrackChain =
    "CREATE (a:Track {title: 'A'})-[:NEXT]->(b:Track {title: 'B'})-[:NEXT]->(c:Track {title: 'C'})";

// Saves the graph `cypher` makes as a portable file at `path`, as a writer that takes no lease
// would (saved elsewhere, then renamed over the path), so that a lease the test holds on the
// path does not stop it.
inline void write_graph_file(const std::filesystem::path& path, std::string_view cypher = kTrackChain) {
  auto graph = graph_from(cypher);
  const ombrel::graph::storage::testing::TempDir elsewhere;
  const std::filesystem::path written = elsewhere / path.filename().string();
  const auto saved = ombrel::graph::io::save_graph_with(graph, written);
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  std::filesystem::rename(written, path);
}

// A graph file with the track chain in a temporary directory, opened into a fresh read-only
// state (no write ownership).
struct ServedChain {
  ombrel::graph::storage::testing::TempDir dir;
  std::filesystem::path file = dir / "tracks.omb";
  GraphState state = GraphState::create(std::nullopt);
  ServedChain() {
    state.set_read_only(true);
    write_graph_file(file);
    EXPECT_TRUE(open_or_create(state, file, std::nullopt).has_value());
  }
};

// True when a forked child process can take the writer lease of `path` at once.
inline bool child_takes_lease(const std::filesystem::path& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(ombrel::graph::io::GraphWriterLease::acquire_labeled(path, std::chrono::milliseconds(0), std::nullopt) ? 0
                                                                                                                     : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A forked child holding the writer lease of `path` under `label` until the test ends.
struct LeaseHolderChild {
  pid_t pid = -1;
  int release_fd = -1;

  LeaseHolderChild(const std::filesystem::path& path, const std::string& label) {
    int ready[2], release[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      auto lease = ombrel::graph::io::GraphWriterLease::acquire_labeled(path, std::chrono::milliseconds(0), label);
      const char taken = lease ? '1' : '0';
      (void)!::write(ready[1], &taken, 1);
      char ignored;
      (void)!::read(release[0], &ignored, 1);  // returns once the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char taken = '0';
    EXPECT_EQ(::read(ready[0], &taken, 1), 1);
    EXPECT_EQ(taken, '1');
    ::close(ready[0]);
    release_fd = release[1];
  }
  ~LeaseHolderChild() {
    ::close(release_fd);
    ::waitpid(pid, nullptr, 0);
  }
};

// The inode and modification time of an existing path: a rewrite by rename changes them.
struct PathStamp {
  ino_t inode;
  timespec mtime;
  friend bool operator==(const PathStamp& a, const PathStamp& b) {
    return a.inode == b.inode && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
  }
};
inline PathStamp path_stamp(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_mtim};
}

// The bytes of the file at `path`; empty when it cannot be read.
inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace ombrel_mcp::tools::testing
