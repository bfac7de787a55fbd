#pragma once
// The hand-laid metadata sidecars of a disk graph directory: node type metadata ("OMBNTM1"),
// connection type metadata ("OMBCTM1"), type connectivity ("OMBTCN1") and the secondary-label
// codec ("OMBSLBL1", also the portable file's secondary-labels section). Each file is one zstd
// stream of an 8-byte magic, a u32 version 1, a u32 count and the records, little-endian, texts
// as a u32 byte length and the UTF-8 bytes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/disk/sidecar_file.hpp"

namespace ombrel::graph::io::disk {

using dir_graph::ConnectionTypeMetadata;
using dir_graph::NodeTypeMetadata;

// The u32 at `cursor`, moving it by 4: "metadata sidecar truncated" when fewer bytes remain.
[[nodiscard]] std::expected<std::uint32_t, IoError> read_u32(ByteSpan bytes, std::size_t& cursor);
// A length-prefixed UTF-8 text at `cursor`, moving past it: "metadata sidecar truncated",
// "metadata sidecar string truncated", or the UTF-8 fault's own text.
[[nodiscard]] std::expected<std::string, IoError> read_lp_string(ByteSpan bytes, std::size_t& cursor);

// node_type_metadata.bin.zst: nothing is written for an empty map.
[[nodiscard]] std::expected<void, std::string> write_node_type_metadata_bin(const std::filesystem::path& dir,
                                                                            const NodeTypeMetadata& metadata);
Buffer encode_node_type_metadata(const NodeTypeMetadata& metadata);
// The decoded map; none for content shorter than the header or with another magic or version.
[[nodiscard]] std::expected<std::optional<NodeTypeMetadata>, IoError> decode_node_type_metadata(ByteSpan bytes);

// connection_type_metadata.bin.zst: nothing is written for an empty map.
[[nodiscard]] std::expected<void, std::string> write_connection_type_metadata_bin(
    const std::filesystem::path& dir, const ConnectionTypeMetadata& metadata);
Buffer encode_connection_type_metadata(const ConnectionTypeMetadata& metadata);
[[nodiscard]] std::expected<std::optional<ConnectionTypeMetadata>, IoError> decode_connection_type_metadata(
    ByteSpan bytes);

// type_connectivity.bin.zst from the graph's cached connectivity; nothing without one. Fails
// with the collision text when two of its names share a key.
[[nodiscard]] std::expected<void, std::string> write_type_connectivity_bin(const std::filesystem::path& dir,
                                                                           const dir_graph::DirGraph& graph);
// The stored triples whose keys the interner resolves; none without a usable file.
[[nodiscard]] std::expected<std::optional<std::vector<schema::ConnectivityTriple>>, IoError>
read_type_connectivity_bin(const std::filesystem::path& dir, const dir_graph::DirGraph& graph);

// The secondary-labels payload; none when the graph uses no label. Fails when a label's key
// has no name or a count does not fit 32 bits.
[[nodiscard]] std::expected<std::optional<Buffer>, std::string> encode_secondary_label_index(
    const dir_graph::DirGraph& graph);
[[nodiscard]] std::expected<void, std::string> write_secondary_labels_bin(const std::filesystem::path& dir,
                                                                          const dir_graph::DirGraph& graph);
// Installs the payload's labels, keeping live nodes only (sorted, once each); false, with the
// graph unchanged, when the header is not this format.
[[nodiscard]] std::expected<bool, IoError> decode_secondary_label_index(ByteSpan payload,
                                                                        dir_graph::DirGraph& graph);

}  // namespace ombrel::graph::io::disk
