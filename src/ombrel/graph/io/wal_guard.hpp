#pragma once
// The checks that keep a save or an open from stranding commits logged in a graph's
// write-ahead-log sidecar.
#include <cstdint>
#include <expected>
#include <filesystem>

#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/io/portable_writer.hpp"

namespace ombrel::graph::io {

// Before a save to `target`: takes the graph's recorded sidecar off, refuses when the target's
// sidecar holds commits above the graph's (or the destination's) checkpoint, and resets a
// sidecar holding only older commits to a bare header.
[[nodiscard]] std::expected<void, SaveError> guard_write_ahead_log(dir_graph::DirGraph& graph,
                                                                  const std::filesystem::path& target);

// Refuses an open, without a log, of a graph whose sidecar holds commits above
// `checkpoint_lsn`: InvalidData for such commits, Other when the sidecar cannot be read.
[[nodiscard]] std::expected<void, IoError> unrecovered_sidecar_check(const std::filesystem::path& path,
                                                                     std::uint64_t checkpoint_lsn);

}  // namespace ombrel::graph::io
