/*
 * Resolves a revision request, either a count of tags or a list of names, against real git
 * repositories made for each case, and checks the names or the exact error. A count passes through
 * two steps that are also tested alone: classify_tag splits a tag into family, version and
 * pre-release mark, and select_family_tags puts versions in order. One test puts a stub in place
 * of git to see which arguments reach it. The tests need git and a shell on the machine.
 */
#include "vireo/server/workspace/revs.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"

namespace vireo::server::workspace {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// A failed ASSERT returns from this helper only, so the test that called it runs on with the
// repository as far as it got.
void run_repo_setup(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A git repository at `dir`/repo on branch main with one commit carrying `tags`.
fs::path tagged_repository(const fs::path& dir, const Names& tags) {
  const fs::path repo = dir / "repo";
  // The path and the tags stand in single quotes in a shell command, so neither may contain one.
  const std::string git = "git -C '" + repo.string() + "' ";
  run_repo_setup("git init -q -b main '" + repo.string() + "'");
  // The identity is given on the command line, so the commit does not depend on git settings of
  // the machine. All tags sit on this one commit, so commit dates cannot order them.
  run_repo_setup(git + "-c user.name=t -c user.email=t@t commit -q --allow-empty -m c");
  for (const auto& tag : tags) run_repo_setup(git + "tag '" + tag + "'");
  return repo;
}

TEST(Revs, Table) {
  struct Case {
    const char* name;
    Names tags;
    std::uint64_t n;
    Names expected;
  };
  // With a count of 2 the release candidate is passed over because releases exist. The newest two,
  // v2.0.0 and v1.1.0, are then given oldest first, with HEAD last.
  const Names semver{"v1.0.0", "v1.1.0", "v2.0.0-rc.1", "v2.0.0"};
  // One family supplies all the names: "v" with three tags wins over "tools-" with two.
  // Pre-releases are used when there is no release. Without any version, names are taken in git's
  // order and then reversed: a count of 1 takes "stable", and a count of 2 puts "latest" before
  // it.
  const Case cases[] = {
      {"newest two releases", semver, 2, {"v1.1.0", "v2.0.0", "HEAD"}},
      {"none", semver, 0, {"HEAD"}},
      {"more than there are", semver, 9, {"v1.0.0", "v1.1.0", "v2.0.0", "HEAD"}},
      {"only pre-releases", {"v1.0-rc1", "v1.1-rc1", "x2.0-beta"}, 5, {"v1.0-rc1", "v1.1-rc1", "HEAD"}},
      {"tie goes to the later family", {"1.0", "2.0", "v1", "v2"}, 5, {"v1", "v2", "HEAD"}},
      {"families kept apart", {"v1.2.0", "tools-0.3", "tools-0.4", "v1.3.0", "v1.4.0"}, 2,
       {"v1.3.0", "v1.4.0", "HEAD"}},
      {"no version anywhere", {"stable", "latest"}, 2, {"latest", "stable", "HEAD"}},
      {"no version, first of git's order", {"stable", "latest"}, 1, {"stable", "HEAD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cadentia::testing::TempDir dir;
    const auto resolved = resolve_revs(tagged_repository(dir.path(), c.tags), RevsCount{c.n});
    ASSERT_TRUE(resolved.has_value()) << resolved.error();
    EXPECT_EQ(*resolved, c.expected);
  }
}

TEST(Revs, CountErrors) {
  cadentia::testing::TempDir dir;
  const fs::path repo = tagged_repository(dir.path(), {});
  // No tags at all is an error, not a result of HEAD alone.
  const auto untagged = resolve_revs(repo, RevsCount{2});
  ASSERT_FALSE(untagged.has_value());
  EXPECT_EQ(untagged.error(), "revs=2 requested but '" + repo.string() + "' has no tags to resolve");

  const fs::path plain = dir.path() / "plain";
  fs::create_directories(plain);
  const auto outside = resolve_revs(plain, RevsCount{2});
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error(), "cannot resolve revs: `git tag` failed in " + plain.string() +
                                 " (is it a git repo?): fatal: not a git repository (or any of the parent "
                                 "directories): .git");

  // With the folder missing, the process cannot even start, so the message carries the system's
  // reason and none from git.
  const auto missing = resolve_revs(dir.path() / "missing", RevsCount{2});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "failed to spawn `git tag`: No such file or directory");
}

TEST(Revs, ListTable) {
  cadentia::testing::TempDir dir;
  const fs::path repo = tagged_repository(dir.path(), {"v1.0"});
  // A repeated name is kept once, at its first place, and HEAD is not added to a list.
  const auto listed = resolve_revs(repo, RevsList{{"main", "main", "v1.0"}});
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(*listed, (Names{"main", "v1.0"}));

  // The object exists in the repository, since the empty commit points to it, but a tree is not a
  // commit and is refused.
  const std::string tree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";  // the empty tree
  struct Case {
    Names specs;
    std::string error;
  };
  const std::string where = "' does not exist in '" + repo.string() + "'";
  // The first name that fails ends the check, so "nope" is reported though v1.0 after it is good.
  // A name with a newline is treated as one name and quoted whole.
  const Case cases[] = {
      {{}, "revs list is empty — pass at least one revision"},
      {{tree}, "revision '" + tree + where},
      {{"main", "nope", "v1.0"}, "revision 'nope" + where},
      {{"-n"}, "revision '-n" + where},
      {{"main\n--all"}, "revision 'main\n--all" + where},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto resolved = resolve_revs(repo, RevsList{c.specs});
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error(), c.error);
  }
}

TEST(Revs, OptionLikeSpecNeverReachesGit) {
  cadentia::testing::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  const fs::path starts = dir.path() / "starts";
  fs::create_directories(bin);
  // The stub appends its arguments to "starts" and prints nothing, so the file exists only if git
  // was started.
  cadentia::testing::write_file(bin / "git", "#!/bin/sh\necho \"$@\" >> '" + starts.string() + "'\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  // The stub's folder comes first and hides the real git; the rest of PATH stays in place.
  const std::string path = bin.string() + ":" + std::getenv("PATH");
  cadentia::testing::ScopedEnv stub("PATH", path.c_str());

  const std::string option = "--output=" + (dir.path() / "x").string();
  const auto refused = resolve_revs(dir.path(), RevsList{{option}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "revision '" + option + "' does not exist in '" + dir.path().string() + "'");
  EXPECT_FALSE(fs::exists(starts));
  EXPECT_FALSE(fs::exists(dir.path() / "x"));

  // The stub does start for a plain spec, which follows the end of git's options.
  ASSERT_TRUE(resolve_revs(dir.path(), RevsList{{"HEAD"}}).has_value());
  // Exactly one line: one start for one name. The stub gave no output, so its exit status was
  // enough to accept the revision.
  EXPECT_EQ(cadentia::testing::read_file(starts), "rev-parse --verify --quiet --end-of-options HEAD^{commit}\n");
}

TEST(ClassifyTag, Table) {
  struct Case {
    const char* tag;
    std::optional<ClassifiedTag> expected;
  };
  // The expected fields are the tag, the family text before the version, the numbers and the
  // pre-release mark. Each number must fit 64 bits, and an unknown suffix such as "-hotfix" spoils
  // the match. In "1.2-x3" the starts at 1 and 2 fail on "-x3", so the family becomes "1.2-x" with
  // version 3.
  const Case cases[] = {
      {"v1.2.3", ClassifiedTag{"v1.2.3", "v", {1, 2, 3}, false}},
      {"v2.0.0-beta.1", ClassifiedTag{"v2.0.0-beta.1", "v", {2, 0, 0}, true}},
      {"1.0rc1", ClassifiedTag{"1.0rc1", "", {1, 0}, true}},
      {"v3_RC2", ClassifiedTag{"v3_RC2", "v", {3}, true}},
      {"v4.preview", ClassifiedTag{"v4.preview", "v", {4}, true}},
      {"v1.2.3-hotfix", std::nullopt},
      {"build-7", ClassifiedTag{"build-7", "build-", {7}, false}},
      {"release-7.5", ClassifiedTag{"release-7.5", "release-", {7, 5}, false}},
      {"18446744073709551615", ClassifiedTag{"18446744073709551615", "", {18446744073709551615ULL}, false}},
      {"99999999999999999999", std::nullopt},
      {"x99999999999999999999-1.2", ClassifiedTag{"x99999999999999999999-1.2", "x99999999999999999999-", {1, 2},
                                                   false}},  // an overflowing position fails, the scan goes on
      {"v1.2.", std::nullopt},  // a separator with nothing after it
      {"v1..2", ClassifiedTag{"v1..2", "v1..", {2}, false}},  // 1 fails; 2 ends the tag
      {"1.2-x3", ClassifiedTag{"1.2-x3", "1.2-x", {3}, false}},
      {"stable", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(classify_tag(c.tag), c.expected);
  }
}

// The result is newest first, the reverse of what resolve_revs returns. v1.2.1 and v01.2.1 have
// the same numbers, and "v1" is the greater text.
TEST(SelectFamilyTags, VersionOrder) {
  // A longer version beats its own beginning; equal versions go by the greater tag text.
  EXPECT_EQ(select_family_tags({"v1.2.0", "v1.2.1", "v1.2", "v01.2.1"}, 9),
            (Names{"v1.2.1", "v01.2.1", "v1.2.0", "v1.2"}));
  // Numbers are compared as numbers; as text, v9.0 would come before v10.0.
  EXPECT_EQ(select_family_tags({"v10.0", "v9.0", "v2.0"}, 2), (Names{"v10.0", "v9.0"}));
  EXPECT_EQ(select_family_tags({}, 3), Names{});
}

}  // namespace
}  // namespace vireo::server::workspace
