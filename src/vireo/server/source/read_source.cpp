/*
 * Produces the answer for one file, either from disk or from a git revision, and passes the text
 * on to apply_read_options(). The disk path resolves the name to an entry beneath a held root,
 * opens it from that root's folder and reads it in chunks; the git path checks name and revision
 * before it runs git on the first root that is a work tree. Both are bounded by kMaxReadBytes.
 * Failures on the disk path travel as std::expected and become "Error" text only for the agent.
 */
#include "vireo/server/source/read_source.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <span>
#include <system_error>

#include "common/fs/read_file.hpp"
#include "common/text/debug_text.hpp"
#include "common/text/utf8.hpp"
#include "vireo/git/check_rev.hpp"
#include "vireo/git/run.hpp"
#include "vireo/server/source/confined_root.hpp"
#include "vireo/server/source/roots.hpp"

namespace vireo::server::source {
namespace {

namespace fs = std::filesystem;

const std::string kTooLarge = fmt::format("file is larger than {} bytes", kMaxReadBytes);

// Covers both a missing file and one outside the roots, so the answer does not tell which it was.
std::string not_found(std::string_view file_path) {
  return fmt::format("Error: file not found or access denied: {}", file_path);
}

std::string read_working_tree(const std::string& file_path, const std::vector<std::string>& roots,
                              const ReadOpts& options) {
  const auto text = read_under_roots(file_path, roots);
  // Comes before the general failure, since `reason` is filled only when `found` is set.
  if (!text && !text.error().found) return not_found(file_path);
  if (!text) return "Error reading file: " + text.error().reason;
  // Bytes on disk that are not UTF-8 are refused, while the git path replaces them and carries on.
  if (!common::text::is_valid_utf8(*text)) return "Error reading file: stream did not contain valid UTF-8";
  return apply_read_options(file_path, *text, options);
}

std::expected<std::string, std::string> read_bounded(const common::fs::RegularFile& file) {
  const auto info = file.info();
  if (!info) return std::unexpected(info.error().message());
  // Tested before reserve(), so an oversized file costs no memory.
  if (static_cast<std::uint64_t>(info->st_size) > kMaxReadBytes) return std::unexpected(kTooLarge);
  std::string text;
  text.reserve(static_cast<std::size_t>(info->st_size));
  std::array<std::uint8_t, 65536> chunk{};
  for (;;) {
    // The bytes gathered so far are the next offset. A file of 100000 bytes gives 65536, then
    // 34464, and the short read ends the loop; one of exactly 65536 bytes takes a second read of
    // 0.
    const auto got = file.read_at(text.size(), chunk);
    if (!got) return std::unexpected(got.error().message());
    text.append(reinterpret_cast<const char*>(chunk.data()), *got);
    if (text.size() > kMaxReadBytes) return std::unexpected(kTooLarge);
    if (*got < chunk.size()) return text;
  }
}

// A path git may read at a revision: relative, and made only of normal components and ".".
bool plain_relative(const std::string& file_path) {
  const fs::path path(file_path);
  if (file_path.starts_with('/') || path.has_root_path()) return false;
  // Compared by whole component: "a..b" passes, but "a/../b" is refused although it would stay
  // inside.
  for (const auto& component : path) {
    if (component == "..") return false;
  }
  return true;
}

// The first root, as given, that git reports as inside a work tree.
std::optional<std::string> first_git_root(const std::vector<std::string>& roots) {
  for (const auto& root : roots) {
    const std::array<std::string, 4> args{"-C", root, "rev-parse", "--is-inside-work-tree"};
    // git also exits with 0 when it prints "false", as it does in a bare repository, so the
    // printed word is tested along with the status.
    const auto ran = git::run_captured(args, ".", 4096);
    if (ran && ran->exit_status == 0 &&
        common::text::trim_unicode(common::text::lossy_utf8(ran->standard_output)) == "true") {
      return root;
    }
  }
  return std::nullopt;
}

std::string read_at_rev(const std::string& file_path, const std::vector<std::string>& roots, const ReadOpts& options) {
  const std::string& rev = *options.rev;
  if (!plain_relative(file_path)) return not_found(file_path);
  if (!git::check_rev(rev)) {
    return fmt::format("Error: revision {} refused: a revision is not empty, does not begin with \"-\" and holds no "
                       "control characters",
                       common::text::debug_quoted(rev));
  }
  const auto root = first_git_root(roots);
  if (!root) {
    return "Error: rev-aware read requires a git repository as the active source root, but the current root is not "
           "a git work tree.";
  }
  // "./" makes git resolve the path under the root's own place in the repository, not from its
  // top, so a root below the top reads nothing outside itself.
  const std::string below_root = file_path.starts_with("./") ? file_path : "./" + file_path;
  // Revision and path form one argument, such as "HEAD:./a.cc", and --end-of-options keeps git
  // from taking it for an option.
  const std::array<std::string, 5> args{"-C", *root, "show", "--end-of-options", rev + ":" + below_root};
  const auto shown = git::run_captured(args, ".", kMaxReadBytes);
  if (!shown) return "Error: failed to run git: " + shown.error();
  // Checked ahead of the exit status so that cut output is not shown as the whole file.
  if (shown->output_cut) return "Error reading file: " + kTooLarge;
  if (shown->exit_status == 0) {
    return apply_read_options(fmt::format("{}@{}", file_path, rev), common::text::lossy_utf8(shown->standard_output),
                              options);
  }
  const std::string message = common::text::lossy_utf8(shown->standard_error);
  std::string_view reason = common::text::trim_unicode(message);
  if (reason.starts_with("fatal: ")) reason.remove_prefix(7);
  return fmt::format("Error reading {}@{}: {}", file_path, rev, reason);
}

}  // namespace

std::expected<std::string, ReadFailure> read_under_roots(const std::string& file_path,
                                                        const std::vector<std::string>& roots) {
  // The look-up starts from the held roots' canonical paths: a root whose path now leads
  // elsewhere then holds nothing found.
  const std::vector<HeldRoot> opened = held_roots(roots);
  const auto resolved = resolve_under_canonical(file_path, canonical_paths_of(opened));
  const auto beneath = resolved ? beneath_any(*resolved, opened) : std::nullopt;
  // `found` stays false here, which read_working_tree() words as not found, whether the look-up
  // failed or no held root contains the result.
  if (!beneath) return std::unexpected(ReadFailure{});
  const auto file = open_file_beneath(beneath->root->folder.get(), beneath->relative);
  // A folder on the way that is a link now was swapped in after the look-up: nothing is found.
  if (!file && (file.error().value() == ELOOP || file.error().value() == ENOTDIR) &&
      file.error().category() == std::system_category()) {
    return std::unexpected(ReadFailure{});
  }
  // Other failures to open set `found` and keep their cause, so the caller can show it.
  if (!file) return std::unexpected(ReadFailure{true, file.error().message()});
  auto text = read_bounded(*file);
  if (!text) return std::unexpected(ReadFailure{true, std::move(text.error())});
  return std::move(*text);
}

std::string read_source(const std::string& file_path, const std::vector<std::string>& roots, const ReadOpts& options) {
  return options.rev ? read_at_rev(file_path, roots, options) : read_working_tree(file_path, roots, options);
}

}  // namespace vireo::server::source
