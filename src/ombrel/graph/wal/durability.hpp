#pragma once
// Read-only checks of whether a graph's sidecar holds committed work its file lacks.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/graph/wal/wal_frame.hpp"
#include "ombrel/graph/wal/wal_sidecar.hpp"

namespace ombrel::graph::wal {

struct DurabilityError {
  enum class Kind : std::uint8_t { Io, Refused };
  Kind kind = Kind::Io;
  std::string message;
  friend bool operator==(const DurabilityError&, const DurabilityError&) = default;
};

// The scan of a sidecar (an empty one when it does not exist). Damage stops the scan with its
// warning on standard error.
[[nodiscard]] std::expected<FrameScan, DurabilityError> scan_sidecar(const std::filesystem::path& sidecar,
                                                                     FrameDecode decode = FrameDecode::Keep);
// The intact frames of a sidecar in file order; none when it does not exist. Damage stops the
// read with its warning on standard error. With FrameDecode::Check the frames carry only their
// sequence numbers.
[[nodiscard]] std::expected<std::vector<WalFrame>, DurabilityError> read_sidecar(
    const std::filesystem::path& sidecar, FrameDecode decode = FrameDecode::Keep);
// The graph's sidecar when it holds a frame above `checkpoint`, before its damage or after it.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, DurabilityError> unrecovered_sidecar(
    const std::filesystem::path& graph, std::uint64_t checkpoint);

}  // namespace ombrel::graph::wal
