#include "vireo/server/source/read_source.hpp"

#include <re2/re2.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"

namespace vireo::server::source {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::read_file;
using cadentia::testing::write_file;

// Takes the message from RE2 itself, so the expected text follows whichever RE2 is linked. A valid
// pattern gives an empty string.
std::string re2_error(const std::string& pattern) {
  RE2::Options quiet;
  quiet.set_log_errors(false);
  return RE2(pattern, quiet).error();
}

TEST(ReadOptions, Table) {
  const std::string five = "1\n2\n3\n4\n5\n";
  const std::string ten = "a\nhit\nc\nd\nhit\nf\ng\nh\nhit\nj\n";
  const std::string two_hits = "a\nb\nhit\nhit\ne\n";
  const struct {
    const char* name;
    std::string content;
    ReadOpts options;
    // With one line of context the hits on 2 and 5 give the windows 1-3 and 4-6, which touch and
    // so print without a "--". In the euro case the header and its newline take 13 bytes; a cap of
    // 14 leaves one byte for a three-byte character, so the cut falls back to 13. The bad
    // pattern's message is longer than its cap of 3 and still comes out whole.
    std::string expected;
  } cases[] = {
      {"empty", "", {}, "f  (0 lines)\n"},
      {"crlf", "a\r\nb\r\n", {}, "f  (2 lines)\na\nb"},
      {"no final terminator", "a\nb", {}, "f  (2 lines)\na\nb"},
      {"lone cr stays", "a\rb\n", {}, "f  (1 lines)\na\rb"},
      {"start 0 is 1", five, {.start_line = 0, .end_line = 2}, "f  (lines 1-2 of 5)\n1\n2"},
      {"end clamped", five, {.start_line = 4, .end_line = 99}, "f  (lines 4-5 of 5)\n4\n5"},
      {"start past end", five, {.start_line = 9}, "f  (lines 9-5 of 5)\n"},
      {"grep in a range", ten, {.start_line = 3, .end_line = 6, .grep = "hit"},
       "f  (1 matches in 10 lines)\n     3: c\n     4: d\n     5: hit\n     6: f"},
      {"context 0, touching hits", two_hits, {.grep_context = 0, .grep = "hit"},
       "f  (2 matches in 5 lines)\n     3: hit\n     4: hit"},
      {"touching windows merge", ten, {.start_line = 1, .end_line = 6, .grep_context = 1, .grep = "hit"},
       "f  (2 matches in 10 lines)\n     1: a\n     2: hit\n     3: c\n     4: d\n     5: hit\n     6: f"},
      {"max_matches 0", two_hits + "hit\n", {.max_matches = 0, .grep = "hit"},
       "f  (showing 0 of 3 matches in 6 lines)"},
      {"max_matches 1", two_hits, {.grep_context = 0, .max_matches = 1, .grep = "hit"},
       "f  (showing 1 of 2 matches in 5 lines)\n     3: hit"},
      {"no match", five, {.grep = "x"}, "f  (0 matches in 5 lines)"},
      {"cap inside the header", "a\nb\n", {.max_chars = 5}, "f  (2\n\n[... truncated at 5 chars]"},
      {"cap with grep", two_hits, {.max_chars = 5, .grep = "hit"},
       "f  (2\n\n[... truncated at 5 chars \u2014 2 matches total]"},
      {"cap under the size", "a\n", {.max_chars = 100}, "f  (1 lines)\na"},
      {"cap never splits a character", "\u20ac\n", {.max_chars = 14},
       "f  (1 lines)\n\n\n[... truncated at 14 chars]"},
      {"bad pattern", five, {.max_chars = 3, .grep = "("}, "Error: invalid grep pattern: " + re2_error("(")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apply_read_options("f", c.content, c.options), c.expected);
  }
}

TEST(ReadOptions, MatchesAtTwoAndNineFormTwoBlocks) {
  std::string content;
  // The std::string around the newline is needed, as two plain character pointers cannot be added.
  for (int line = 1; line <= 12; ++line) content += (line == 2 || line == 9 ? "hit" : "x") + std::string("\n");
  const std::string out = apply_read_options("f", content, {.grep = "hit"});
  EXPECT_EQ(out,
            "f  (2 matches in 12 lines)\n     1: x\n     2: hit\n     3: x\n     4: x\n--\n     7: x\n     8: x\n"
            "     9: hit\n    10: x\n    11: x");
}

TEST(ReadSource, Files) {
  cadentia::testing::TempDir dir;
  const std::vector<std::string> roots{dir.path().string()};
  // A plain blocking open of a FIFO for reading waits for a writer, and none comes here, so a
  // reader that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  // The byte 0xff occurs nowhere in valid UTF-8.
  write_file(dir.path() / "bad.txt", "ok\n\xff\n");
  write_file(dir.path() / "good.txt", "one\ntwo\n");
  fs::create_directories(dir.path() / "sub");
  {
    // resize_file needs an existing file; the temporary stream closes at the end of this
    // statement.
    std::ofstream(dir.path() / "huge", std::ios::binary).put('x');
  }
  // 65 MiB is 68157440 bytes, just over the limit of 67108864, which is 64 MiB. Growing the file
  // this way writes no data.
  fs::resize_file(dir.path() / "huge", (std::uint64_t{65} << 20));
  const struct {
    const char* file;
    std::string expected;
  } cases[] = {
      {"fifo", "Error reading file: not a regular file"},
      {"huge", "Error reading file: file is larger than 67108864 bytes"},
      {"bad.txt", "Error reading file: stream did not contain valid UTF-8"},
      {"sub", "Error reading file: Is a directory"},
      {"good.txt", "good.txt  (2 lines)\none\ntwo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(read_source(c.file, roots, {}), c.expected);
  }
}

// A git repository: a.txt "old" and a file not valid UTF-8 tagged v1, then a.txt "new".
fs::path make_repository(const fs::path& dir) {
  const fs::path repo = dir / "repo";
  write_file(repo / "a.txt", "old\n");
  write_file(repo / "bad.bin", "\xff\n");
  // Lies two folders down, for the cases whose root is inside the repository and not at its top.
  write_file(repo / "src" / "pkg" / "b.txt", "inner\n");
  // The identity is given on the command line, so the commits do not depend on the git settings of
  // the machine.
  const std::string git = "git -C '" + repo.string() + "' -c user.name=t -c user.email=t@t ";
  // Each && stops the chain at the first failure, so the one exit status covers every step. The
  // tag is set before a.txt changes and therefore stays on the "old" commit.
  const std::string commands = "git init -q '" + repo.string() + "' && " + git + "add . && " + git +
                               "commit -qm one && " + git + "tag v1 && echo new > '" + (repo / "a.txt").string() +
                               "' && " + git + "commit -qam two";
  // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void.
  EXPECT_EQ(std::system(commands.c_str()), 0);
  return repo;
}

// A `git` first on PATH that records each start in `log` and runs the real one.
fs::path make_stub_git(const fs::path& dir, const fs::path& log) {
  const fs::path bin = dir / "bin";
  // An absolute path, because a bare "git" in the script would find the script again through PATH
  // and start itself without end.
  const char* real = "/usr/bin/git";
  write_file(bin / "git", "#!/bin/sh\necho started >> '" + log.string() + "'\nexec " + real + " \"$@\"\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  return bin;
}

TEST(ReadSource, RevTable) {
  cadentia::testing::TempDir dir;
  const fs::path repo = make_repository(dir.path());
  const fs::path plain = dir.path() / "plain";
  write_file(plain / "a.txt", "plain\n");
  const fs::path log = dir.path() / "starts.log";
  const std::string path = make_stub_git(dir.path(), log).string() + ":" + std::getenv("PATH");
  const cadentia::testing::ScopedEnv stub("PATH", path.c_str());
  const std::string pwned = (dir.path() / "pwned").string();
  const std::string not_git =
      "Error: rev-aware read requires a git repository as the active source root, but the current root is not a "
      "git work tree.";
  // The caller passes the revision as the message shows it, with quotes and escapes in place: a
  // newline appears as a backslash and an n.
  const auto refused = [](const std::string& quoted) {
    return "Error: revision " + quoted +
           " refused: a revision is not empty, does not begin with \"-\" and holds no control characters";
  };
  const std::vector<std::string> in_repo{repo.string()};
  // Both roots hold an a.txt. The answer "old" shows that the read went on to the repository and
  // did not stop at the plain folder.
  const std::vector<std::string> plain_first{plain.string(), repo.string()};
  const std::vector<std::string> below_top{(repo / "src" / "pkg").string()};  // a root inside the repository
  const struct {
    std::string file;
    std::string rev;
    std::vector<std::string> roots;
    std::string expected;
    // False for bad paths and refused revisions, which must be answered before git starts. The
    // path is checked first: "../x" with "-p" gets the path's message. A folder outside git does
    // cost a start, as git has to be asked.
    bool git_runs;
  } cases[] = {
      {"a.txt", "v1", in_repo, "a.txt@v1  (1 lines)\nold", true},
      {"a.txt", "HEAD", in_repo, "a.txt@HEAD  (1 lines)\nnew", true},
      {"./a.txt", "v1", in_repo, "./a.txt@v1  (1 lines)\nold", true},
      {"../x", "v1", in_repo, "Error: file not found or access denied: ../x", false},
      {"/etc/passwd", "v1", in_repo, "Error: file not found or access denied: /etc/passwd", false},
      {"a/../b", "v1", in_repo, "Error: file not found or access denied: a/../b", false},
      {"a.txt", "--output=" + pwned, in_repo, refused("\"--output=" + pwned + "\""), false},
      {"a.txt", "-p", in_repo, refused("\"-p\""), false},
      {"a.txt", "", in_repo, refused("\"\""), false},
      {"a.txt", "v1\n-p", in_repo, refused("\"v1\\n-p\""), false},
      {"../x", "-p", in_repo, "Error: file not found or access denied: ../x", false},
      {"nope.txt", "v1", in_repo, "Error reading nope.txt@v1: path 'nope.txt' does not exist in 'v1'", true},
      {"a.txt", "v1", {plain.string()}, not_git, true},
      {"a.txt", "v1", plain_first, "a.txt@v1  (1 lines)\nold", true},
      {"bad.bin", "v1", in_repo, "bad.bin@v1  (1 lines)\n\ufffd", true},
      {"b.txt", "HEAD", below_top, "b.txt@HEAD  (1 lines)\ninner", true},
      {"a.txt", "HEAD", below_top, "Error reading a.txt@HEAD: path 'src/pkg/a.txt' does not exist in 'HEAD'", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + "@" + c.rev);
    // Clears the trace of the case before, or a log left there would count as a start; removing a
    // missing file is no error.
    fs::remove(log);
    EXPECT_EQ(read_source(c.file, c.roots, {.rev = c.rev}), c.expected);
    EXPECT_EQ(fs::exists(log), c.git_runs);
  }
  EXPECT_FALSE(fs::exists(pwned));
  // The working copy is refused for the same byte that the read at v1 turns into U+FFFD.
  EXPECT_EQ(read_source("bad.bin", in_repo, {}), "Error reading file: stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace vireo::server::source
