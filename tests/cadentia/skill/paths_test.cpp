/*
 * Checks how program_path and interpreter_path choose between files that lie side by side in a bin
 * folder. Real files, folders and links are made in a temporary folder, since the choice depends
 * on what exists on disk.
 */
#include "cadentia/skill/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cadentia/support/temp_dir.hpp"

namespace cadentia::skill {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;

struct Case {
  const char* name;
  std::vector<const char*> files;  // made under bin/, a name ending in "/" a folder
  const char* executable;          // under bin/
  const char* program;             // expected, under bin/
};

// An executable whose name starts with "python" gives way to a regular file named cadentia beside
// it; otherwise the path comes back unchanged.
TEST(SkillPaths, ProgramPath) {
  const std::vector<Case> cases{
      {"an interpreter with cadentia beside it", {"python3.12", "cadentia"}, "python3.12", "cadentia"},
      {"an interpreter alone", {"python3.12"}, "python3.12", "python3.12"},
      {"a folder named cadentia is no program", {"python3.12", "cadentia/"}, "python3.12", "python3.12"},
      {"the program itself", {"cadentia", "python3"}, "cadentia", "cadentia"},
      {"a bare python is an interpreter too", {"python", "cadentia"}, "python", "cadentia"},
      {"a name not starting with python", {"mypython3", "cadentia"}, "mypython3", "mypython3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps one row's files from deciding the next.
    const TempDir dir;
    const fs::path bin = dir.path() / "bin";
    // The loop variable turns each const char* into a std::string, which ends_with needs.
    for (const std::string file : c.files) {
      if (file.ends_with("/")) {
        fs::create_directories(bin / file);
      } else {
        write_file(bin / file, "");
      }
    }
    EXPECT_EQ(program_path(bin / c.executable), bin / c.program);
  }
}

TEST(SkillPaths, InterpreterPath) {
  const TempDir dir;
  const fs::path bin = dir.path() / "bin";
  write_file(bin / "python3.12", "");
  // Only the exact name "python" counts as a neighbour, so python3.12 alone leaves the fallback
  // command "python3".
  EXPECT_EQ(interpreter_path(bin / "python3.12"), "python3");
  fs::create_directories(bin / "python");
  EXPECT_EQ(interpreter_path(bin / "python3.12"), "python3") << "a folder is no interpreter";
  fs::remove(bin / "python");
  // The folder has to go first, as the link takes its name.
  fs::create_symlink(bin / "python3.12", bin / "python");
  EXPECT_EQ(interpreter_path(bin / "cadentia"), (bin / "python").string()) << "links are followed";
  EXPECT_EQ(interpreter_path("cadentia"), "python3");
}

}  // namespace
}  // namespace cadentia::skill
