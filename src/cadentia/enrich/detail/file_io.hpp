#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cadentia/error/cadentia_error.hpp"
#include "common/fs/read_file.hpp"

namespace cadentia::enrich::detail {

// The whole UTF-8 text of `path`; nothing when nothing is there (it or its folder does not
// exist). Fails as scan::cache::read_cache_text does: a FIFO, a folder and, unless `links`
// says so, a link are refused.
[[nodiscard]] std::expected<std::optional<std::string>, error::CadentiaError> read_text_file(
    const std::filesystem::path& path, common::fs::Links links = common::fs::Links::kRefuse);

// Replaces `path` with `bytes` through the hidden sibling ".<name>.tmp.<pid>" and one rename, so
// readers see the old or the new file whole; nothing is flushed to stable storage. The folder
// must exist. Fails with Enrich "no parent dir for <path>" or "bad file name <path>", else Io.
[[nodiscard]] std::expected<void, error::CadentiaError> atomic_write(const std::filesystem::path& path,
                                                                     std::string_view bytes);

}  // namespace cadentia::enrich::detail
