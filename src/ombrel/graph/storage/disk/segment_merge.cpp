/*
 * Combines the arrays of several segments into one graph-wide set by renumbering nodes and edges
 * in segment order. place_segments runs first and gives every segment its node and edge bases; the
 * later steps rely on those bases and on the limits it has checked. merge_segments then walks the
 * nodes in ascending order, and append_runs collects each node's edges from the segments that hold
 * rows for it. The connection-type index and the peer-count histogram are regrouped by type in
 * ordered maps. A range that fails its check ends the whole merge with an error, so no partial
 * result is returned.
 */
#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/storage/disk/segment_csr.hpp"

namespace ombrel::graph::storage::disk {

namespace {

// Totals must stay below this value so that every node and edge number fits in 32 bits.
constexpr std::uint64_t kIndexLimit = std::uint64_t{1} << 32;

IoError damaged(std::size_t segment, std::string_view what) {
  return io::io_error(io::IoKind::InvalidData,
                      fmt::format("disk graph segment {} is damaged: {}", segment, what));
}

// Where one segment's rows sit among the graph's nodes.
struct SegmentPlace {
  // Nodes [node_base, node_end) are the segment's own, and edge_base is added to its edge numbers.
  // With segments of 3 and 2 endpoint records the edge bases are 0 and 3, so edge 1 of the second
  // becomes edge 4.
  std::uint64_t node_base = 0;
  std::uint64_t node_end = 0;
  std::uint32_t edge_base = 0;
  bool graph_wide = false;  // offsets indexed by graph-wide node, not by the segment's own row
};

// The half-open range [first, second) of entries `offsets` gives row `row`, checked against
// an array of `limit` entries; none when the row is past the offsets.
std::expected<std::optional<std::pair<std::uint64_t, std::uint64_t>>, IoError> row_range(
    std::span<const std::uint64_t> offsets, std::uint64_t row, std::uint64_t limit, std::size_t segment) {
  // A row needs its own offset and the next one. Offsets {0, 2, 5} give row 1 the range [2, 5) and
  // row 2 none. Empty offsets give none for every row. Callers decide whether none means no
  // entries or damage.
  if (row + 1 >= offsets.size()) return std::nullopt;
  const std::uint64_t begin = offsets[row];
  const std::uint64_t end = offsets[row + 1];
  // Once this check passes, callers can index the array over the range without testing each entry.
  if (begin > end || end > limit) return std::unexpected(damaged(segment, "an offsets range lies outside its array"));
  return std::pair{begin, end};
}

std::expected<std::vector<SegmentPlace>, IoError> place_segments(std::span<const SegmentCsr> segments) {
  std::vector<SegmentPlace> places;
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const SegmentCsr& seg = segments[s];
    SegmentPlace place;
    place.node_base = nodes;
    place.node_end = nodes + seg.node_slots.len();
    // The cast loses nothing: the previous round returned an error if the running total had
    // reached 2^32.
    place.edge_base = static_cast<std::uint32_t>(edges);
    // Local rows need one offset more than there are node slots. A longer out_offsets marks rows
    // numbered by graph-wide node, and this choice governs in_offsets too. With 3 slots, 4 offsets
    // are local and 9 are graph-wide.
    place.graph_wide = seg.out_offsets.len() > seg.node_slots.len() + 1;
    nodes = place.node_end;
    edges += seg.edge_endpoints.len();
    if (nodes >= kIndexLimit) return std::unexpected(damaged(s, "the node slots of all segments reach 2^32"));
    if (edges >= kIndexLimit) return std::unexpected(damaged(s, "the edge records of all segments reach 2^32"));
    places.push_back(place);
  }
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const SegmentCsr& seg = segments[s];
    // Coverage is required only for local rows. A graph-wide segment may have offsets that stop
    // before the last node, and a segment without slots has no rows of its own to cover.
    const bool local_rows = !places[s].graph_wide && !seg.node_slots.empty();
    if (local_rows && (seg.out_offsets.len() < seg.node_slots.len() + 1 ||
                       seg.in_offsets.len() < seg.node_slots.len() + 1)) {
      return std::unexpected(damaged(s, "its offsets do not cover its nodes"));
    }
  }
  return places;
}

