#include "vireo/server/source/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "common/fs/read_file.hpp"
#include "common/text/utf8.hpp"
#include "vireo/git/run.hpp"
#include "vireo/server/source/confined_root.hpp"
#include "vireo/server/source/ignore.hpp"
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

// `name` inside the folder `dir` (absolute), as a path taken from `fd`: the folder's own
// descriptor, or AT_FDCWD, which takes the whole path.
std::string inside(int fd, const std::string& dir, std::string_view name) {
  if (fd != AT_FDCWD) return std::string(name);
  return dir + (dir == "/" ? "" : "/") + std::string(name);
}

// The rules of the ignore file at `path` from `fd`; none when it is missing or unreadable. A
// whole path (AT_FDCWD) lies above the roots; below a walked folder no link is followed. Most
// folders have none: a failed look-up costs the kernel less than a failed open.
ignore::Rules rules_of(int fd, const std::string& path) {
  struct stat info {};
  if (::fstatat(fd, path.c_str(), &info, 0) != 0) return {};
  auto file = fd == AT_FDCWD ? common::fs::RegularFile::open(path, common::fs::Links::kFollow)
                             : open_file_beneath(fd, path);
  if (!file) return {};
  const auto text = file->read_rest();
  return text ? ignore::Rules::parse(*text) : ignore::Rules();
}

