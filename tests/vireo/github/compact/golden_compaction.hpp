#pragma once
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_data_dir.hpp"
#include "vireo/github/compact/discussion.hpp"

// Golden files of compacted threads. A compacted thread is tens of kilobytes of repeated filler,
// so the files hold an abbreviated text that a reader can check line by line:
//   "<<x*300>>"          300 times the character x;
//   "<<[<<x*30>>\n]*5>>"  5 times the escaped line "<<x*30>>\n" of a JSON string.
// The abbreviation is lossless on texts without "<<", so equal abbreviations mean equal texts.
namespace vireo::github::compact::golden {

inline constexpr std::size_t kMinRun = 8;

inline bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Runs of kMinRun or more equal ASCII letters or digits.
inline std::string abbreviate_runs(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = i + 1;
    while (end < text.size() && text[end] == text[i]) ++end;
    if (is_word_byte(text[i]) && end - i >= kMinRun) {
      out += fmt::format("<<{}*{}>>", text[i], end - i);
    } else {
      out.append(text.substr(i, end - i));
    }
    i = end;
  }
  return out;
}

// The escaped line "<<x*n>>\n" that starts at `at`, or an empty view.
inline std::string_view escaped_line_at(std::string_view text, std::size_t at) {
  if (text.substr(at, 2) != "<<" || text.substr(at, 3) == "<<[") return {};
  const std::size_t close = text.find(">>", at);
  if (close == std::string_view::npos || text.substr(close + 2, 2) != "\\n") return {};
  return text.substr(at, close + 4 - at);
}

// Runs of two or more equal escaped lines.
inline std::string abbreviate_lines(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view line = escaped_line_at(text, i);
    std::size_t repeats = 0;
    while (!line.empty() && text.substr(i + repeats * line.size(), line.size()) == line) ++repeats;
    if (repeats >= 2) {
      out += fmt::format("<<[{}]*{}>>", line, repeats);
      i += repeats * line.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

inline std::string abbreviated(std::string_view text) { return abbreviate_lines(abbreviate_runs(text)); }

inline std::string read_data(const std::string& name) {
  std::ifstream file(std::string(CADENTIA_TEST_DATA_DIR) + "/vireo/github/compact/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Compares the abbreviation of `actual` with the golden file `name`; on a difference the
// abbreviation is written to "{name}.actual" in the working directory for review.
inline void expect_matches_golden(const std::string& actual, const std::string& name) {
  SCOPED_TRACE(name);
  ASSERT_EQ(actual.find("<<"), std::string::npos) << "the abbreviation would be ambiguous";
  const std::string shown = abbreviated(actual) + "\n";
  const std::string expected = read_data(name);
  if (shown != expected) std::ofstream(name + ".actual") << shown;
  EXPECT_EQ(shown, expected);
}

// Compacts `thread` through the JSON-text entry point with `map_text` as the element map and
// compares the pretty thread with "{name}.thread.json" and, when a map comes back, the map
// (shown pretty) with "{name}.elements.json". Returns whether a map came back.
inline bool expect_golden_compaction(const nlohmann::json& thread, const std::string& name,
                                     std::string_view map_text = R"({"_n":0})") {
  const auto result = compact_discussion(thread.dump(), map_text);
  EXPECT_TRUE(result.has_value());
  if (!result) return false;
  expect_matches_golden(result->first, name + ".thread.json");
  if (!result->second) return false;
  const nlohmann::json map = nlohmann::json::parse(*result->second);
  EXPECT_EQ(*result->second, map.dump()) << "the map is written compact";
  expect_matches_golden(map.dump(2), name + ".elements.json");
  return true;
}

}  // namespace vireo::github::compact::golden
