#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}
namespace ombrel::graph::storage {
class NodeView;
}

namespace cadentia::curation::project::detail {

// The Track properties the projection reads.
enum class TrackField : std::uint8_t {
  kContentHash,
  kTitle,
  kArtistName,
  kAlbumName,
  kOriginalYear,
  kYear,
  kAggression,
  kAggressionConfidence,
  kAggressionForcefulness,
  kAggressionHarshness,
  kAggressionTension,
  kAggressionRhythm,
  kAggressionModelId,
  kDurationSec,
  kIsMusic,
  kIsCanonical,
  kQualityTier,
  kRecordingQuality,
  kPopularity,
  kEnergy,
  kArousalIndex,
  kTensionIndex,
  kValenceIndex,
  kVocalness,
  kFlowSmoothness,
  kBpm,
  kBpmConfidence,
  kCamelot,
};
inline constexpr std::size_t kTrackFieldCount = 28;

// Reads a Track node's properties as property resolution reads them, the Track type's id and
// title aliases applied, with every name resolved and hashed once per projection instead of at
// each read. A node of another type is read by the general resolution. Borrows the graph.
class TrackReads {
 public:
  explicit TrackReads(const ombrel::graph::dir_graph::DirGraph& graph);

  ombrel::datatypes::Value value(const ombrel::graph::storage::NodeView& view, TrackField field) const;
  // The field by the string rule, read without building a Value where the storage allows.
  std::optional<std::string> text(const ombrel::graph::storage::NodeView& view, TrackField field) const;

 private:
  struct Name {
    std::string_view name;      // as the projection asks for it
    std::string_view resolved;  // after the aliases: "id", "title" or the name itself
    ombrel::graph::storage::InternedKey key;
    // Read by the general resolution: the id, the title, or any name under a spatial
    // configuration, from which a name the node lacks may still answer.
    bool general;
  };
  const Name& name_of(TrackField field) const { return names_[static_cast<std::size_t>(field)]; }

  const ombrel::graph::dir_graph::DirGraph& graph_;
  std::array<Name, kTrackFieldCount> names_;
};

}  // namespace cadentia::curation::project::detail
