/*
 * Checks `skill show` and `skill install`: the text that is written, where it goes, and when an
 * install is refused. The fixture keeps both the program's home and the skills root inside one
 * temporary folder, and its install() helper always passes --dir, so tests of the default root set
 * HOME themselves. Installing fills the template's placeholders from the stored sources, the home
 * folder and the running program's path. The last test calls skill::install_skill directly to see
 * its error for folders that refuse writes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cadentia/cli/capture.hpp"
#include "cadentia/mcp/command_quote.hpp"
#include "cadentia/playlist/unprivileged.hpp"
#include "cadentia/skill/install.hpp"
#include "cadentia/skill/skill_template.hpp"
#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"

namespace cadentia::cli {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::read_file;
using cadentia::testing::ScopedEnv;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;
using testing::run_captured;

// The fixed end of the final install line; the path of the skill file comes directly before it.
const std::string kNext =
    " NOW, in this session — a skill loads at session start, so this newly written one is not yet active; "
    "open it and follow its steps to serve the user's request.\n";

// Returns 0 if the file cannot be read, and follows links. The number identifies the file itself,
// so it tells a replaced file from a rewritten one.
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The iteration order is unspecified, so sort the names before comparing more than one.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

class SkillCommand : public ::testing::Test {
 protected:
  fs::path home() const { return dir_.path() / "home"; }
  // Neither of these two folders exists at the start, so every install through root() has to
  // create the parents too.
  fs::path root() const { return dir_.path() / "skills" / "nested"; }
  fs::path skill_file() const { return root() / "cadentia-playlist" / "SKILL.md"; }
  // Extra arguments go after --dir and its value, so a flag such as --force cannot be taken for
  // the folder.
  testing::Outcome install(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"skill", "install", "--dir", root().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_captured(args);
  }

  TempDir dir_;
  // Its initialiser calls home(), which reads dir_, so dir_ has to be declared first.
  ScopedEnv home_env_{"CADENTIA_HOME", home().c_str()};
};

// Words after show are ignored, unlike after install, where an unknown word is an error.
TEST_F(SkillCommand, ShowPrintsTheTemplateByteForByte) {
  const auto outcome = run_captured({"skill", "show", "--ignored", "words"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, skill::skill_template());
  EXPECT_EQ(outcome.err, "");
}

TEST_F(SkillCommand, InstallCreatesTheFoldersAndPrintsTheFourLines) {
  // The space and the apostrophe make the path wrong in a shell command unless it is quoted.
  const fs::path library = dir_.path() / "My Music" / "it's";
  fs::create_directories(library);
  // Stores the folder in the configuration, which is where install takes the library root from.
  ASSERT_EQ(run_captured({"sources", "add", library.string()}).status, 0);

  const auto outcome = install();
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::string text = read_file(skill_file());
  EXPECT_NE(text.find("`cadentia sources add " + mcp::command_quote(library.string()) + "`"), std::string::npos);
  // Inside single quotes an apostrophe is written by closing the quotes, adding an escaped one and
  // opening them again, so it's ends as it'\''s'.
  EXPECT_NE(text.find("'\\''s'"), std::string::npos) << "the quote inside the folder name is escaped";
  for (const auto placeholder :
       {skill::kLibraryRootPlaceholder, skill::kProgramPlaceholder, skill::kInterpreterPlaceholder,
        skill::kHomePlaceholder}) {
    EXPECT_EQ(text.find(placeholder), std::string::npos) << placeholder;
  }
  // CADENTIA_HOME is set, so the text must name that folder and not the default one.
  EXPECT_EQ(text.find("~/.cadentia"), std::string::npos);
  // The file name follows outside the quotes; a shell joins the two parts into one word.
  EXPECT_NE(text.find("`chmod 600 " + mcp::command_quote(home().string()) + "/.env`"), std::string::npos);
  // Linux-specific: the link names the running executable, here the test program, and that is the
  // path the skill must contain.
  const std::string executable = fs::read_symlink("/proc/self/exe").string();
  EXPECT_NE(text.find(mcp::command_quote(executable)), std::string::npos);
  // The report prints plain paths, whereas the commands inside the skill file use the quoted form.
  EXPECT_EQ(outcome.out, "installed the cadentia-playlist skill → " + skill_file().string() + "\n" +
                             "  library root: " + library.string() + "\n" + "  cli path:     " + executable + "\n" +
                             "NEXT: READ AND FOLLOW " + skill_file().string() + kNext);
}

TEST_F(SkillCommand, AnExistingSkillIsKeptUnlessForced) {
  ASSERT_EQ(install().status, 0);
  write_file(skill_file(), "edited by hand\n");
  // Taken after the manual edit, so only the installs below can change it.
  const ino_t before = inode_of(skill_file());

  const auto refused = install();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "error: config error: " + skill_file().string() + " already exists — pass --force to overwrite\n");
  // A refusal must leave the user's edits untouched.
  EXPECT_EQ(read_file(skill_file()), "edited by hand\n");

  const auto forced = install({"--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(forced.out.starts_with("installed the cadentia-playlist skill → " + skill_file().string() + "\n"));
  EXPECT_NE(inode_of(skill_file()), before) << "the file is replaced whole, not rewritten in place";
  EXPECT_NE(read_file(skill_file()), "edited by hand\n");
  // No temporary file may stay behind next to the skill.
  EXPECT_EQ(entries(skill_file().parent_path()), std::vector<std::string>{"SKILL.md"});
}

TEST_F(SkillCommand, ALinkToAMissingFileIsNoSkillButALinkToOneIs) {
  fs::create_directories(skill_file().parent_path());
  fs::create_symlink(dir_.path() / "elsewhere.md", skill_file());
  // Existence is judged through the link: with no file at its end, the name counts as free.
  EXPECT_EQ(install().status, 0) << "a dangling link has no metadata to read";
  write_file(dir_.path() / "target.md", "x");
  // create_symlink fails if the name is taken, so whatever the install left there has to go first.
  fs::remove(skill_file());
  fs::create_symlink(dir_.path() / "target.md", skill_file());
  EXPECT_EQ(install().status, 1);
  // The refused install must not write through the link into its target.
  EXPECT_EQ(read_file(dir_.path() / "target.md"), "x");
}

// A missing, empty or broken configuration does not stop the install. The placeholder stays in the
// text for the user to fill in, and the report leaves out its library root line.
TEST_F(SkillCommand, WithoutAUsableLibraryRootThePlaceholderStays) {
  struct Case {
    const char* name;
    const char* config;  // null: no configuration file
  };
  for (const Case& c : {Case{"no configuration", nullptr}, Case{"no sources", R"({"sources": []})"},
                        Case{"unreadable configuration", "not json"}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    // Without this the skill from the previous round would still exist, and an install without
    // --force would be refused.
    fs::remove_all(root());
    if (c.config != nullptr) write_file(home() / "config.json", c.config);
    const auto outcome = install();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(read_file(skill_file()).find("`cadentia sources add <YOUR_LIBRARY_ROOT>`"), std::string::npos);
    EXPECT_EQ(outcome.out.find("library root:"), std::string::npos);
    EXPECT_NE(outcome.out.find("  cli path:     "), std::string::npos);
  }
}

TEST_F(SkillCommand, Cases) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string usage = "error: config error: skill install: unexpected argument '--dri' — try [--dir <skills_root>] [--force]\n";
  const std::vector<Case> cases{
      {{"skill"}, "error: config error: skill: pass `show` or `install [--dir <skills_root>] [--force]`\n"},
      {{"skill", "x"}, "error: config error: skill: unknown subcommand 'x' — try `show` or `install`\n"},
      {{"skill", "Show"}, "error: config error: skill: unknown subcommand 'Show' — try `show` or `install`\n"},
      {{"skill", "install", "--dri", root().string()}, usage},
      {{"skill", "install", "--force", "--dir"}, "error: playlist error: --dir requires a value\n"},
      {{"skill", "install", "--dir", root().string(), "--force", "extra"},
       "error: config error: skill install: unexpected argument 'extra' — try [--dir <skills_root>] [--force]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto outcome = run_captured(c.args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
  }
  // Two of the cases name this folder with --dir before or after the word that is refused; neither
  // may create it, so all arguments are checked before anything is written.
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(SkillCommand, WithoutHomeOnlyDirNamesTheRoot) {
  // The skills root normally comes from HOME, so without it the command can only go on if --dir is
  // given.
  const ScopedEnv no_home{"HOME", nullptr};
  const auto outcome = run_captured({"skill", "install", "--force"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "error: config error: cannot resolve ~/.claude/skills: HOME is not set — pass --dir <skills_root>\n");
  EXPECT_EQ(run_captured({"skill", "install", "--dir", "/unused", "--dir", root().string()}).status, 0)
      << "a later --dir replaces an earlier one";
  EXPECT_TRUE(fs::is_regular_file(skill_file()));
}

TEST_F(SkillCommand, HomeNamesTheDefaultRoot) {
  // Points the default root into the temporary folder, which also keeps the test out of the real
  // user's skills.
  const ScopedEnv user_home{"HOME", dir_.path().c_str()};
  ASSERT_EQ(run_captured({"skill", "install"}).status, 0);
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / ".claude" / "skills" / "cadentia-playlist" / "SKILL.md"));
}

TEST_F(SkillCommand, AFolderThatCannotBeWrittenIsNamedInTheError) {
  // Two different steps fail: under shut the skill folder cannot be created, while under made it
  // already exists and only writing the file is denied. The messages name the step and the path.
  const fs::path shut = playlist::testing::read_only_folder(dir_.path() / "shut");
  const fs::path made = playlist::testing::read_only_folder(dir_.path() / "made" / "cadentia-playlist");
  const auto message = [](const fs::path& skills_root) {
    // The path is captured by value, so the returned callable does not depend on the reference
    // parameter. Success yields nullopt, which fails the comparison with the expected message.
    return [skills_root]() -> std::optional<std::string> {
      const auto installed = skill::install_skill(skills_root, false);
      if (installed) return std::nullopt;
      return installed.error().message();
    };
  };
  // A process running as root bypasses permission bits and would succeed here, so the call goes
  // through the unprivileged helper.
  EXPECT_EQ(playlist::testing::message_as_unprivileged(message(shut / "skills")),
            "config error: create " + (shut / "skills" / "cadentia-playlist").string() + ": Permission denied");
  EXPECT_EQ(playlist::testing::message_as_unprivileged(message(made.parent_path())),
            "config error: write " + (made / "SKILL.md").string() + ": Permission denied");
  // The failed write leaves neither a partial nor a temporary file.
  EXPECT_TRUE(fs::is_empty(made));
}

}  // namespace
}  // namespace cadentia::cli
