/*
 * Renders a start failure as text; an empty chain gives an empty string.
 */
#include "vireo/server/watch/watch_error.hpp"

#include <fmt/format.h>

namespace vireo::server::watch {

std::string WatchError::display() const { return fmt::format("{}", fmt::join(chain_, ": ")); }

}  // namespace vireo::server::watch
