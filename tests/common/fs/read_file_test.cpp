/*
 * Opens a file through a symbolic link, moves the directory above it, and checks that the open
 * handle then reports the file's present path, not the one it was opened by.
 */
#include "common/fs/read_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using common::fs::Links;
using common::fs::RegularFile;

TEST(RegularFile, OpenedPathFollowsTheFileNotTheName) {
  // canonical() resolves links in the temp directory's own path, which would otherwise make the
  // expected paths differ from resolved ones. The process id keeps concurrent runs apart.
  const fs::path dir = fs::canonical(fs::temp_directory_path()) / ("read_file_test_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "before");
  std::ofstream(dir / "before" / "f.txt") << "x";
  fs::create_symlink(dir / "before" / "f.txt", dir / "link.txt");

  auto file = RegularFile::open(dir / "link.txt", Links::kFollow);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  auto opened = file->opened_path();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, dir / "before" / "f.txt");

  fs::rename(dir / "before", dir / "after");
  fs::create_directory_symlink(dir / "after", dir / "before");  // the old name now leads elsewhere by a link
  opened = file->opened_path();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, dir / "after" / "f.txt");
  fs::remove_all(dir);
}

}  // namespace
