#pragma once
// The process-wide HTTPS agent of the GitHub client: libcurl easy handles from a small pool,
// https only, 30 s per request, certificates verified, redirects never followed.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vireo/github/client.hpp"

namespace vireo::github::detail {

struct Request {
  std::string url;
  std::vector<std::string> headers;     // "Name: value" lines; "Name:" removes a default header
  std::optional<std::string> post_body;  // a POST with this body; none: a GET
};

// Sends `request` on the agent and waits for the whole answer.
HttpOutcome perform(const Request& request);

// A copy of the agent's settings, as of the call.
ClientSettings settings();

// Sleeps through the agent's sleeper.
void pause(std::chrono::milliseconds wait);

// Whether `base` is an https address with a host.
bool is_https_address(std::string_view base);

// Whether `url` has the origin of `base`: scheme, host and port equal, scheme and host
// compared without letter case. False when either does not parse.
bool same_origin(std::string_view url, std::string_view base);

}  // namespace vireo::github::detail
