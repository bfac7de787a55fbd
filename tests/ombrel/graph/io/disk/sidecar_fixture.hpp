#pragma once
#include <gtest/gtest.h>

#include <filesystem>

#include "ombrel/graph/io/disk/sidecar_file.hpp"

namespace ombrel::graph::io::disk::testing {

// The decompressed payload of the sidecar at `path`; empty, with a test failure, when it
// cannot be read.
inline Buffer decompressed(const std::filesystem::path& path) {
  auto bytes = read_decompressed(path);
  EXPECT_TRUE(bytes) << bytes.error().message();
  return bytes.value_or(Buffer{});
}

}  // namespace ombrel::graph::io::disk::testing
