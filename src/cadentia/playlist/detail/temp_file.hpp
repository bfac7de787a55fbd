#pragma once
#include <expected>
#include <filesystem>
#include <string_view>

#include "cadentia/error/cadentia_error.hpp"
#include "common/fs/pending_file.hpp"

namespace cadentia::playlist::detail {

// Temporary names beside `target`: ".{name}.tmp.{pid}" first, then ".1", ".2", ... appended.
common::fs::TempNameFn temp_names(const std::filesystem::path& target);

// Replaces `target` with `bytes` through a temporary file beside it and one rename, flushed to
// stable storage; readers see the old file or the new one whole. On failure (Io) the temporary
// file is gone and the target untouched.
[[nodiscard]] std::expected<void, error::CadentiaError> replace_with(const std::filesystem::path& target,
                                                                     std::string_view bytes);

}  // namespace cadentia::playlist::detail
