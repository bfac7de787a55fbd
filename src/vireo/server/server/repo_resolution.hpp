#pragma once
// Which "owner/name" repository a GitHub tool's call is about.
#include <expected>
#include <optional>
#include <string>

#include "vireo/server/server/server_options.hpp"

namespace vireo::server::server {

// The call's `explicit_repo` when given, else the name `provider` (possibly empty) gives, each
// checked by `validate_repo` and failing with its text; without either, the origin remote of the
// current directory on the code host. Every miss of that last step fails with "No active
// repository. Pass `repo_name='org/repo'`, ..." naming the host. Runs `git` only in that step.
[[nodiscard]] std::expected<std::string, std::string> resolve_repo_from(
    const DefaultRepoProvider& provider, const std::optional<std::string>& explicit_repo);

}  // namespace vireo::server::server
