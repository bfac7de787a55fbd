#pragma once
// The segment manifest seg_manifest.json: one summary per segment folder of a snapshot.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/graph/storage/mapped/mapped_file.hpp"

namespace ombrel::graph::storage::disk {

using mapped::IoError;

inline constexpr const char* kManifestFile = "seg_manifest.json";

struct NumericMinMax {
  double min = 0;
  double max = 0;
};
// An indexed pair without a stored value range.
struct StringBloomPlaceholder {};
using PropRange = std::variant<NumericMinMax, StringBloomPlaceholder>;

// (FNV-1a of the node type name, FNV-1a of the property name, range).
using IndexedPropRange = std::tuple<std::uint64_t, std::uint64_t, PropRange>;

struct SegmentSummary {
  std::uint32_t segment_id = 0;
  std::uint32_t node_id_lo = 0;
  std::uint32_t node_id_hi = 0;  // one past the segment's last node
  std::uint64_t edge_count = 0;
  std::set<std::uint64_t> conn_types;
  std::unordered_map<std::uint64_t, std::uint32_t> node_type_counts;
  std::vector<IndexedPropRange> indexed_prop_ranges;

  // An empty summary of segment `id` starting at node `lo`.
  static SegmentSummary create(std::uint32_t id, std::uint32_t lo) { return SegmentSummary{id, lo, lo, 0, {}, {}, {}}; }
};

struct SegmentManifest {
  std::vector<SegmentSummary> segments;

  void append(SegmentSummary summary) { segments.push_back(std::move(summary)); }
  // Writes `dir`/seg_manifest.json (pretty JSON, no trailing line feed); durable once the
  // generation holding it is published.
  [[nodiscard]] std::expected<void, IoError> save_to(const std::filesystem::path& dir) const;
};

// The manifest's JSON text.
std::string manifest_json(const SegmentManifest& manifest);
// The summaries of `dir`/seg_manifest.json; none when it is missing, unreadable or invalid.
std::vector<SegmentSummary> read_segment_summaries(const std::filesystem::path& dir);

// 64-bit FNV-1a of `text`'s bytes.
std::uint64_t fnv1a64(std::string_view text);

// "seg_" and the number zero-padded to at least three digits.
std::string segment_dir_name(std::uint32_t number);
// The folders of `dir` named "seg_" and a decimal u32 (an optional "+", leading zeros allowed),
// sorted by number, ties in listing order; links and files are skipped, and an unreadable
// `dir` lists nothing.
std::vector<std::pair<std::uint32_t, std::filesystem::path>> enumerate_segment_dirs(const std::filesystem::path& dir);

}  // namespace ombrel::graph::storage::disk
