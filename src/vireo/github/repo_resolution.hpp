#pragma once
// Which "owner/name" repository a GitHub tool's call is about.
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace vireo::github {

// The default "owner/name" repository, as of the call. Callable from any thread.
using DefaultRepoProvider = std::function<std::optional<std::string>()>;

// The call's `explicit_repo` when given, else the name `provider` (possibly empty) gives, each
// checked by `validate_repo` and failing with its text; without either, the origin remote of the
// current directory on the code host. Every miss of that last step fails with "No active
// repository. Pass `repo_name='org/repo'`, ..." naming the host. Runs `git` only in that step.
[[nodiscard]] std::expected<std::string, std::string> resolve_repo_from(
    const DefaultRepoProvider& provider, const std::optional<std::string>& explicit_repo);

}  // namespace vireo::github
