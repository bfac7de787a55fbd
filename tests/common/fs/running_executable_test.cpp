/*
 * Checks that the reported path of the running program is absolute, names a regular file and
 * equals what /proc/self/exe resolves to on Linux.
 */
#include "common/fs/running_executable.hpp"

#include <gtest/gtest.h>

namespace common::fs {
namespace {

TEST(RunningExecutable, NamesThisTestProgram) {
  const auto executable = running_executable();
  ASSERT_TRUE(executable) << executable.error().message();
  EXPECT_TRUE(executable->is_absolute());
  EXPECT_EQ(executable->filename(), "common_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(*executable));
  EXPECT_EQ(*executable, std::filesystem::canonical("/proc/self/exe"));
}

}  // namespace
}  // namespace common::fs
