/*
 * Chooses the program and the interpreter named in the skill by looking beside the running
 * executable, with a fallback when no regular file is there.
 */
#include "cadentia/skill/paths.hpp"

#include <system_error>

#include "common/text/utf8.hpp"

namespace cadentia::skill {
namespace {

namespace fs = std::filesystem;

// The overload with an error code does not throw for a missing or unreadable path; the answer is
// then false.
bool is_regular_file_quietly(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool names_a_python_interpreter(const fs::path& executable) {
  const std::string name = executable.filename().native();
  return common::text::is_valid_utf8(name) && name.size() > 5 && name.starts_with("python");
}

}  // namespace

fs::path program_path(const fs::path& executable) {
  // For /opt/env/bin/python3 this yields /opt/env/bin/cadentia if that file exists, else the
  // interpreter's own path.
  if (!names_a_python_interpreter(executable)) return executable;
  const fs::path beside = executable.parent_path() / "cadentia";
  return is_regular_file_quietly(beside) ? beside : executable;
}

std::string interpreter_path(const fs::path& executable) {
  if (!executable.has_parent_path()) return "python3";
  const fs::path beside = executable.parent_path() / "python";
  return is_regular_file_quietly(beside) ? common::text::lossy_utf8(beside.native()) : "python3";
}

}  // namespace cadentia::skill
