#pragma once
// Runs one test of this binary in a child process, so that a test may change the process's
// environment, current directory or process-wide logger without touching the others.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vireo::test_support {

inline constexpr const char* kChildVariable = "VIREO_TEST_CHILD";

// A variable to set (or, without a value, to unset) in the child before it starts.
using ChildVariable = std::pair<std::string, std::optional<std::string>>;

struct ChildResult {
  bool passed = false;  // exited with status 0
  std::string out;      // its standard output
  std::string err;      // its standard error
};

// Whether this process is the child started to run the test `name`.
inline bool is_child(std::string_view name) {
  const char* given = std::getenv(kChildVariable);
  return given != nullptr && std::string_view(given) == name;
}

inline std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Re-executes this binary with only `test` (a "Suite.Name") selected, marked as the child `name`.
inline ChildResult run_child(const std::string& test, const std::string& name,
                             const std::vector<ChildVariable>& variables = {}) {
  const auto base = std::filesystem::temp_directory_path() /
                    ("vireo_child_" + std::to_string(::getpid()) + "_" + name);
  const auto out_path = base.string() + ".out";
  const auto err_path = base.string() + ".err";
  const pid_t child = ::fork();
  if (child == 0) {
    if (std::freopen(out_path.c_str(), "w", stdout) == nullptr) std::_Exit(2);
    if (std::freopen(err_path.c_str(), "w", stderr) == nullptr) std::_Exit(2);
    ::setenv(kChildVariable, name.c_str(), 1);
    for (const auto& [variable, value] : variables) {
      if (value) ::setenv(variable.c_str(), value->c_str(), 1);
      else ::unsetenv(variable.c_str());
    }
    const std::string filter = "--gtest_filter=" + test;
    ::execl("/proc/self/exe", "vireo_tests", filter.c_str(), "--gtest_brief=1", nullptr);
    std::_Exit(2);
  }
  int status = 0;
  const bool waited = ::waitpid(child, &status, 0) == child;
  ChildResult result{waited && WIFEXITED(status) && WEXITSTATUS(status) == 0, read_whole(out_path),
                     read_whole(err_path)};
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return result;
}

}  // namespace vireo::test_support
