#pragma once
// The raw-content endpoint of the screening's plain downloads (manifest files of the adopter
// search). Any thread may call these.
#include <string>

namespace vireo::screening {

// The endpoint without a trailing "/": `VIREO_GITHUB_RAW_URL` when set and not empty, else
// "https://raw.githubusercontent.com"; read from the environment on first use.
std::string raw_content_base();

// For tests: replaces the endpoint.
void replace_raw_content_base_for_tests(std::string base);

}  // namespace vireo::screening