// Appends node `node`'s runs of one direction from every segment, edge numbers rebased.
std::expected<void, IoError> append_runs(std::span<const SegmentCsr> segments, std::span<const SegmentPlace> places,
                                         std::uint64_t node, bool outgoing, mapped::HeapRecords<CsrEdge>& out) {
  // Segments are visited in order and their runs are joined without sorting, so a node's merged
  // run keeps segment order and the order within each segment. Several segments can contribute to
  // one node when some are graph-wide.
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const SegmentCsr& seg = segments[s];
    const SegmentPlace& place = places[s];
    if (!place.graph_wide && (node < place.node_base || node >= place.node_end)) continue;
    const std::uint64_t row = place.graph_wide ? node : node - place.node_base;
    const auto offsets = outgoing ? seg.out_offsets.as_slice() : seg.in_offsets.as_slice();
    const auto entries = outgoing ? seg.out_edges.as_slice() : seg.in_edges.as_slice();
    auto range = row_range(offsets, row, entries.size(), s);
    if (!range) return std::unexpected(std::move(range.error()));
    // Nodes past the end of a segment's offsets simply have no edges there, which is normal for
    // graph-wide rows.
    if (!*range) continue;
    for (std::uint64_t i = (*range)->first; i < (*range)->second; ++i) {
      // Only the edge number is rebased; the peer is copied as stored, so it must already be a
      // graph-wide node number.
      out.push_back(CsrEdge{entries[i].peer, entries[i].edge + place.edge_base});
    }
  }
  return {};
}

// Common result shape of both merges: the entries of types[i] run from offsets[i] to offsets[i +
// 1]. These bounds count sources in the index but (peer, count) pairs in the histogram.
struct TypeArrays3 {
  MmapOrVec<std::uint64_t> types;
  MmapOrVec<std::uint64_t> offsets;
  MmapOrVec<std::uint32_t> values;
};

// The sources of every connection type, segment after segment, local rows raised by their base.
std::expected<TypeArrays3, IoError> merge_conn_type_index(std::span<const SegmentCsr> segments,
                                                          std::span<const SegmentPlace> places) {
  std::map<std::uint64_t, std::vector<std::pair<std::size_t, std::size_t>>> by_type;  // (segment, type index)
  std::size_t total = 0;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const auto types = segments[s].conn_type_index_types.as_slice();
    for (std::size_t i = 0; i < types.size(); ++i) {
      auto& list = by_type[types[i]];
      // If a segment lists a type twice, only the first listing is used, so its sources aren't
      // gathered again from the second.
      if (std::none_of(list.begin(), list.end(), [&](const auto& entry) { return entry.first == s; })) {
        list.emplace_back(s, i);
      }
    }
    total += segments[s].conn_type_index_sources.len();
  }
  mapped::HeapRecords<std::uint64_t> types;
  mapped::HeapRecords<std::uint64_t> offsets;
  mapped::HeapRecords<std::uint32_t> sources;
  types.reserve(by_type.size());
  offsets.reserve(by_type.size() + 1);
  sources.reserve(total);
  for (const auto& [type, list] : by_type) {
    types.push_back(type);
    // The offset is recorded before the type's sources are added, and one closing offset follows
    // the loop. Types with 2 and 3 sources produce {0, 2, 5}.
    offsets.push_back(sources.size());
    for (const auto& [s, i] : list) {
      const SegmentCsr& seg = segments[s];
      // Sources in a local segment are row numbers: with node_base 10, rows 0 and 2 become nodes
      // 10 and 12. Graph-wide segments already store node numbers, so nothing is added.
      const auto add = static_cast<std::uint32_t>(places[s].graph_wide ? 0 : places[s].node_base);
      auto range = row_range(seg.conn_type_index_offsets.as_slice(), i, seg.conn_type_index_sources.len(), s);
      if (!range) return std::unexpected(std::move(range.error()));
      // Unlike a node without a row in append_runs, a listed type without offsets counts as
      // damage.
      if (!*range) return std::unexpected(damaged(s, "its connection-type index lacks offsets"));
      for (std::uint64_t k = (*range)->first; k < (*range)->second; ++k) {
        sources.push_back(seg.conn_type_index_sources.get(k) + add);
      }
    }
  }
  offsets.push_back(sources.size());
  return TypeArrays3{MmapOrVec<std::uint64_t>::from_records(std::move(types)),
                     MmapOrVec<std::uint64_t>::from_records(std::move(offsets)),
                     MmapOrVec<std::uint32_t>::from_records(std::move(sources))};
}

