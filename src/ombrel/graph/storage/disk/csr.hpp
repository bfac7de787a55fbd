#pragma once
#include <cstdint>
#include <type_traits>

#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::storage::disk {

// The all-ones u32: a removed CSR entry, and the source and target of a deleted edge.
inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// One node index of a disk graph: its type, its row in the type's column store, and the
// alive bit. An all-zero slot is a dead slot. 16 bytes, little endian, as in node_slots.bin.
struct DiskNodeSlot {
  std::uint64_t node_type = 0;
  std::uint32_t row = 0;
  std::uint32_t flags = 0;

  static constexpr std::uint32_t kAlive = 1;
  bool alive() const { return (flags & kAlive) != 0; }
  friend bool operator==(const DiskNodeSlot&, const DiskNodeSlot&) = default;
};

// One edge index: its source, target and connection type. 16 bytes, as in edge_endpoints.bin.
struct EdgeEndpoints {
  std::uint32_t source = 0;
  std::uint32_t target = 0;
  std::uint64_t conn_type = 0;

  // How reads report a deleted edge.
  static constexpr EdgeEndpoints deleted() { return EdgeEndpoints{kNone, kNone, 0}; }
  bool live() const { return source != kNone; }
  friend bool operator==(const EdgeEndpoints&, const EdgeEndpoints&) = default;
};

// One adjacency entry: the other endpoint and the edge index. An edge of kNone is a hole.
struct CsrEdge {
  std::uint32_t peer = 0;
  std::uint32_t edge = 0;
  friend bool operator==(const CsrEdge&, const CsrEdge&) = default;
};

// An edge queued for the next CSR build: the endpoint record it becomes, so that the build
// reads the queue as the endpoint array it copies into "edge_endpoints.bin".
using PendingEdge = EdgeEndpoints;

static_assert(sizeof(DiskNodeSlot) == 16 && std::is_trivially_copyable_v<DiskNodeSlot>);
static_assert(sizeof(EdgeEndpoints) == 16 && std::is_trivially_copyable_v<EdgeEndpoints>);
static_assert(sizeof(CsrEdge) == 8 && std::is_trivially_copyable_v<CsrEdge>);

}  // namespace ombrel::graph::storage::disk
