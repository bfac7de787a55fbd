#pragma once
#include <filesystem>
#include <string>

namespace cadentia::skill {

// The command-line program to name in the skill, given the running executable: the regular
// file `cadentia` beside it when the executable is a Python interpreter (its file name is
// UTF-8, longer than five bytes and begins with "python"), else the executable itself.
std::filesystem::path program_path(const std::filesystem::path& executable);

// The Python interpreter to name in the skill: `python` beside the running executable when
// that is a regular file (links followed), else "python3", found on the search path.
std::string interpreter_path(const std::filesystem::path& executable);

}  // namespace cadentia::skill
