/*
 * Builds a file's identity from its stat data, keeping the nanoseconds so that two changes within
 * one second can still be told apart; a failed stat gives no identity.
 */
#include "cadentia/scan/file_identity.hpp"

namespace cadentia::scan {

FileIdentity identity_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), info.st_size,
          info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
}

std::optional<FileIdentity> identity_at(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return identity_of(info);
}

}  // namespace cadentia::scan
