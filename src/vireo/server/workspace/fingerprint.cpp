#include "vireo/server/workspace/fingerprint.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdint>
#include <system_error>
#include <vector>

#include "common/hash/siphash13.hpp"
#include "common/text/utf8.hpp"
#include "vireo/server/source/walk.hpp"

namespace vireo::server::workspace {
namespace {

// Feeds one regular file: its path text, a 0xFF separator, then the modification second and
// size of the entry itself (a link's own, not its target's).
void feed_file(common::hash::SipHasher13& hasher, const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return;
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) return;
  hasher.write_bytes(common::text::lossy_utf8(path.string()));
  hasher.write_u8(0xFF);
  hasher.write_u64(own.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(own.st_mtim.tv_sec) : 0);
  hasher.write_u64(static_cast<std::uint64_t>(own.st_size));
}

}  // namespace

std::string fingerprint(const std::filesystem::path& root) {
  common::hash::SipHasher13 hasher(0, 0);
  const source::walk::Walker walker(std::vector<std::string>{root.string()}, {});
  walker.run([&](const std::filesystem::path& path, std::filesystem::file_type, const source::walk::Place&) {
    feed_file(hasher, path);
    return true;
  });
  return fmt::format("local-{:016x}", hasher.finish());
}

}  // namespace vireo::server::workspace
