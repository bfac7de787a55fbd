#pragma once
// Repository names "owner/name" and the code host's remote addresses that carry them.
#include <expected>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace vireo::github {

// The code host of cloned repositories and of the remotes that name a repository.
inline constexpr std::string_view kGithubHost = "github.com";

// Succeeds when `text` splits at "/" into exactly two non-empty parts, neither "." nor "..",
// of ASCII letters, digits, "-", "_" and "." only (so a name cannot reshape a request path);
// otherwise fails with "Invalid repo name. Use 'org/repo' format, e.g. 'numpy/numpy'.".
[[nodiscard]] std::expected<void, std::string> validate_repo(std::string_view text);

// The valid name `repo` as two percent-encoded path segments "owner/name".
std::string repo_path(std::string_view repo);

// A whole SSH remote of the code host ("git@" host ":" owner/name, ".git" optional); group 1 is
// "owner/name". Compiled on first use, then shared read-only.
const re2::RE2& GIT_SSH_RE();
// The same for "http://" or "https://" host "/" owner/name, ".git" optional.
const re2::RE2& GIT_HTTPS_RE();

}  // namespace vireo::github
