#pragma once
#include <filesystem>
#include <set>
#include <string>

namespace cadentia::playlist::testing {

// The names of the entries of `dir`, sorted.
inline std::set<std::string> entry_names(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace cadentia::playlist::testing
