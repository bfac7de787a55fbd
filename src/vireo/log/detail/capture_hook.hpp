#pragma once
#include "vireo/log/emit.hpp"

namespace vireo::log::detail {

// Sets the receiver that sees every event beside the installed sink; an empty one removes it.
// Only the test capture uses it.
void set_capture(Sink capture);

}  // namespace vireo::log::detail
