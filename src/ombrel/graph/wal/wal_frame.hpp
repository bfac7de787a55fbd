#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ombrel/datatypes/codec/codec.hpp"
#include "ombrel/graph/wal/mutation_op.hpp"

namespace ombrel::graph::wal {

// One committed transaction of the log: its sequence number and the operations it applied.
struct WalFrame {
  std::uint64_t lsn = 0;
  std::vector<MutationOp> ops;
  friend bool operator==(const WalFrame&, const WalFrame&) = default;
};

// A frame whose operations were read and found sound but not kept.
struct CheckedFrame {
  std::uint64_t lsn = 0;
};

// The largest frame payload a decode accepts.
inline constexpr std::uint64_t kMaxFramePayload = 0xFFFFFFFFULL;

// Decodes one frame payload, allowing as much preallocation as the payload is long.
[[nodiscard]] std::expected<WalFrame, datatypes::codec::CodecError> decode_frame_payload(
    std::span<const std::uint8_t> payload);
// Refuses exactly what decode_frame_payload refuses, without building the operations.
[[nodiscard]] std::expected<CheckedFrame, datatypes::codec::CodecError> check_frame_payload(
    std::span<const std::uint8_t> payload);

}  // namespace ombrel::graph::wal

namespace ombrel::datatypes::codec {

template <>
struct WireFormat<graph::wal::WalFrame> {
  // Lists reserve no more than the input left and at most 1 MiB worth of elements.
  static WireResult<graph::wal::WalFrame> decode(Reader& in);
};

template <>
struct WireFormat<graph::wal::CheckedFrame> {
  static WireResult<graph::wal::CheckedFrame> decode(Reader& in);
};

}  // namespace ombrel::datatypes::codec
