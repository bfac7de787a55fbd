#pragma once
#include <optional>
#include <string>

namespace vireo::github {

// The GitHub token: `GITHUB_TOKEN` decides alone when it is set and valid UTF-8 (empty means
// none); otherwise `GH_TOKEN` the same way. Read afresh on each call; never fails, logs nothing.
std::optional<std::string> auth_token();

}  // namespace vireo::github
