/*
 * Checks how the command for the self-test's child server is worked out, and how long text is cut.
 * The command comes from OMBREL_MCP_RESPAWN when that is set, otherwise from the host's program,
 * and the caller's own arguments follow with the self-test flags removed. The variable is
 * process-wide state, so a scoped object sets it around each table case, and the case with invalid
 * bytes runs in a forked process.
 */
#include "ombrel_mcp/selftest/child.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace ombrel_mcp::selftest {
namespace {

// Sets OMBREL_MCP_RESPAWN (or unsets it) for one scope.
class RespawnVariable {
 public:
  // An empty optional unsets the variable, so a value inherited from the environment cannot leak
  // into a case.
  explicit RespawnVariable(const std::optional<std::string>& value) {
    if (value) {
      ::setenv("OMBREL_MCP_RESPAWN", value->c_str(), 1);
    } else {
      ::unsetenv("OMBREL_MCP_RESPAWN");
    }
  }
  // Leaves the variable unset instead of restoring an earlier value, so scopes of this type must
  // not be nested.
  ~RespawnVariable() { ::unsetenv("OMBREL_MCP_RESPAWN"); }
  // A copy would unset the variable when it goes, while the original still counts on it.
  RespawnVariable(const RespawnVariable&) = delete;
  RespawnVariable& operator=(const RespawnVariable&) = delete;
};

const SelftestChild kPython{"/usr/bin/python3", {"-m", "cadentia.mcp_server"}};
// The program name srv is dropped, --selftest goes alone and --selftest-path takes sub with it,
// which leaves --graph g.omb --name x.
const std::vector<std::string> kArgv = {"srv", "--graph", "g.omb", "--selftest", "--selftest-path", "sub", "--name", "x"};

TEST(Child, Command) {
  struct Case {
    const char* name;
    std::optional<std::string> respawn;
    std::vector<std::string> argv;
    SelftestChild host;
    std::expected<ChildCommand, std::string> expected;  // the error rendered with its causes
  };
  // Flags are matched whole: --selftest-path=sub is removed, but --selftest-paths and --selftest=1
  // pass through. In the last case the stray x is the twelfth character of the variable, hence
  // column 12.
  const Case cases[] = {
      {"respawn replaces the program", R"(["runner","-q"])", kArgv, kPython,
       ChildCommand{"runner", {"-q", "--graph", "g.omb", "--name", "x"}}},
      {"respawn with white space around", " [\"runner\"]\n", {"srv", "--selftest"}, kPython, ChildCommand{"runner", {}}},
      {"the host's program", std::nullopt, kArgv, kPython,
       ChildCommand{"/usr/bin/python3", {"-m", "cadentia.mcp_server", "--graph", "g.omb", "--name", "x"}}},
      {"no host program", std::nullopt, kArgv, SelftestChild{}, std::unexpected("cannot resolve current executable for --selftest")},
      {"no host program with respawn", R"(["runner"])", {"srv"}, SelftestChild{}, ChildCommand{"runner", {}}},
      {"--selftest-path last goes alone", std::nullopt, {"srv", "--graph", "g.omb", "--selftest-path"}, kPython,
       ChildCommand{"/usr/bin/python3", {"-m", "cadentia.mcp_server", "--graph", "g.omb"}}},
      {"--selftest-path= goes, --selftest-paths stays", std::nullopt,
       {"srv", "--selftest-path=sub", "--selftest-paths", "--selftest=1"}, SelftestChild{"p", {}},
       ChildCommand{"p", {"--selftest-paths", "--selftest=1"}}},
      {"elements that are not UTF-8", std::nullopt, {"srv", "--graph", "g\xff.omb", "--selftest-path=\xfe"},
       SelftestChild{"p", {}}, ChildCommand{"p", {"--graph", "g\xff.omb"}}},
      {"empty array", "[]", kArgv, kPython,
       std::unexpected("OMBREL_MCP_RESPAWN is an empty array (need at least the program)")},
      {"object", "{}", kArgv, kPython,
       std::unexpected("OMBREL_MCP_RESPAWN is not a JSON array of strings: invalid type: map, expected a sequence at "
                       "line 1 column 0")},
      {"number in the array", "[1]", kArgv, kPython,
       std::unexpected("OMBREL_MCP_RESPAWN is not a JSON array of strings: invalid type: integer `1`, expected a "
                       "string at line 1 column 2")},
      {"text after the array", R"(["runner"] x)", kArgv, kPython,
       std::unexpected("OMBREL_MCP_RESPAWN is not a JSON array of strings: trailing characters at line 1 column 12")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RespawnVariable variable(c.respawn);
    const auto command = resolve_child_command(c.argv, c.host);
    if (c.expected) {
      ASSERT_TRUE(command.has_value()) << command.error().render();
      EXPECT_EQ(*command, *c.expected);
    } else {
      ASSERT_FALSE(command.has_value());
      EXPECT_EQ(command.error().render(), c.expected.error());
    }
  }
}

// The variable set to bytes that are not UTF-8 is read as unset; checked in a child process,
// which alone sees the variable.
TEST(Child, RespawnThatIsNotUtf8CountsAsUnset) {
  const pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  // The child leaves through _exit with its verdict as the status, so it runs neither the
  // remaining tests nor the exit handlers copied from the parent.
  if (pid == 0) {
    ::setenv("OMBREL_MCP_RESPAWN", "[\"runner\xff\"]", 1);
    const auto command = resolve_child_command(kArgv, kPython);
    const bool host = command && command->program == kPython.program;
    ::_exit(host ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status to read, so that is ruled out first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The limit counts the characters kept; the ellipsis comes on top, so a cut result is one
// character longer than max.
TEST(Child, Truncate) {
  const std::string long_text(250, 'a');
  const std::string exact(200, 'b');
  // Ten bytes but five characters, so counting bytes would cut it at a limit of 5.
  std::string wide;
  for (int i = 0; i < 5; ++i) wide += "é";  // two bytes each
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const Case cases[] = {
      {"longer", long_text, 200, std::string(200, 'a') + "…"},
      {"exactly the limit", exact, 200, exact},
      {"counts characters, not bytes", wide, 5, wide},
      {"cuts between characters", wide, 2, "éé…"},
      {"empty", "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(truncate(c.text, c.max), c.expected);
  }
}

}  // namespace
}  // namespace ombrel_mcp::selftest
