#pragma once
#include <string_view>

namespace cadentia::skill {

// The placeholders of the agent skill, each filled at every occurrence on installation.
inline constexpr std::string_view kLibraryRootPlaceholder = "<YOUR_LIBRARY_ROOT>";
inline constexpr std::string_view kProgramPlaceholder = "<path to a built cadentia binary>";
inline constexpr std::string_view kInterpreterPlaceholder = "<PYTHON>";
inline constexpr std::string_view kHomePlaceholder = "<CADENTIA_HOME>";

// The cadentia-playlist agent skill: the whole SKILL.md, placeholders unfilled, ending in a
// line feed.
std::string_view skill_template();

}  // namespace cadentia::skill
