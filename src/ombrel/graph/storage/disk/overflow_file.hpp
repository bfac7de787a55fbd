#pragma once
// overflow_edges.bin.zst: the per-node edge lists kept outside the CSR arrays, as two
// compact-codec maps back to back (outgoing, then incoming) in one zstd stream.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrel/graph/storage/disk/csr.hpp"
#include "ombrel/graph/storage/mapped/mapped_file.hpp"

namespace ombrel::graph::storage::disk {

using mapped::IoError;
using OverflowMap = std::unordered_map<std::uint32_t, std::vector<CsrEdge>>;

inline constexpr const char* kOverflowFile = "overflow_edges.bin.zst";

struct OverflowLists {
  OverflowMap outgoing;
  OverflowMap incoming;
};

// The two maps encoded and compressed (zstd level 3); kind Other wrapping the codec error past
// 2 GiB of encoding.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, IoError> encode_overflow_file(const OverflowMap& outgoing,
                                                                                    const OverflowMap& incoming);
// The lists of a file's bytes; a later list of the same node replaces the earlier. Malformed
// input, trailing bytes and payloads over 2 GiB are kind Other wrapping the codec error.
[[nodiscard]] std::expected<OverflowLists, IoError> decode_overflow_file(std::span<const std::uint8_t> file);
// The lists of `dir`/overflow_edges.bin.zst; both empty when the file does not exist.
[[nodiscard]] std::expected<OverflowLists, IoError> read_overflow_file(const std::filesystem::path& dir);

}  // namespace ombrel::graph::storage::disk
