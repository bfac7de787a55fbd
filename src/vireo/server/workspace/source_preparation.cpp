#include "vireo/server/workspace/source_preparation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "common/text/utf8.hpp"
#include "vireo/git/run.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/workspace/detail/workspace_inner.hpp"

namespace vireo::server::workspace {
namespace {

// Clone, fetch and reset report progress and errors on standard error and print little else;
// the cap only bounds memory against a runaway git.
constexpr std::size_t kGitOutputLimit = std::size_t{1} << 20;

std::string trimmed(const std::string& bytes) {
  return std::string(common::text::trim_unicode(common::text::lossy_utf8(bytes)));
}

// Runs git in `dir`; an error in `not_started` (with the system's cause) when it cannot start.
std::expected<git::CapturedOutput, ActivationError> run_git(std::vector<std::string> args,
                                                            const std::filesystem::path& dir,
                                                            std::string_view not_started) {
  auto output = git::run_captured(args, dir, kGitOutputLimit);
  if (!output) return std::unexpected(ActivationError(std::string(not_started), output.error()));
  return std::move(*output);
}

// Runs git as run_git does; an exit other than 0 is the error "{failed}: {git's standard error}".
std::expected<void, ActivationError> run_git_checked(std::vector<std::string> args, const std::filesystem::path& dir,
                                                     std::string_view not_started, std::string_view failed) {
  auto output = run_git(std::move(args), dir, not_started);
  if (!output) return std::unexpected(std::move(output.error()));
  if (output->exit_status != 0) {
    return std::unexpected(ActivationError(fmt::format("{}: {}", failed, trimmed(output->standard_error))));
  }
  return {};
}

// A full object id in lower-case hex: 40 digits of SHA-1, or 64 of SHA-256 in a repository of that format.
bool is_object_id(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The commit HEAD names in `dir`; an unborn or unreadable HEAD fails, since there would be no
// commit to build or to record.
std::expected<std::string, ActivationError> head_sha(const std::filesystem::path& dir) {
  auto head = git_rev_parse(dir, "HEAD");
  if (!head) return std::unexpected(std::move(head.error()));
  if (!*head || !is_object_id(**head)) {
    return std::unexpected(
        ActivationError(fmt::format("git rev-parse failed: cannot resolve HEAD in {}", dir.string())));
  }
  return std::move(**head);
}

std::expected<PreparedSource, ActivationError> clone(const std::filesystem::path& dir, const std::string& url) {
  std::error_code ignored;  // a parent that cannot be made shows up in the clone's own error
  std::filesystem::create_directories(dir.parent_path(), ignored);
  auto cloned = run_git_checked({"clone", "--filter=tree:0", "--tags", "--", url, dir.string()}, ".",
                                "failed to spawn `git clone`", "git clone failed");
  if (!cloned) return std::unexpected(std::move(cloned.error()));
  auto sha = head_sha(dir);
  if (!sha) return std::unexpected(std::move(sha.error()));
  return PreparedSource{std::move(*sha), "cloned"};
}

std::expected<PreparedSource, ActivationError> update(const std::filesystem::path& dir) {
  auto fetched = run_git({"fetch", "origin", "--tags"}, dir, "git fetch failed");
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  if (fetched->exit_status != 0) {
    log::warn(detail::kLogTarget,
              fmt::format("git fetch failed in {}: {}", dir.string(), trimmed(fetched->standard_error)));
  }
  auto before = head_sha(dir);
  if (!before) return std::unexpected(std::move(before.error()));
  auto fetch_head = git_rev_parse(dir, "FETCH_HEAD");
  if (!fetch_head) return std::unexpected(std::move(fetch_head.error()));
  // No FETCH_HEAD (no fetch ever succeeded) leaves the clone as it is.
  if (!*fetch_head || **fetch_head == *before) return PreparedSource{std::move(*before), "current"};
  // A reset that cannot run (a locked index) must not be reported as an update.
  auto reset = run_git_checked({"reset", "--hard", "FETCH_HEAD"}, dir, "git reset failed", "git reset failed");
  if (!reset) return std::unexpected(std::move(reset.error()));
  auto after = head_sha(dir);
  if (!after) return std::unexpected(std::move(after.error()));
  return PreparedSource{std::move(*after), "updated"};
}

}  // namespace

std::expected<std::optional<std::string>, ActivationError> git_rev_parse(const std::filesystem::path& dir,
                                                                        const std::string& rev) {
  auto output = run_git({"rev-parse", "--verify", "--end-of-options", rev}, dir, "git rev-parse failed");
  if (!output) return std::unexpected(std::move(output.error()));
  if (output->exit_status != 0) return std::nullopt;
  return trimmed(output->standard_output);
}

std::expected<PreparedSource, ActivationError> prepare_clone(const std::filesystem::path& dir,
                                                            const std::string& url) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(dir, error))) return clone(dir, url);
  return update(dir);
}

}  // namespace vireo::server::workspace
