#pragma once
// Pieces of the REST requests shared by the single and the paginated GET.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vireo/github/client.hpp"

namespace vireo::github::detail {

// Why no request is sent when the API base is not https, if it is not.
std::optional<std::string> base_refusal(std::string_view base);
// The refusal of an absolute `url` off the base's origin.
std::string off_base_refusal(std::string_view url);

// One GET of `url` with the common REST headers, the token read now, retried by the policy.
HttpOutcome rest_get_with_retry(const std::string& url);

// `body` read as JSON, or "JSON parse error: {}" (`prefix` before "JSON" when given).
std::expected<nlohmann::json, std::string> parse_json(std::string_view body, std::string_view prefix = {});

inline constexpr std::string_view kRateLimitText =
    "GitHub API rate limit exceeded. Set GITHUB_TOKEN or GH_TOKEN env var for higher limits.";

// The text of a final 403 answer: `rate_limit_text` when the body speaks of a rate limit, else the
// forbidden text with its permissions.
std::string forbidden_text(const HttpResponse& response, std::string_view rate_limit_text = kRateLimitText);

// The body as text, ill-formed UTF-8 replaced.
std::string body_text(const HttpResponse& response);

bool is_success(const HttpResponse& response);

}  // namespace vireo::github::detail
