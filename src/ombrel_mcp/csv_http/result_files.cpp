#include "ombrel_mcp/csv_http/result_files.hpp"

#include <algorithm>
#include <system_error>

namespace ombrel_mcp::csv_http {

void ResultFiles::add(std::filesystem::path path) {
  const std::lock_guard lock(mutex_);
  written_.emplace_back(std::move(path), Clock::now());
}

// A file already gone (removed by hand, or its directory replaced) is simply forgotten.
void ResultFiles::remove_written_before(Clock::time_point cutoff) {
  const std::lock_guard lock(mutex_);
  const auto end = std::find_if(written_.begin(), written_.end(), [cutoff](const auto& file) { return file.second >= cutoff; });
  for (auto file = written_.begin(); file != end; ++file) {
    std::error_code ignored;
    std::filesystem::remove(file->first, ignored);
  }
  written_.erase(written_.begin(), end);
}

}  // namespace ombrel_mcp::csv_http
