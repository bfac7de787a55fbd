#pragma once
#include <filesystem>

namespace vireo::server::workspace {

// Whether `child` lies inside `root` (or is `root`), compared component by component: /s holds
// /s and /s/a but not /sb. Both paths are taken as given; callers pass canonical paths.
bool is_within(const std::filesystem::path& child, const std::filesystem::path& root);

}  // namespace vireo::server::workspace
