#pragma once
// The sample graph saved as a disk graph directory, and the files it holds.
#include <filesystem>
#include <vector>

namespace fuzz {

class DiskTemplate {
 public:
  // Saves the sample graph in disk mode at `dir`.
  explicit DiskTemplate(const std::filesystem::path& dir);
  const std::filesystem::path& dir() const { return dir_; }
  // Every regular file below the directory, relative to it, in name order.
  const std::vector<std::filesystem::path>& files() const { return files_; }

 private:
  std::filesystem::path dir_;
  std::vector<std::filesystem::path> files_;
};

}  // namespace fuzz
