#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}
namespace ombrel::graph::storage {
class NodeView;
namespace column_store {
class ColumnStore;
class TypedColumn;
}  // namespace column_store
}  // namespace ombrel::graph::storage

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
// each read. Where a column store decides its cells by its own columns alone, a field's column
// is found once per store and read directly. A node of another type is read by the general
// resolution. Borrows the graph, which must not be written while this lives.
class TrackReads {
 public:
  explicit TrackReads(const ombrel::graph::dir_graph::DirGraph& graph);

  // How one node's fields are read, worked out once for all its fields. Borrows the view; valid
  // until the next `at`.
  struct Node {
    const ombrel::graph::storage::NodeView& view;
    bool track;    // of type Track; a node of another type is read by the general resolution
    bool columns;  // its cells are exactly its store's own column cells (see reads_columns)
  };
  Node at(const ombrel::graph::storage::NodeView& view);

  ombrel::datatypes::Value value(const Node& node, TrackField field);
  // The field by the number rule, read without building a Value from a float column.
  std::optional<double> number(const Node& node, TrackField field);
  // The field by the string rule, read without building a Value where the storage allows.
  std::optional<std::string> text(const Node& node, TrackField field);
  // True when the node's columns show that each of `fields` reads as Null; false when they hold
  // one of them or cannot tell.
  bool all_null(const Node& node, std::span<const TrackField> fields) const;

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
  using Column = ombrel::graph::storage::column_store::TypedColumn;
  // True when the view's cells are exactly its store's own column cells: a live row of a store
  // without a mapped base, null overrides or overflow blobs. Finds the store's columns once.
  bool reads_columns(const ombrel::graph::storage::NodeView& view);
  // The field's column in the store reads_columns last saw; null when the store has none.
  const Column* column_of(TrackField field) const { return columns_[static_cast<std::size_t>(field)]; }

  const ombrel::graph::dir_graph::DirGraph& graph_;
  std::array<Name, kTrackFieldCount> names_;
  const ombrel::graph::storage::column_store::ColumnStore* columns_store_ = nullptr;  // whose columns
                                                                                       // `columns_` are
  bool columns_decide_ = false;  // whether that store's own columns decide its cells
  std::array<const Column*, kTrackFieldCount> columns_{};  // by field; null without a column
};

}  // namespace cadentia::curation::project::detail
