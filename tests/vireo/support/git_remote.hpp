#pragma once
// Bare repositories on local disk that a github workspace clones from in tests, and the shell
// helpers that build them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vireo::test_support {

inline void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// `path` in single quotes, for a shell command.
inline std::string quoted(const std::filesystem::path& path) {
  std::string text(1, '\'');
  text.append(path.string()).push_back('\'');
  return text;
}

// The start of a git command run in `repo`.
inline std::string git(const std::filesystem::path& repo) { return "git -C " + quoted(repo) + " "; }

// What `command` prints, without its trailing spaces and line breaks.
inline std::string output(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) text += static_cast<char>(c);
  ::pclose(pipe);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Bare repositories "<owner>/<name>.git" under `root` / "remote", each fed by a work tree under
// `root` / "work" holding the commits c1 (tagged v1) and c2 (tagged v2).
struct GitRemote {
  std::filesystem::path remote;
  std::filesystem::path work_root;

  explicit GitRemote(const std::filesystem::path& root) : remote(root / "remote"), work_root(root / "work") {}

  // The address prefix a workspace's `with_clone_base` takes to clone from here.
  std::string clone_base() const { return "file://" + remote.string() + "/"; }
  std::filesystem::path work(const std::string& repo) const { return work_root / repo; }
  std::filesystem::path bare(const std::string& repo) const { return remote / (repo + ".git"); }

  // Creates the repository `repo` ("owner/name"), `init_options` given to its `git init`.
  void add(const std::string& repo, const std::string& init_options = "") const {
    sh("git init -q -b main " + init_options + " " + quoted(work(repo)));
    commit(repo, "c1");
    sh(git(work(repo)) + "tag v1");
    commit(repo, "c2");
    sh(git(work(repo)) + "tag v2");
    sh("git clone -q --bare " + quoted(work(repo)) + " " + quoted(bare(repo)));
    sh(git(bare(repo)) + "config uploadpack.allowFilter true");
  }
  void commit(const std::string& repo, const std::string& message) const {
    sh(git(work(repo)) + "-c user.name=t -c user.email=t@t commit -q --allow-empty -m " + message);
  }
  // A new upstream commit of `repo`; its id.
  std::string push_commit(const std::string& repo) const {
    commit(repo, "c3");
    sh(git(work(repo)) + "push -q " + quoted(bare(repo)) + " main");
    return output(git(work(repo)) + "rev-parse HEAD");
  }
};

}  // namespace vireo::test_support
