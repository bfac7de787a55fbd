/*
 * Reads track properties by the shortest route that still agrees with the general property
 * resolution. The constructor resolves the field names once; `at` then settles for a node whether
 * it is a Track and whether its store's columns alone answer for it. The readers branch on that:
 * general resolution for other node types and general names, the cached column where the columns
 * decide, and a lookup through the view otherwise. The cached columns belong to the store seen
 * last, so a Node must be used up before the next `at`.
 */
#include "cadentia/curation/project/detail/track_reads.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "cadentia/curation/project/value_rules.hpp"
#include "common/overloaded.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/values/property_resolution.hpp"
#include "ombrel/graph/storage/column_store/column_store.hpp"
#include "ombrel/graph/storage/node_view.hpp"

namespace cadentia::curation::project::detail {
namespace {

using ombrel::datatypes::Value;
using ombrel::graph::languages::cypher::executor::resolve_node_property;
using ombrel::graph::languages::cypher::executor::resolve_node_property_resolved;
using ombrel::graph::storage::InternedKey;
using ombrel::graph::storage::NodeView;
using ombrel::graph::storage::StrBorrowed;
using ombrel::graph::storage::StrField;
using ombrel::graph::storage::column_store::ColumnStore;
using ombrel::graph::storage::StrMissing;
using ombrel::graph::storage::StrNotString;
using ombrel::graph::storage::StrOwned;

constexpr InternedKey kTrack = InternedKey::from_name("Track");

// In TrackField order.
constexpr std::array<std::string_view, kTrackFieldCount> kFieldNames = {
    "content_hash", "title", "artist_name", "album_name", "original_year", "year", "aggression",
    "aggression_confidence", "aggression_forcefulness", "aggression_harshness", "aggression_tension",
    "aggression_rhythm", "aggression_model_id", "duration_sec", "is_music", "is_canonical", "quality_tier",
    "recording_quality", "popularity", "energy", "arousal_index", "tension_index", "valence_index", "vocalness",
    "flow_smoothness", "bpm", "bpm_confidence", "camelot"};

}  // namespace

TrackReads::TrackReads(const ombrel::graph::dir_graph::DirGraph& graph) : graph_(graph) {
  const bool spatial = graph.get_spatial_config("Track") != nullptr;
  for (std::size_t i = 0; i < kTrackFieldCount; ++i) {
    const std::string_view resolved = graph.resolve_alias("Track", kFieldNames[i]);
    // Tests the resolved name, so a field aliased to the id or the title is general too. Under a
    // spatial configuration all fields are, and none is read straight from its column.
    const bool general = spatial || resolved == "id" || resolved == "title";
    names_[i] = {kFieldNames[i], resolved, InternedKey::from_name(resolved), general};
  }
}

bool TrackReads::reads_columns(const NodeView& view) {
  const ColumnStore* store = view.store();
  if (store == nullptr) return false;
  // Compares by address, so nodes that share a store reuse its columns, and a change of store
  // looks them all up again.
  if (store != columns_store_) {
    columns_store_ = store;
    // A base, an override or an overflow blob can answer for a cell the columns lack.
    columns_decide_ = store->base() == nullptr && !store->has_null_overrides() && !store->has_overflow();
    for (std::size_t i = 0; i < kTrackFieldCount; ++i) {
      const auto slot = store->schema()->slot_of(names_[i].key);
      // A name without a slot in the schema gets null, which the readers take as a missing value.
      columns_[i] = slot.has_value() ? store->column(*slot) : nullptr;
    }
  }
  // These tests depend on the row and cannot be cached with the store. A row that fails them is
  // read through its view instead.
  return columns_decide_ && view.row() < store->row_count() && !store->is_removed(view.row());
}

TrackReads::Node TrackReads::at(const NodeView& view) {
  const bool track = view.node().node_type == kTrack;
  // A node of another type never reaches reads_columns, so it leaves the cached store alone, and
  // `columns` implies `track`.
  return {view, track, track && reads_columns(view)};
}

Value TrackReads::value(const Node& node, TrackField field) {
  const Name& n = name_of(field);
  // Passes the name as asked for, because the resolved one has the aliases of the Track type
  // applied.
  if (!node.track) return resolve_node_property(node.view, n.name, graph_);
  // Must come before the column branch: a general name may have an answer that its column lacks.
  if (n.general) return resolve_node_property_resolved(node.view, n.resolved, n.key, graph_);
  // Any other property the node lacks reads as Null.
  if (node.columns) {
    const Column* column = column_of(field);
    auto cell = column != nullptr ? column->get(node.view.row()) : std::nullopt;
    return cell.has_value() ? std::move(*cell) : Value::null();
  }
  auto stored = node.view.get_value(n.key);
  return stored.has_value() ? std::move(*stored) : Value::null();
}

std::optional<double> TrackReads::number(const Node& node, TrackField field) {
  using Floats = ombrel::graph::storage::column_store::FixedCells<double>;
  if (node.columns && !name_of(field).general && column_of(field) != nullptr) {
    // Only a column of doubles is read directly. For another kind of column get_if gives null, and
    // the read falls through to `value` and number_rule.
    if (const auto* cells = std::get_if<Floats>(&column_of(field)->cells())) {
      const std::uint32_t row = node.view.row();
      // The null marks are checked before the data, since the number behind a null cell means
      // nothing. A row beyond the marks reads as none as well.
      if (row >= cells->nulls.len() || cells->nulls.get(row) != 0) return std::nullopt;
      const double stored = cells->data.get(row);
      // Drops NaN and infinity as number_rule does, so both routes give the same result.
      return std::isfinite(stored) ? std::optional(stored) : std::nullopt;
    }
  }
  return number_rule(value(node, field));
}

// The text read borrows the stored text. What it finds missing reads as none, as in `value`,
// unless the general resolution may still answer.
std::optional<std::string> TrackReads::text(const Node& node, TrackField field) {
  const Name& n = name_of(field);
  const NodeView& view = node.view;
  if (!node.track) return string_rule(resolve_node_property(view, n.name, graph_));
  // Where the columns decide, a cell they lack is missing for the full resolution too: an
  // aliased name resolves to the id or the title, which are general.
  StrField found = StrMissing{};
  // A general field skips this branch even when the columns decide. A field without a column keeps
  // StrMissing and ends up as none.
  if (!n.general && node.columns) {
    if (const Column* column = column_of(field)) found = column->str_field(view.row());
  } else {
    found = view.resolved_field_str("Track", n.resolved, n.key);
  }
  return std::visit(
      common::Overloaded{
          [](const StrBorrowed& s) { return string_rule(s.text); },
          [](const StrOwned& s) { return string_rule(s.text); },
          [](const StrNotString&) -> std::optional<std::string> { return std::nullopt; },
          [&](const StrMissing&) -> std::optional<std::string> {
            // For a name that is not general, missing is final. A general one gets a second, full
            // read, as its answer may come from elsewhere than a stored text.
            if (!n.general) return std::nullopt;
            return string_rule(resolve_node_property_resolved(view, n.resolved, n.key, graph_));
          }},
      found);
}

bool TrackReads::all_null(const Node& node, std::span<const TrackField> fields) const {
  if (!node.track || !node.columns) return false;
  // One general field is enough for false, since its column cannot prove it Null. A field without
  // a column counts as Null, and an empty list gives true. The columns are those of the latest
  // `at`, so `node` must come from that call.
  return std::ranges::none_of(fields, [&](TrackField field) {
    const Column* column = column_of(field);
    return name_of(field).general || (column != nullptr && column->has_value(node.view.row()));
  });
}

}  // namespace cadentia::curation::project::detail