bool entry_exists(int fd, const std::string& path) {
  struct stat info {};
  return ::fstatat(fd, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

fs::file_type type_of_mode(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return fs::file_type::regular;
    case S_IFDIR: return fs::file_type::directory;
    case S_IFLNK: return fs::file_type::symlink;
    case S_IFIFO: return fs::file_type::fifo;
    case S_IFSOCK: return fs::file_type::socket;
    case S_IFBLK: return fs::file_type::block;
    case S_IFCHR: return fs::file_type::character;
    default: return fs::file_type::unknown;
  }
}

// Which of the names the ignore rules look for a folder's listing holds.
struct Listed {
  bool git = false;
  bool ignore = false;
  bool gitignore = false;
};

// One open folder read entry by entry straight from the kernel's listing, which also gives each
// entry's own type (links not followed) on the file systems that record it. Working from the
// folder's descriptor, the walk never looks a path up again from the root. The listing is read
// ahead, up to a bound, so that the ignore files and ".git" a folder lacks cost no look-up.
class Directory {
 public:
  struct Entry {
    std::string_view name;
    fs::file_type type = fs::file_type::none;  // none: its type could not be read
  };

  // The folder `name` from `at` (AT_FDCWD for a path); a link there is followed only with `follow`.
  static std::optional<Directory> open(int at, const std::string& name, bool follow) {
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return std::nullopt;
    return adopt(fd);
  }
  // The folder open as `fd`, which it then owns.
  static Directory adopt(int fd) {
    Directory directory(fd);
    directory.read_ahead();
    return directory;
  }
  Directory(Directory&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        buffer_(std::move(other.buffer_)),
        capacity_(other.capacity_),
        at_(other.at_),
        end_(other.end_),
        listed_(other.listed_) {}
  Directory& operator=(Directory&&) = delete;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory() {
    if (fd_ >= 0) ::close(fd_);
  }

  int fd() const { return fd_; }
  // What the whole listing holds; nothing when it was longer than the read-ahead.
  const std::optional<Listed>& listed() const { return listed_; }

  // The next entry but "." and ".."; nothing at the end of the listing or when it cannot be read.
  std::optional<Entry> next() {
    for (;;) {
      if (at_ == end_) {
        if (listed_) return std::nullopt;
        const ssize_t got = ::getdents64(fd_, buffer_.get(), capacity_);
        if (got <= 0) return std::nullopt;
        at_ = 0;
        end_ = static_cast<std::size_t>(got);
      }
      const auto* record = record_at(at_);
      at_ += record->d_reclen;
      const std::string_view name(record->d_name);
      if (name == "." || name == "..") continue;
      return Entry{name, type_of(record->d_type, record->d_name)};
    }
  }

 private:
  explicit Directory(int fd) : fd_(fd), buffer_(std::make_unique_for_overwrite<char[]>(kFirstBytes)) {}

  const struct dirent64* record_at(std::size_t offset) const {
    return reinterpret_cast<const struct dirent64*>(buffer_.get() + offset);
  }

  void read_ahead() {
    for (;;) {
      if (capacity_ - end_ < kRecordRoom) {
        if (capacity_ >= kAheadBytes) return;
        auto larger = std::make_unique_for_overwrite<char[]>(capacity_ * 2);
        std::copy_n(buffer_.get(), end_, larger.get());
        buffer_ = std::move(larger);
        capacity_ *= 2;
      }
      const ssize_t got = ::getdents64(fd_, buffer_.get() + end_, capacity_ - end_);
      if (got < 0) return;
      if (got == 0) break;
      end_ += static_cast<std::size_t>(got);
    }
    Listed listed;
    for (std::size_t offset = 0; offset < end_; offset += record_at(offset)->d_reclen) {
      const std::string_view name(record_at(offset)->d_name);
      listed.git = listed.git || name == ".git";
      listed.ignore = listed.ignore || name == ".ignore";
      listed.gitignore = listed.gitignore || name == ".gitignore";
    }
    listed_ = listed;
  }

  fs::file_type type_of(unsigned char listed, const char* name) const {
    switch (listed) {
      case DT_REG: return fs::file_type::regular;
      case DT_DIR: return fs::file_type::directory;
      case DT_LNK: return fs::file_type::symlink;
      default: break;
    }
    struct stat info {};
    if (::fstatat(fd_, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return fs::file_type::none;
    return type_of_mode(info.st_mode);
  }

  static constexpr std::size_t kFirstBytes = 16384;
  static constexpr std::size_t kAheadBytes = 262144;
  static constexpr std::size_t kRecordRoom = 1024;  // more than the longest record
  int fd_;
  std::unique_ptr<char[]> buffer_;  // not zeroed: only what the kernel filled is read
  std::size_t capacity_ = kFirstBytes;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  std::optional<Listed> listed_;
};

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
  std::string walked;
  std::string absolute;
  Directory entries;
  std::size_t dot_layers = 0;
  std::size_t git_layers = 0;
  std::shared_ptr<const Repository> repository;
};

// The rule stacks of one walk and the decisions they give.
class IgnoreStack {
 public:
  // Pushes the ignore files of `dir` (absolute), read from `fd` (see inside()); a ".git" there
  // starts a work tree. `listed`, when known, tells which of those names the folder holds.
  std::shared_ptr<const Repository> enter(const std::string& dir, int fd, std::shared_ptr<const Repository> repository,
                                          const std::optional<Listed>& listed) {
    const auto may_hold = [&](bool Listed::*name) { return !listed || (*listed).*name; };
    if (may_hold(&Listed::git) && entry_exists(fd, inside(fd, dir, ".git"))) repository = open_repository(dir, fd);
    if (may_hold(&Listed::ignore)) push(dot_, dir, fd, ".ignore");
    if (repository && may_hold(&Listed::gitignore)) push(git_, dir, fd, ".gitignore");
    return repository;
  }

  // Pushes the ignore files of the parent directories of `root` (canonical) and answers the
  // work tree `root` lies in, when it is below its top.
  std::shared_ptr<const Repository> enter_parents(const std::string& root) {
    auto repository = enter("/", AT_FDCWD, nullptr, std::nullopt);
    for (std::size_t end = root.find('/', 1); end != std::string::npos; end = root.find('/', end + 1)) {
      repository = enter(root.substr(0, end), AT_FDCWD, repository, std::nullopt);
    }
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
  static void push(std::vector<Layer>& layers, const std::string& dir, int fd, const char* name) {
    ignore::Rules rules = rules_of(fd, inside(fd, dir, name));
    if (!rules.empty()) layers.push_back({dir, std::move(rules)});
  }

  static std::optional<bool> decide(const std::vector<Layer>& layers, const std::string& path, bool is_dir) {
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
      if (auto decided = layer->rules.decide(below(path, layer->dir), is_dir)) return decided;
    }
    return std::nullopt;
  }

  std::shared_ptr<const Repository> open_repository(const std::string& top, int fd) {
    if (!global_) global_ = rules_of(AT_FDCWD, global_excludes_file());
    return std::make_shared<const Repository>(Repository{top, rules_of(fd, inside(fd, top, ".git/info/exclude"))});
  }

  std::vector<Layer> dot_;
  std::vector<Layer> git_;
  std::optional<ignore::Rules> global_;  // read once a walk, when the first work tree is met
};

// A root folder open for the walk, with its canonical path.
struct OpenRoot {
  Directory entries;
  std::string canonical;
};

// The held root folder, opened again from its own descriptor so the walk lists it at a position
// of its own; the walk then works from descriptors only.
std::optional<OpenRoot> open_root(const std::string& root) {
  const auto held = held_root(root);
  if (!held) return std::nullopt;
  auto listed = open_beneath(held->folder.get(), {}, O_RDONLY | O_DIRECTORY);
  if (!listed) return std::nullopt;
  return OpenRoot{Directory::adopt(listed->release()), held->canonical.native()};
}

// Walks one root, open as `opened`; false when the visitor stopped the walk.
bool walk_root(const std::string& root, OpenRoot opened, const fs::path& first_root, const WalkOptions& options,
               const Walker::Visitor& visit) {
  IgnoreStack rules;
  auto repository = rules.enter_parents(opened.canonical);
  std::vector<Frame> frames;
  // Enters a folder, open as `entries`: the root, or an entry of the folder below.
  const auto enter = [&](Directory entries, std::string walked, std::string absolute) {
    const std::size_t dot = rules.dot_size();
    const std::size_t git = rules.git_size();
    auto inner = rules.enter(absolute, entries.fd(), frames.empty() ? repository : frames.back().repository,
                             entries.listed());
    frames.push_back({std::move(walked), std::move(absolute), std::move(entries), dot, git, std::move(inner)});
  };
  enter(std::move(opened.entries), root, std::move(opened.canonical));
  while (!frames.empty()) {
    Frame& frame = frames.back();
    const auto entry = frame.entries.next();
    if (!entry) {
      rules.pop_to(frame.dot_layers, frame.git_layers);
      frames.pop_back();
      continue;
    }
    const fs::file_type type = entry->type;
    if (type == fs::file_type::none) continue;
    const std::string name(entry->name);
    const std::string absolute = frame.absolute + (frame.absolute == "/" ? "" : "/") + name;
    std::string walked = frame.walked + (frame.walked.ends_with('/') ? "" : "/") + name;
    const bool is_dir = type == fs::file_type::directory;
    const bool dropped = name.starts_with('.') || rules.ignored(absolute, is_dir, frame.repository.get());
    if (!is_dir && options.override) {
      const std::string relative = !first_root.empty() && workspace::is_within(absolute, first_root)
                                       ? std::string(below(absolute, first_root.native()))
                                       : walked;
      const bool matches = options.override->matches(relative);
      if (options.override->excludes() ? (matches || dropped) : !matches) continue;
    } else if (dropped) {
      continue;
    }
    if (!visit(fs::path(walked), type, Place{frame.entries.fd(), name})) return false;
    if (!is_dir) continue;
    if (auto entries = Directory::open(frame.entries.fd(), name, false)) {
      enter(std::move(*entries), std::move(walked), absolute);
    }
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
  fs::path first_root;  // globs are taken from here; nothing lies under a first root that cannot be walked
  for (std::size_t i = 0; i < roots_.size(); ++i) {
    auto opened = open_root(roots_[i]);
    if (!opened) continue;
    if (i == 0) first_root = opened->canonical;
    if (!walk_root(roots_[i], std::move(*opened), first_root, options_, visit)) return;
  }
}

}  // namespace vireo::server::source::walk
