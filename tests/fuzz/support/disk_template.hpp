#pragma once
// The sample graph saved as a disk graph directory, and the files it holds.
#include <cstdint>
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
  // Writes a fresh copy of the directory at `target`, which must not exist, from the bytes read
  // at construction. Unlike std::filesystem::copy, whose copy_file_range gives up on EINTR, it
  // survives the timer signals a fuzzer delivers.
  void restore(const std::filesystem::path& target) const;

 private:
  std::filesystem::path dir_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::vector<std::uint8_t>> contents_;
};

}  // namespace fuzz
