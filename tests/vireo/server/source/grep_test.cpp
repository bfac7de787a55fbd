/*
 * Tests the grep tool in two ways: as a server tool called with JSON arguments, and as a direct
 * call of grep with options. make_grep_tree writes one fixture tree whose files each carry a word
 * of their own, so a pattern picks out one case without disturbing the others. The tool rows
 * compare whole answers, including the cap note and the error texts. The block search test instead
 * compares grep with line_by_line, a plain matcher written here that serves as the reference. Each
 * TempDir is declared before the searches that use it and lives to the end of its test.
 */
#include "vireo/server/source/grep.hpp"

#include <re2/re2.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cadentia/support/temp_dir.hpp"
#include "vireo/protocol/error_codes.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/scripted_client.hpp"
#include "vireo/support/tool_call.hpp"

namespace vireo::server::source {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::write_file;
using server::McpServer;
using server::ServerOptions;

// The placeholder takes the cap in force. The note opens with a blank line because the last match
// line before it carries no newline. The text sits in a variable, so callers pass it through
// fmt::runtime.
constexpr const char* kCapNote = "\n\n(showing first {} matches \u2014 pass max_results=None for all)";

// Uses n both as the line number and as the number in the text, so it fits files whose line n
// reads "word n". The newline goes before each line but the first, which leaves none at the end:
// "hit" from 1 to 2 gives "sixty.txt:1:hit 1", a newline, then "sixty.txt:2:hit 2".
std::string numbered(const char* file, const char* word, int from, int to) {
  std::string lines;
  for (int n = from; n <= to; ++n) lines += fmt::format("{}{}:{}:{} {}", n == from ? "" : "\n", file, n, word, n);
  return lines;
}

// Encodes the text with its byte order mark in front. Input may hold ASCII and e-acute and nothing
// else, since other bytes are widened one by one.
std::string utf16(const std::string& ascii_and_e_acute, bool little_endian) {
  std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  std::u16string units;
  for (std::size_t i = 0; i < ascii_and_e_acute.size(); ++i) {
    // In UTF-8 e-acute takes two bytes, so both are compared at once and the extra step of i
    // passes the second. The pair becomes one unit, 0x00E9, written E9 00 in little-endian order
    // and 00 E9 in big-endian.
    if (ascii_and_e_acute.compare(i, 2, "\u00e9") == 0) {
      units.push_back(u'\u00e9');
      ++i;
    } else {
      units.push_back(static_cast<char16_t>(ascii_and_e_acute[i]));
    }
  }
  for (const char16_t unit : units) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out += little_endian ? std::string{low, high} : std::string{high, low};
  }
  return out;
}

