/*
 * Settles which repository a call is about by trying the explicit argument, then the provider,
 * then the git origin remote. The first source that yields a name decides: a malformed explicit or
 * provided name is an error and does not fall through to the next source.
 */
#include "vireo/github/repo_resolution.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <vector>

#include "common/text/utf8.hpp"
#include "vireo/git/run.hpp"
#include "vireo/github/repo_name.hpp"

namespace vireo::github {
namespace {

std::string no_repository() {
  return fmt::format(
      "No active repository. Pass `repo_name='org/repo'`, configure a default in the server, or run from a directory "
      "whose git remote points at {}.",
      kGithubHost);
}

std::expected<std::string, std::string> validated(std::string name) {
  if (auto valid = validate_repo(name); !valid) return std::unexpected(std::move(valid.error()));
  return name;
}

// The "owner/name" of the current directory's origin remote on the code host, if it has one.
std::optional<std::string> origin_repo() {
  const std::vector<std::string> args{"remote", "get-url", "origin"};
  const auto output = git::run(args, ".");
  if (!output || output->exit_status != 0) return std::nullopt;
  // The address patterns are anchored at both ends, so the newline git prints after the address
  // has to go first.
  const std::string remote(common::text::trim_unicode(common::text::lossy_utf8(output->standard_output)));
  std::string name;
  if (!RE2::FullMatch(remote, GIT_SSH_RE(), &name) && !RE2::FullMatch(remote, GIT_HTTPS_RE(), &name)) {
    return std::nullopt;
  }
  // The patterns accept any characters but "/" in each part, so the name still needs checking; a
  // bad one counts as no repository.
  if (!validate_repo(name)) return std::nullopt;
  return name;
}

}  // namespace

std::expected<std::string, std::string> resolve_repo_from(const DefaultRepoProvider& provider,
                                                          const std::optional<std::string>& explicit_repo) {
  if (explicit_repo) return validated(*explicit_repo);
  if (provider) {
    if (auto name = provider()) return validated(std::move(*name));
  }
  if (auto name = origin_repo()) return std::move(*name);
  return std::unexpected(no_repository());
}

}  // namespace vireo::github
