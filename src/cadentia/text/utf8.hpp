#pragma once
// The application's text functions are the shared ones.
#include "common/text/display_path.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::text {

using common::text::display_path;
using common::text::is_valid_utf8;
using common::text::lossy_utf8;
using common::text::to_lower;

}  // namespace cadentia::text
