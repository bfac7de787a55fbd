#pragma once
// One gitignore-aware, depth-first walk over the source roots.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace vireo::server::source::walk {

// Why a glob could not become an override: a glob our translator refuses, or an expression
// RE2 refuses.
struct OverrideError {
  enum class Kind : std::uint8_t { kInvalidGlob, kCompile };
  Kind kind = Kind::kInvalidGlob;
  std::string message;
};

// One glob that selects files (or, after "!", excludes them), anchored at the first root.
class Override {
 public:
  [[nodiscard]] static std::expected<Override, OverrideError> compile(std::string_view glob);
  // Whether `relative` (a path from the first root, or a full path outside it) matches.
  bool matches(std::string_view relative) const;
  bool excludes() const { return excludes_; }

 private:
  std::shared_ptr<const re2::RE2> pattern_;
  bool excludes_ = false;
};

struct WalkOptions {
  std::optional<Override> override;
};

// Where a visited entry is listed: the open folder and the entry's name in it, which open the
// entry itself even when a folder on its path has since been swapped for a link.
struct Place {
  int folder = -1;  // a descriptor, valid while the visitor runs
  std::string_view name;
};

// Calls a visitor for each entry it keeps with the entry's path (the root's text joined with
// the names below it), its own type (links not followed) and its place; false from the visitor
// stops the walk. Skips hidden entries and what ".ignore" files (and, inside a git work tree,
// ".gitignore" files, the repository's exclude file and the global excludes file) ignore,
// those of the roots' parent directories included; follows no link; leaves out whatever it
// cannot read, silently. Entries come in the order the file system lists them.
class Walker {
 public:
  using Visitor =
      std::function<bool(const std::filesystem::path& path, std::filesystem::file_type type, const Place& place)>;

  Walker(std::vector<std::string> roots, WalkOptions options)
      : roots_(std::move(roots)), options_(std::move(options)) {}

  void run(const Visitor& visit) const;

 private:
  std::vector<std::string> roots_;
  WalkOptions options_;
};

}  // namespace vireo::server::source::walk
