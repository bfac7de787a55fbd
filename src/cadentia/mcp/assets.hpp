#pragma once
#include <span>
#include <string_view>

namespace cadentia::mcp {

// One built-in music skill: its file name in the skills folder and its text.
struct SkillText {
  std::string_view file_name;
  std::string_view text;
};

// The manifest written as "<stem>_mcp.yaml" beside the graph.
std::string_view manifest_template();
// The five music skills, in the order they are compared and written.
std::span<const SkillText> music_skills();
// The comment-only environment file "cadentia_mcp.env".
std::string_view environment_template();

}  // namespace cadentia::mcp
