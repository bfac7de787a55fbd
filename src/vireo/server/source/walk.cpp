#include "vireo/server/source/walk.hpp"

#include <re2/re2.h>

#include <array>
#include <cstdlib>
#include <system_error>

#include "common/fs/read_file.hpp"
#include "common/text/utf8.hpp"
#include "vireo/git/run.hpp"
#include "vireo/server/source/ignore.hpp"
#include "vireo/server/source/roots.hpp"
#include "vireo/server/workspace/is_within.hpp"

namespace vireo::server::source::walk {
namespace {

namespace fs = std::filesystem;

// The rules of one ignore file and the directory its patterns are relative to.
struct Layer {
  std::string dir;  // absolute
  ignore::Rules rules;
};

// A git work tree: its top directory and the rules of its own exclude file.
struct Repository {
  std::string top;
  ignore::Rules exclude;
};

// The rules of the ignore file `file`; none when it is missing or unreadable.
ignore::Rules rules_of(const fs::path& file) {
  const auto text = common::fs::read_file(file);
  return text ? ignore::Rules::parse(*text) : ignore::Rules();
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// `path` relative to its ancestor `dir`, both absolute.
std::string_view below(std::string_view path, std::string_view dir) {
  if (path.size() <= dir.size()) return {};
  return path.substr(dir == "/" ? 1 : dir.size() + 1);
}

std::string home_path(std::string_view tail) {
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/" + std::string(tail);
}

// The user's global excludes file: core.excludesFile, else the XDG default.
fs::path global_excludes_file() {
  const std::array<std::string, 3> args{"config", "--get", "core.excludesFile"};
  if (const auto configured = git::run(args, "."); configured && configured->exit_status == 0) {
    const std::string file(common::text::trim_unicode(configured->standard_output));
    if (file.starts_with("~/")) return home_path(std::string_view(file).substr(2));
    if (!file.empty()) return file;
  }
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') return fs::path(xdg) / "git/ignore";
  return home_path(".config/git/ignore");
}

// One directory being walked: its entries, and how far the rule stacks reached when it was
// entered, to pop back to when it is left.
struct Frame {
  fs::path walked;
  std::string absolute;
  fs::directory_iterator entries;
  std::size_t dot_layers = 0;
  std::size_t git_layers = 0;
  std::shared_ptr<const Repository> repository;
};

// The rule stacks of one walk and the decisions they give.
class IgnoreStack {
 public:
  // Pushes the ignore files of `dir` (absolute); a ".git" there starts a work tree.
  std::shared_ptr<const Repository> enter(const std::string& dir, std::shared_ptr<const Repository> repository) {
    if (entry_exists(fs::path(dir) / ".git")) repository = open_repository(dir);
    push(dot_, dir, ".ignore");
    if (repository) push(git_, dir, ".gitignore");
    return repository;
  }

  // Pushes the ignore files of the parent directories of `root` (canonical) and answers the
  // work tree `root` lies in, when it is below its top.
  std::shared_ptr<const Repository> enter_parents(const fs::path& root) {
    std::vector<fs::path> parents;
    for (fs::path dir = root.parent_path(); !dir.empty(); dir = dir.parent_path()) {
      parents.push_back(dir);
      if (dir == dir.root_path()) break;
    }
    std::shared_ptr<const Repository> repository;
    for (auto dir = parents.rbegin(); dir != parents.rend(); ++dir) repository = enter(dir->string(), repository);
    return repository;
  }

  std::size_t dot_size() const { return dot_.size(); }
  std::size_t git_size() const { return git_.size(); }
  void pop_to(std::size_t dot, std::size_t git) {
    dot_.resize(dot);
    git_.resize(git);
  }

  // Whether the rules ignore `path` (absolute): ".ignore" files first, then ".gitignore" files,
  // the exclude file and the global one; deeper files before shallower ones.
  bool ignored(const std::string& path, bool is_dir, const Repository* repository) const {
    if (auto decided = decide(dot_, path, is_dir)) return *decided;
    if (repository == nullptr) return false;
    if (auto decided = decide(git_, path, is_dir)) return *decided;
    const std::string_view relative = below(path, repository->top);
    if (auto decided = repository->exclude.decide(relative, is_dir)) return *decided;
    return global_->decide(relative, is_dir).value_or(false);
  }

 private:
  static void push(std::vector<Layer>& layers, const std::string& dir, const char* name) {
    ignore::Rules rules = rules_of(fs::path(dir) / name);
    if (!rules.empty()) layers.push_back({dir, std::move(rules)});
  }

  static std::optional<bool> decide(const std::vector<Layer>& layers, const std::string& path, bool is_dir) {
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
      if (auto decided = layer->rules.decide(below(path, layer->dir), is_dir)) return decided;
    }
    return std::nullopt;
  }

  std::shared_ptr<const Repository> open_repository(const std::string& top) {
    if (!global_) global_ = rules_of(global_excludes_file());
    return std::make_shared<const Repository>(Repository{top, rules_of(fs::path(top) / ".git/info/exclude")});
  }

  std::vector<Layer> dot_;
  std::vector<Layer> git_;
  std::optional<ignore::Rules> global_;  // read once a walk, when the first work tree is met
};

// Walks one root, `canonical` its canonical path; false when the visitor stopped the walk.
bool walk_root(const std::string& root, const std::optional<fs::path>& canonical, const fs::path& first_root,
               const WalkOptions& options, const Walker::Visitor& visit) {
  if (!canonical) return true;
  IgnoreStack rules;
  auto repository = rules.enter_parents(*canonical);
  std::vector<Frame> frames;
  const auto open = [&](fs::path walked, std::string absolute) {
    std::error_code ec;
    fs::directory_iterator entries(walked, ec);
    if (ec) return;
    const std::size_t dot = rules.dot_size();
    const std::size_t git = rules.git_size();
    auto inner = rules.enter(absolute, frames.empty() ? repository : frames.back().repository);
    frames.push_back({std::move(walked), std::move(absolute), std::move(entries), dot, git, std::move(inner)});
  };
  open(root, canonical->string());
  while (!frames.empty()) {
    Frame& frame = frames.back();
    if (frame.entries == fs::directory_iterator()) {
      rules.pop_to(frame.dot_layers, frame.git_layers);
      frames.pop_back();
      continue;
    }
    const fs::directory_entry entry = *frame.entries;
    std::error_code ec;
    frame.entries.increment(ec);
    if (ec) frame.entries = fs::directory_iterator();
    const std::string name = entry.path().filename().string();
    const std::string absolute = frame.absolute + (frame.absolute == "/" ? "" : "/") + name;
    const fs::file_type type = entry.symlink_status(ec).type();
    if (ec) continue;
    const bool is_dir = type == fs::file_type::directory;
    const bool dropped = name.starts_with('.') || rules.ignored(absolute, is_dir, frame.repository.get());
    if (!is_dir && options.override) {
      const std::string relative = !first_root.empty() && workspace::is_within(absolute, first_root)
                                       ? std::string(below(absolute, first_root.native()))
                                       : entry.path().string();
      const bool matches = options.override->matches(relative);
      if (options.override->excludes() ? (matches || dropped) : !matches) continue;
    } else if (dropped) {
      continue;
    }
    if (!visit(entry.path(), type)) return false;
    if (is_dir) open(entry.path(), absolute);
  }
  return true;
}

}  // namespace

std::expected<Override, OverrideError> Override::compile(std::string_view glob) {
  Override rule;
  if (glob.starts_with('!')) {
    rule.excludes_ = true;
    glob.remove_prefix(1);
  }
  const auto expression = ignore::pattern_to_regex(glob);
  if (!expression) return std::unexpected(OverrideError{OverrideError::Kind::kInvalidGlob, expression.error()});
  RE2::Options settings;
  settings.set_log_errors(false);
  settings.set_dot_nl(true);
  auto pattern = std::make_shared<const RE2>(*expression, settings);
  if (!pattern->ok()) return std::unexpected(OverrideError{OverrideError::Kind::kCompile, pattern->error()});
  rule.pattern_ = std::move(pattern);
  return rule;
}

bool Override::matches(std::string_view relative) const { return RE2::FullMatch(relative, *pattern_); }

void Walker::run(const Visitor& visit) const {
  if (roots_.empty()) return;
  const auto first = canonical_path(roots_.front());
  const fs::path first_root = first.value_or(fs::path());
  for (std::size_t i = 0; i < roots_.size(); ++i) {
    if (!walk_root(roots_[i], i == 0 ? first : canonical_path(roots_[i]), first_root, options_, visit)) return;
  }
}

}  // namespace vireo::server::source::walk
