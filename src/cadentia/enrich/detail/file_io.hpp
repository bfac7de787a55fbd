#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::enrich::detail {

// The whole UTF-8 text of `path`; nothing when its metadata cannot be read (it or its folder
// does not exist). Io when it cannot be read, is a folder or is not UTF-8.
[[nodiscard]] std::expected<std::optional<std::string>, error::CadentiaError> read_text_file(
    const std::filesystem::path& path);

// Replaces `path` with `bytes` through the hidden sibling ".<name>.tmp.<pid>" and one rename, so
// readers see the old or the new file whole; nothing is flushed to stable storage. The folder
// must exist. Fails with Enrich "no parent dir for <path>" or "bad file name <path>", else Io.
[[nodiscard]] std::expected<void, error::CadentiaError> atomic_write(const std::filesystem::path& path,
                                                                     std::string_view bytes);

}  // namespace cadentia::enrich::detail
