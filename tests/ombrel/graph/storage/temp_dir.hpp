/*
 * Ties a directory on disk to the life of an object, so a test must keep that object while it uses
 * the paths.
 */
#pragma once
#include <gtest/gtest.h>

#include <filesystem>

#include "ombrel/graph/io/spill_dir.hpp"

namespace ombrel::graph::storage::testing {

// A private directory for one test, removed with everything in it afterwards.
class TempDir {
 public:
  TempDir() {
    auto made = io::create_spill_dir("ombrel_test_");
    EXPECT_TRUE(made.has_value());
    path_ = made.value_or(std::filesystem::path());
  }
  ~TempDir() {
    // The overload with an error code does not throw, which matters in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would delete the directory while the other object still used it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace ombrel::graph::storage::testing
