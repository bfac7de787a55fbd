#pragma once
// A forked child process that holds the writer lease of a graph path until told to let go.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "ombrel/graph/io/graph_writer_lease.hpp"

namespace ombrel::graph::io::testing {

class LeaseHoldingChild {
 public:
  // Returns once the child holds the lease of `graph`, recorded under `label`.
  LeaseHoldingChild(const std::filesystem::path& graph, std::optional<std::string> label) {
    int ready[2], go[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(go), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      char byte = 0;
      {
        auto lease = GraphWriterLease::acquire_labeled(graph, std::chrono::milliseconds(0), std::move(label));
        byte = lease ? 'y' : 'n';
        [[maybe_unused]] auto w = ::write(ready[1], &byte, 1);
        [[maybe_unused]] auto r = ::read(go[0], &byte, 1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    ::close(ready[0]);
    go_ = go[1];
  }
  // Lets the child drop its lease and waits until it has exited.
  void release() {
    if (go_ < 0) return;
    const char byte = 'x';
    EXPECT_EQ(::write(go_, &byte, 1), 1);
    ::close(go_);
    go_ = -1;
    ::waitpid(pid_, nullptr, 0);
  }
  ~LeaseHoldingChild() { release(); }
  LeaseHoldingChild(const LeaseHoldingChild&) = delete;
  LeaseHoldingChild& operator=(const LeaseHoldingChild&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
};

}  // namespace ombrel::graph::io::testing
