#pragma once
// Brings a github workspace's clone of one repository up to date before it is activated.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "vireo/server/workspace/activation.hpp"

namespace vireo::server::workspace {

// A prepared source tree: the commit (or fingerprint) it stands at and what preparing it did,
// "cloned", "updated" or "current".
struct PreparedSource {
  std::string sha;
  std::string status;
};

// What `rev` names in the git work tree `dir`, trimmed; absent when git cannot resolve it. Fails
// with "git rev-parse failed" when git cannot start.
[[nodiscard]] std::expected<std::optional<std::string>, ActivationError> git_rev_parse(const std::filesystem::path& dir,
                                                                                      const std::string& rev);

// Clones `url` into `dir` (treeless, with every tag) when nothing is there, else fetches and
// hard-resets to what the fetch brought. A fetch that fails (offline) is logged and leaves the
// clone as it was.
[[nodiscard]] std::expected<PreparedSource, ActivationError> prepare_clone(const std::filesystem::path& dir,
                                                                          const std::string& url);

}  // namespace vireo::server::workspace
