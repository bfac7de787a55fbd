/*
 * Makes a path's bytes valid UTF-8, with U+FFFD for ill-formed sequences.
 */
#include "common/text/display_path.hpp"

#include "common/text/utf8.hpp"

namespace common::text {

std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace common::text
