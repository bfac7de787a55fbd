#include "common/fs/running_executable.hpp"

namespace common::fs {

std::expected<std::filesystem::path, std::error_code> running_executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error);
  return path;
}

}  // namespace common::fs
