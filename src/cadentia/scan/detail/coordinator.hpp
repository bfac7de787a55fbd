#pragma once
#include <expected>
#include <filesystem>
#include <span>

#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::scan::detail {

class JobChannel;
struct ScanContext;

// Settles every discovered file in order on the calling thread: reuse by size and
// modification time, else hash and reuse a fresh record of that content, join a pending
// analysis of it, or claim it and queue one job. Stops early once the scan is cancelled.
// Always closes `jobs`. Fails with a cache error the scan cannot go on from, "scan state
// poisoned", or "analysis workers exited early".
[[nodiscard]] std::expected<void, error::CadentiaError> run_coordinator(std::span<const std::filesystem::path> files,
                                                                        const std::filesystem::path& root,
                                                                        const ScanContext& context, JobChannel& jobs);

}  // namespace cadentia::scan::detail
