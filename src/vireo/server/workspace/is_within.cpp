#include "vireo/server/workspace/is_within.hpp"

namespace vireo::server::workspace {

bool is_within(const std::filesystem::path& child, const std::filesystem::path& root) {
  // A trailing separator adds an empty last component; it names the same directory.
  const std::filesystem::path base = root.has_filename() ? root : root.parent_path();
  auto child_it = child.begin();
  for (const auto& component : base) {
    if (child_it == child.end() || *child_it != component) return false;
    ++child_it;
  }
  return true;
}

}  // namespace vireo::server::workspace