// The fixture tree: a git repository with one file (or two) per case.
fs::path make_grep_tree(const fs::path& dir) {
  const fs::path root = dir / "repo";
  fs::create_directories(root);
  // The quotes keep a path with spaces one word for the shell. EXPECT is used since the ASSERT
  // macros return void and cannot stand in a function that returns a path.
  EXPECT_EQ(std::system(("git init -q '" + root.string() + "'").c_str()), 0);
  std::string sixty, fifty, alternating;
  for (int n = 1; n <= 60; ++n) sixty += fmt::format("hit {}\n", n);
  for (int n = 1; n <= 50; ++n) fifty += fmt::format("fif {}\n", n);
  for (int n = 1; n <= 60; ++n) alternating += fmt::format("am {}\ngap\n", n);
  const std::pair<const char*, std::string> files[] = {
      {".gitignore", "ignored_dir/\n"},
      {"three/a.txt", "  three one  \t\n"},
      {"three/b.txt", "x\nthree two\n"},
      {"three/c.py", "three three   \n"},
      {"ctx.txt", "l1\nl2\nl3\nl4\nctxA\nl6\nl7\n"},
      {"ctx2.txt", "m1\nm2\nm3\nm4\nctxB\nctxB\nm7\nm8\n"},
      {"sixty.txt", sixty},
      {"fifty.txt", fifty},
      {"alt.txt", alternating},
      {"g.py", "globby\n"},
      {"g.txt", "globby\n"},
      {"ignored_dir/s.py", "globby\n"},
      {".hidden/h.txt", "hiddenword\n"},
      {"bin1.dat", std::string("abc\0def\nnulmatch here\n", 22)},
      {"bin2.dat", "ffmatch one\nffmatch \xff\n"},
      {"u16le.txt", utf16("h\u00e9llo u16\n", true)},
      {"u16be.txt", utf16("h\u00e9llo u16\n", false)},
      {"bom8.txt", "\xEF\xBB\xBF" "bomline\n"},
      {"small.txt", "needle\n"},
      {"ci.txt", "FOO bar\n"},
  };
  for (const auto& [name, text] : files) write_file(root / name, text);
  {
    // A single line of 65 MiB that ends in "needle"; the row for that word expects small.txt
    // alone. The inner scope closes the stream, so the bytes are written out before a search
    // starts.
    std::ofstream big(root / "big.txt", std::ios::binary);
    big << std::string((std::size_t{65} << 20), 'a') << "needle";
  }
  // The row that finds "FOO bar" expects it under ci.txt alone, so a listing through this link
  // would fail it.
  fs::create_symlink(root / "ci.txt", root / "link.txt");
  return root;
}

// Removes the order in which files were searched from the comparison. The expected text of such a
// row must itself be in byte order, as "g.py" before "g.txt".
std::string sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return fmt::format("{}", fmt::join(lines, "\n"));
}

