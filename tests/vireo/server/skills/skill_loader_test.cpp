/*
 * Loads skills from single files and from directories, and checks which entries are taken, passed
 * over silently or skipped with a warning. A bad file is an error from load_skill_from_file, but
 * load_skills_from_dir turns it into a warning and keeps going. Fixtures are sized or malformed
 * entries in a temporary directory, and a log capture confirms what was reported.
 */
#include "vireo/server/skills/skill_loader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cadentia/support/temp_dir.hpp"
#include "common/text/display_path.hpp"
#include "vireo/log/testing/scoped_capture.hpp"

namespace vireo::server::skills {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;
using log::Level;

constexpr const char* kSoftWarning = "skill exceeds the soft size limit; consider splitting";
constexpr const char* kSkipWarning = "failed to load skill; skipping";

// A skill named `name` of exactly `bytes` bytes (its body padded).
std::string sized_skill(const std::string& name, std::size_t bytes = 0) {
  std::string text = fmt::format("---\nname: {}\ndescription: d\n---\n", name);
  // The comparison guards the unsigned subtraction, which would wrap for a small `bytes`. For `s`
  // the header is 31 bytes, so a 4096 byte skill gets 4065 bytes of padding.
  if (text.size() < bytes) text.append(bytes - text.size(), 'x');
  return text;
}

const SkillProvenance kProject{SkillProvenance::Project{}};

TEST(LoadDir, SizeLimits) {
  TempDir dir;
  struct Case {
    std::size_t bytes;
    bool loads;
    std::size_t soft_warnings;
  };
  // Both limits are inclusive: 4096 bytes is silent and 16384 still loads with a warning. One byte
  // more is refused, and then no soft warning is logged.
  const Case cases[] = {{4096, true, 0}, {4097, true, 1}, {16384, true, 1}, {16385, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const fs::path path = dir.path() / fmt::format("s{}.md", c.bytes);
    write_file(path, sized_skill("s", c.bytes));
    log::testing::ScopedCapture capture;
    const auto skill = load_skill_from_file(path, kProject);
    EXPECT_EQ(skill.has_value(), c.loads);
    EXPECT_EQ(capture.count(Level::kWarn, kSoftWarning), c.soft_warnings);
    if (c.soft_warnings == 1) {
      const auto fields = capture.events().at(0).fields;
      ASSERT_EQ(fields.size(), 3u);
      EXPECT_EQ(fields[1].name, "bytes");
      EXPECT_EQ(fields[1].text, std::to_string(c.bytes));
      EXPECT_EQ(fields[2].text, "4096");
    }
    if (!c.loads) {
      EXPECT_EQ(skill.error().message(), fmt::format("skill at {} is 16385 bytes; exceeds the 16384 byte hard limit",
                                                     common::text::display_path(path)));
    }
  }
}

// A sparse file of 1 GiB is refused by its size alone: nothing of it is read.
TEST(LoadDir, HugeFileIsRefusedUnread) {
  TempDir dir;
  const fs::path big = dir.path() / "big.md";
  write_file(big, "");
  fs::resize_file(big, std::uintmax_t{1} << 30);
  const auto skill = load_skill_from_file(big, kProject);
  ASSERT_FALSE(skill.has_value());
  const auto* too_large = std::get_if<TooLarge>(&skill.error().kind());
  ASSERT_NE(too_large, nullptr);
  EXPECT_EQ(too_large->size, std::uint64_t{1} << 30);
}

TEST(LoadDir, Table) {
  TempDir dir;
  const fs::path& root = dir.path();
  write_file(root / "a.md", sized_skill("alpha"));
  // A leading dot does not exclude a file. README.MD, notes.txt and .md are passed over without a
  // warning: the extension match is case-sensitive, and a bare `.md` counts as a name without an
  // extension.
  write_file(root / ".hidden.md", sized_skill("hidden"));
  write_file(root / "README.MD", "not a skill");
  write_file(root / "notes.txt", "not a skill");
  write_file(root / ".md", "not a skill");
  write_file(root / "bad.md", "no frontmatter");
  write_file(root / "sub" / "deep.md", sized_skill("deep"));
  // In UTF-8 the byte E9 must be followed by continuation bytes, and a newline is not one. The
  // text also lacks a description, yet the encoding error is what gets reported.
  write_file(root / "latin1.md", "---\nname: caf\xE9\n---\n");
  fs::create_directory(root / "x.md");
  // Opening a FIFO for a plain read blocks until a writer appears, so the loader has to recognise
  // it without waiting or this test would hang.
  ASSERT_EQ(mkfifo((root / "y.md").c_str(), 0600), 0);

  log::testing::ScopedCapture capture;
  const auto loaded = load_skills_from_dir(root, SkillProvenance{SkillProvenance::Pack{root}});
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();

  std::vector<std::string> names;
  for (const auto& skill : loaded->skills) {
    names.push_back(skill.frontmatter.name);
    EXPECT_EQ(format_provenance(skill.provenance), "pack:" + common::text::display_path(root));
  }
  // Directory iteration has no fixed order, so sort before comparing.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "hidden"}));

  std::map<std::string, std::string> warnings;
  for (const auto& warning : loaded->warnings) warnings[warning.path.filename().string()] = warning.message;
  const auto shown = [&](const char* name) { return common::text::display_path(root / name); };
  const std::map<std::string, std::string> expected = {
      {"bad.md", fmt::format("skill at {} is missing the `---` YAML frontmatter delimiter at the start of the file",
                             shown("bad.md"))},
      {"latin1.md", fmt::format("skill I/O error at {}: stream did not contain valid UTF-8", shown("latin1.md"))},
      {"x.md", fmt::format("skill I/O error at {}: Is a directory", shown("x.md"))},
      {"y.md", fmt::format("skill I/O error at {}: not a regular file", shown("y.md"))},
  };
  EXPECT_EQ(warnings, expected);
  // One log line is expected per returned warning, so the silently ignored entries must add none.
  EXPECT_EQ(capture.count(Level::kWarn, kSkipWarning), expected.size());
}

TEST(LoadDir, MissingOrNotADirectoryIsEmpty) {
  TempDir dir;
  write_file(dir.path() / "file.md", sized_skill("f"));
  // A path that is not a directory is no error at this level, even when it names a valid skill
  // file.
  for (const fs::path& path : {dir.path() / "absent", dir.path() / "file.md"}) {
    SCOPED_TRACE(path);
    const auto loaded = load_skills_from_dir(path, kProject);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->skills.empty());
    EXPECT_TRUE(loaded->warnings.empty());
  }
}

}  // namespace
}  // namespace vireo::server::skills