// Per type and peer, the counts of every segment summed (capped at the u32 maximum).
std::expected<TypeArrays3, IoError> merge_peer_count_histogram(std::span<const SegmentCsr> segments) {
  // Ordered maps make types, and peers within a type, come out ascending and without duplicates.
  // Sums are kept in 64 bits so that adding u32 counts doesn't wrap before the cap is applied.
  std::map<std::uint64_t, std::map<std::uint32_t, std::uint64_t>> counts;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const SegmentCsr& seg = segments[s];
    const auto types = seg.peer_count_types.as_slice();
    const auto entries = seg.peer_count_entries.as_slice();
    for (std::size_t i = 0; i < types.size(); ++i) {
      auto& peers = counts[types[i]];
      // Entries are flat (peer, count) pairs while the offsets count pairs, hence the halved limit
      // here and the doubled index below. Pair 3 occupies elements 6 and 7.
      auto range = row_range(seg.peer_count_offsets.as_slice(), i, entries.size() / 2, s);
      if (!range) return std::unexpected(std::move(range.error()));
      if (!*range) return std::unexpected(damaged(s, "its peer-count histogram lacks offsets"));
      for (std::uint64_t u = (*range)->first; u < (*range)->second; ++u) peers[entries[2 * u]] += entries[2 * u + 1];
    }
  }
  mapped::HeapRecords<std::uint64_t> types;
  mapped::HeapRecords<std::uint64_t> offsets;
  mapped::HeapRecords<std::uint32_t> entries;
  types.reserve(counts.size());
  offsets.reserve(counts.size() + 1);
  for (const auto& [type, peers] : counts) {
    types.push_back(type);
    offsets.push_back(entries.size() / 2);
    for (const auto& [peer, count] : peers) {
      entries.push_back(peer);
      // Counts of 4000000000 and 1000000000 sum to 5000000000 and are stored as 4294967295.
      entries.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max())));
    }
  }
  offsets.push_back(entries.size() / 2);
  return TypeArrays3{MmapOrVec<std::uint64_t>::from_records(std::move(types)),
                     MmapOrVec<std::uint64_t>::from_records(std::move(offsets)),
                     MmapOrVec<std::uint32_t>::from_records(std::move(entries))};
}

}  // namespace

std::expected<SegmentCsr, IoError> merge_segments(std::span<const SegmentCsr> segments) {
  auto places = place_segments(segments);
  if (!places) return std::unexpected(std::move(places.error()));
  // Node ranges follow one another without gaps, so the last segment's end is the node total. With
  // no segments the total is 0 and the merged edge offsets hold just their initial 0.
  const std::uint64_t nodes = places->empty() ? 0 : places->back().node_end;
  mapped::HeapRecords<DiskNodeSlot> slots;
  mapped::HeapRecords<EdgeEndpoints> endpoints;
  std::size_t out_total = 0;
  std::size_t in_total = 0;
  for (const SegmentCsr& seg : segments) {
    // Slots and endpoints must be joined in the order place_segments used, since the bases are
    // positions in these concatenated arrays.
    slots.insert(slots.end(), seg.node_slots.as_slice().begin(), seg.node_slots.as_slice().end());
    endpoints.insert(endpoints.end(), seg.edge_endpoints.as_slice().begin(), seg.edge_endpoints.as_slice().end());
    out_total += seg.out_edges.len();
    in_total += seg.in_edges.len();
  }
  // The leading 0 lets each node append only its end. Nodes with 2, 0 and 3 outgoing edges give
  // {0, 2, 2, 5}.
  mapped::HeapRecords<std::uint64_t> out_offsets{0};
  mapped::HeapRecords<std::uint64_t> in_offsets{0};
  mapped::HeapRecords<CsrEdge> out_edges;
  mapped::HeapRecords<CsrEdge> in_edges;
  out_offsets.reserve(nodes + 1);
  in_offsets.reserve(nodes + 1);
  out_edges.reserve(out_total);
  in_edges.reserve(in_total);
  for (std::uint64_t node = 0; node < nodes; ++node) {
    if (auto ok = append_runs(segments, *places, node, true, out_edges); !ok) return std::unexpected(ok.error());
    // The end offset must be pushed after the node's runs, even when none were added, so that
    // offsets stay aligned with node numbers.
    out_offsets.push_back(out_edges.size());
    if (auto ok = append_runs(segments, *places, node, false, in_edges); !ok) return std::unexpected(ok.error());
    in_offsets.push_back(in_edges.size());
  }
  auto index = merge_conn_type_index(segments, *places);
  if (!index) return std::unexpected(std::move(index.error()));
  auto histogram = merge_peer_count_histogram(segments);
  if (!histogram) return std::unexpected(std::move(histogram.error()));
  SegmentCsr merged;
  merged.node_slots = MmapOrVec<DiskNodeSlot>::from_records(std::move(slots));
  merged.out_offsets = MmapOrVec<std::uint64_t>::from_records(std::move(out_offsets));
  merged.out_edges = MmapOrVec<CsrEdge>::from_records(std::move(out_edges));
  merged.in_offsets = MmapOrVec<std::uint64_t>::from_records(std::move(in_offsets));
  merged.in_edges = MmapOrVec<CsrEdge>::from_records(std::move(in_edges));
  merged.edge_endpoints = MmapOrVec<EdgeEndpoints>::from_records(std::move(endpoints));
  merged.conn_type_index_types = std::move(index->types);
  merged.conn_type_index_offsets = std::move(index->offsets);
  merged.conn_type_index_sources = std::move(index->values);
  merged.peer_count_types = std::move(histogram->types);
  merged.peer_count_offsets = std::move(histogram->offsets);
  merged.peer_count_entries = std::move(histogram->values);
  return merged;
}

}  // namespace ombrel::graph::storage::disk
