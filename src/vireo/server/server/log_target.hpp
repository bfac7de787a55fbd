#pragma once
#include <string_view>

namespace vireo::server::server {

// The target the server core's log events name.
inline constexpr std::string_view kLogTarget = "vireo::server::server";

}  // namespace vireo::server::server
