#pragma once
// Searching every file under the source roots for a pattern.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vireo::server::source {

// How to search: the meanings of the grep tool's arguments of the same names.
struct GrepOpts {
  std::optional<std::uint64_t> max_results;  // absent: no cap
  std::optional<std::string> glob;
  std::uint64_t context = 0;
  bool case_insensitive = false;
};

// The matching lines under `roots` as "path:line:text" (context lines with "-"), files in walk
// order, stopped at the cap with a note; or a message ("No matches for pattern '…'." or one
// beginning with "Error").
std::string grep(const std::vector<std::string>& roots, const std::string& pattern, const GrepOpts& options);

}  // namespace vireo::server::source