TEST(Grep, Table) {
  cadentia::testing::TempDir dir;
  const fs::path root = make_grep_tree(dir.path());
  // Matches in the first root are shown relative to it, while a match in this second root is
  // expected with its full path.
  const fs::path second = dir.path() / "second";
  write_file(second / "s.txt", "secondroot\n");
  auto server = McpServer::create(
      ServerOptions::from_manifest(nullptr, "test").with_static_source_roots({root.string(), second.string()}));
  ASSERT_TRUE(server.has_value()) << server.error();
  test_support::ToolCaller caller;
  // The expected text for the pattern "(" is taken from RE2 itself, so the row follows the
  // library's wording. Compiling that pattern here would otherwise log an error.
  RE2::Options quiet;
  quiet.set_log_errors(false);
  const struct {
    const char* arguments;
    std::string expected;
    bool any_order;
  } cases[] = {
      {R"({"pattern":"three"})", "three/a.txt:1:  three one\nthree/b.txt:2:three two\nthree/c.py:1:three three", true},
      {R"({"pattern":"ctxA","context":1})", "ctx.txt-4-l4\nctx.txt:5:ctxA\nctx.txt-6-l6", false},
      {R"({"pattern":"ctxB","context":1})", "ctx2.txt-4-m4\nctx2.txt:5:ctxB\nctx2.txt:6:ctxB\nctx2.txt-7-m7", false},
      {R"({"pattern":"hit \\d+"})", numbered("sixty.txt", "hit", 1, 50) + fmt::format(fmt::runtime(kCapNote), 50),
       false},
      {R"({"pattern":"fif \\d+"})", numbered("fifty.txt", "fif", 1, 50) + fmt::format(fmt::runtime(kCapNote), 50),
       false},
      {R"({"pattern":"hit \\d+","max_results":null})", numbered("sixty.txt", "hit", 1, 60), false},
      {R"({"pattern":"hit \\d+","max_results":5})", numbered("sixty.txt", "hit", 1, 5) +
                                                        fmt::format(fmt::runtime(kCapNote), 5), false},
      {R"({"pattern":"globby","glob":"*"})", "g.py:1:globby\ng.txt:1:globby", true},
      {R"({"pattern":"globby","glob":""})", "g.py:1:globby\ng.txt:1:globby", true},
      {R"({"pattern":"globby","glob":"*.py"})", "g.py:1:globby", false},
      {R"({"pattern":"globby","glob":"!*.py"})", "g.txt:1:globby", false},
      {R"({"pattern":"globby","glob":"*.none"})", "No matches for pattern 'globby'.", false},
      {R"({"pattern":"hiddenword"})", "No matches for pattern 'hiddenword'.", false},
      {R"({"pattern":"nulmatch"})", "bin1.dat:2:nulmatch here", false},
      {R"({"pattern":"ffmatch"})", "No matches for pattern 'ffmatch'.", false},
      {R"({"pattern":"u16"})", "u16be.txt:1:h\u00e9llo u16\nu16le.txt:1:h\u00e9llo u16", true},
      {R"({"pattern":"^bomline"})", "bom8.txt:1:bomline", false},
      {R"({"pattern":"needle"})", "small.txt:1:needle", false},
      {R"({"pattern":"secondroot"})", (second / "s.txt").string() + ":1:secondroot", false},
      {R"({"pattern":"("})", "Error: invalid regex pattern: " + RE2("(", quiet).error(), false},
      {R"({"pattern":"foo","case_insensitive":true})", "ci.txt:1:FOO bar", false},
      {R"({"pattern":"foo"})", "No matches for pattern 'foo'.", false},
      {R"({"pattern":"x","glob":"["})", "Error: invalid glob pattern '[': unclosed character class; missing ']'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto result = caller.call(**server, "grep", test_support::json(c.arguments));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // A bad regex or glob is also answered as ordinary text, not flagged as an error.
    EXPECT_FALSE(result->is_error);
    const std::string text = test_support::text_of(*result);
    EXPECT_EQ(c.any_order ? sorted_lines(text) : text, c.expected);
  }
}

TEST(Grep, ContextStopsAtTheCap) {
  cadentia::testing::TempDir dir;
  const fs::path root = make_grep_tree(dir.path());
  const std::string text = grep({root.string()}, "^am", {.max_results = 50, .glob = "alt.txt", .context = 1});
  EXPECT_TRUE(text.ends_with("alt.txt-98-gap\nalt.txt:99:am 50" + fmt::format(fmt::runtime(kCapNote), 50))) << text;
  // A root that does not exist reads as a search without matches.
  EXPECT_EQ(grep({(dir.path() / "gone").string()}, "x", {}), "No matches for pattern 'x'.");
}

// Each line matched on its own, as the tool's contract reads, without the block search.
std::string line_by_line(const std::string& file, const std::string& bytes, const std::string& pattern,
                         std::size_t context) {
  RE2::Options quiet;
  quiet.set_log_errors(false);
  const RE2 matcher(pattern, quiet);
  std::vector<std::string> lines;
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<int> shown(lines.size(), 0);  // 2: a match, 1: context
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (!RE2::PartialMatch(lines[n], matcher)) continue;
    // The indexes are unsigned, so the lower bound is tested before subtracting: n = 1 with
    // context 2 starts at 0 instead of wrapping. The max keeps an earlier match at 2 when a later
    // window covers it.
    for (std::size_t k = n >= context ? n - context : 0; k <= std::min(n + context, lines.size() - 1); ++k) {
      shown[k] = std::max(shown[k], 1);
    }
    // Set after the window, which has just marked this line as context.
    shown[n] = 2;
  }
  std::vector<std::string> out;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (shown[n] == 0) continue;
    const char separator = shown[n] == 2 ? ':' : '-';
    out.push_back(fmt::format("{}{}{}{}{}", file, separator, n + 1, separator, lines[n]));
  }
  if (out.empty()) return fmt::format("No matches for pattern '{}'.", pattern);
  return fmt::format("{}", fmt::join(out, "\n"));
}

TEST(Grep, BlockSearchFindsTheLinesALineSearchFinds) {
  cadentia::testing::TempDir dir;
  std::string bytes;
  for (int n = 0; n < 12000; ++n) {  // several read blocks, lines split across their edges
    if (n % 997 == 0) bytes += "needle at the start\n";
    else if (n % 1499 == 0) bytes += "\n";
    else if (n % 1201 == 0) bytes += "ends with a needle\n";
    else if (n % 1733 == 0) bytes += "a NEEDLE in capitals\n";
    else bytes += fmt::format("row {} of plain text e\n", n);
  }
  write_file(dir.path() / "log.txt", bytes);
  // Several patterns could match across a newline in a block: "e\nends" occurs where a plain row
  // precedes "ends with a needle", yet no single line holds it. The anchors must likewise apply to
  // each line, not to the block.
  const char* patterns[] = {"needle",      "^needle",  "needle$",     "\\Aneedle",        "needle\\z",
                            "(?-m)^needle", "(?i)NEEDLE", "(?s)e.n",    "[^x]needle",       "^$",
                            "x*",          "\\bat\\b", "e\\nends",    "row 11999 of plain", "(?i:needle) at"};
  for (const char* pattern : patterns) {
    for (const std::size_t context : {0, 2}) {
      SCOPED_TRACE(fmt::format("{} with context {}", pattern, context));
      // No cap is set here, and "x*" matches all 12000 lines, so the direct call must return every
      // one.
      EXPECT_EQ(grep({dir.path().string()}, pattern, {.context = context}),
                line_by_line("log.txt", bytes, pattern, context));
    }
  }
}

TEST(Grep, TheCapStopsTheSearchOfAFile) {
  cadentia::testing::TempDir dir;
  std::string bytes;
  for (int n = 1; n <= 10; ++n) bytes += fmt::format("hit {}\n", n);
  bytes += "hit \xff\n";  // a match that is not text fails the file, once the search gets there
  write_file(dir.path() / "f.txt", bytes);
  // With a cap of 3 the bad last line is never reached. Without a cap it is, and the ten good
  // matches before it are dropped too.
  EXPECT_EQ(grep({dir.path().string()}, "hit", {.max_results = 3}),
            numbered("f.txt", "hit", 1, 3) + fmt::format(fmt::runtime(kCapNote), 3));
  EXPECT_EQ(grep({dir.path().string()}, "hit", {}), "No matches for pattern 'hit'.");
}

TEST(Grep, NullContextIsADecodingError) {
  auto server = McpServer::create(ServerOptions::from_manifest(nullptr, "test").with_static_source_roots({"/"}));
  ASSERT_TRUE(server.has_value());
  test_support::ToolCaller caller;
  // Unlike max_results, where null lifts the cap, a null context is refused as a protocol error
  // instead of being answered with text.
  const auto result = caller.call(**server, "grep", test_support::json(R"({"pattern":"x","context":null})"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, protocol::kInvalidParams);
  EXPECT_EQ(result.error().message, "failed to deserialize parameters: invalid type: null, expected u64");
}

TEST(Grep, NoRoot) {
  ServerOptions options =
      ServerOptions::from_manifest(nullptr, "test").with_unresolved_source_roots({{"a", "/x/a"}, {"b", "/x/b"}});
  // The decorator offers a footer for any result, and the expected text has none: this answer must
  // stay undecorated. It has to be set before the options are moved into the server.
  options.result_decorator = [](std::string_view, const common::json::Value&, std::string_view,
                                const server::ResultCtx&) { return std::optional<std::string>("FOOTER"); };
  auto server = McpServer::create(std::move(options));
  ASSERT_TRUE(server.has_value());
  test_support::ToolCaller caller;
  const auto result = caller.call(**server, "grep", test_support::json(R"({"pattern":"x"})"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(test_support::text_of(*result),
            "Cannot grep: no active source root. Configure source_root in your manifest or activate one (e.g. via "
            "repo_management in workspace mode).\ndeclared source root \"a\" did not resolve: \"/x/a\" is not an "
            "existing directory\ndeclared source root \"b\" did not resolve: \"/x/b\" is not an existing directory");
}

}  // namespace
}  // namespace vireo::server::source
