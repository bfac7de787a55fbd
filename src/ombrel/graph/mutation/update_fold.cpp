/*
 * Chooses between patching a type's index entries and rebuilding them after a bulk load. for_batch
 * collects the indexed properties and decides on tracking, note_update stores old values and
 * claims while rows are queued, and fold_or_rebuild compares them with the graph once the rows are
 * written. Calling note_update after the write would make old and current equal, and the change
 * would be lost. Each choice to rebuild falls before the first index write, so a rebuild does not
 * start from a half-folded state.
 */
#include "ombrel/graph/mutation/update_fold.hpp"

#include <algorithm>
#include <limits>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/dir_graph/index_upkeep.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"

namespace ombrel::graph::mutation {
namespace {

using datatypes::InternerCollision;
using datatypes::Value;
using dir_graph::DirGraph;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Stops at kMax instead of wrapping, so a huge cost still compares as huge. Dividing first detects
// the overflow without causing it.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > kMax / b ? kMax : a * b;
}

// A type without nodes counts 0, which keeps track_ false in for_batch.
std::uint64_t node_count(const DirGraph& graph, std::string_view node_type) {
  const auto nodes = graph.type_indices.get(node_type);
  return nodes.has_value() ? nodes->size() : 0;
}

bool has_unique_constraint(const DirGraph& graph, std::string_view node_type) {
  return std::any_of(graph.unique_indices.begin(), graph.unique_indices.end(),
                     [&](const auto& entry) { return entry.first.first == node_type; });
}

// One indexed value an update changed.
struct UpdateMove {
  std::string property;
  // An empty optional means the node lacks the property at that time. The two are not both empty,
  // since changed_values skips equal pairs.
  std::optional<Value> old;
  std::optional<Value> current;
  std::uint32_t node = 0;
};

std::vector<UpdateMove> changed_values(const DirGraph& graph, std::string_view node_type,
                                       const std::vector<UpdatedRowPreImage>& pre_images) {
  std::vector<UpdateMove> moves;
  for (const UpdatedRowPreImage& pre : pre_images) {
    for (const auto& [property, old] : pre.values) {
      std::optional<Value> current = dir_graph::indexed_value(graph, node_type, property, pre.node);
      if (old == current) continue;
      moves.push_back({property, old, std::move(current), pre.node});
    }
  }
  return moves;
}

// Folding costs about one index operation per move, each on a posting list of up to `worst`
// nodes; a rebuild about one pass over the type's nodes per index.
bool rebuild_is_cheaper(const DirGraph& graph, std::string_view node_type, std::size_t moves) {
  const std::uint64_t n = node_count(graph, node_type);
  std::uint64_t indexes = 0;
  std::uint64_t worst = 1;
  const auto spread = [&](const auto& map) {
    for (const auto& [key, index] : map) {
      if (key.first != node_type) continue;
      ++indexes;
      // Average nodes per index entry, with max(…, 1) guarding an empty index against division by
      // zero.
      worst = std::max<std::uint64_t>(worst, n / std::max<std::uint64_t>(index.iter().size(), 1));
    }
  };
  spread(graph.property_indices);
  spread(graph.range_indices);
  for (const auto& [key, index] : graph.composite_indices) {
    if (key.first != node_type) continue;
    ++indexes;
    // A composite index is charged as if one posting list held all the type's nodes.
    worst = std::max(worst, n);
  }
  // Below 2^60, the factor 16 used next cannot overflow 64 bits.
  if (indexes == 0 || saturating_product(n, indexes) >= (std::uint64_t{1} << 60)) return false;
  // With 1000 nodes and one index of 10 entries, worst is 100 and the rebuild side 16000: 161
  // moves (16100) rebuild, 160 moves (16000) fold.
  return 16 * n * indexes < saturating_product(moves, worst);
}

void install_stored_claims(DirGraph& graph, std::string_view node_type, std::uint32_t node) {
  dir_graph::apply_property_write_plan(graph, {{}, dir_graph::stored_unique_claims(graph, node_type, node)}, node);
}

}  // namespace

// Tracking needs rows * 4 to stay below the node count: for 1000 nodes, 249 rows are tracked and
// 250 are not.
UpdateFold UpdateFold::for_batch(const DirGraph& graph, std::string_view node_type, std::size_t rows) {
  UpdateFold fold;
  fold.indexed_ = dir_graph::single_value_indexed_properties(graph, node_type);
  for (const auto& [key, index] : graph.composite_indices) {
    if (key.first == node_type) fold.indexed_.insert(fold.indexed_.end(), key.second.begin(), key.second.end());
  }
  std::sort(fold.indexed_.begin(), fold.indexed_.end());
  fold.indexed_.erase(std::unique(fold.indexed_.begin(), fold.indexed_.end()), fold.indexed_.end());
  const bool maintained = !fold.indexed_.empty() || has_unique_constraint(graph, node_type);
  // Pre-images pay off only when the load touches a small share of the type.
  fold.track_ = maintained && saturating_product(rows, 4) < node_count(graph, node_type);
  return fold;
}

void UpdateFold::note_update(const DirGraph& graph, std::string_view node_type, std::uint32_t node) {
  // Later rows for the same node are skipped, so its claims are released once and each property
  // gives at most one move.
  if (!track_ || !seen_.insert(node).second) return;
  UpdatedRowPreImage pre{node, {}, {}};
  pre.values.reserve(indexed_.size());
  for (const std::string& property : indexed_) {
    pre.values.emplace_back(property, dir_graph::indexed_value(graph, node_type, property, node));
  }
  if (has_unique_constraint(graph, node_type)) pre.claims = dir_graph::stored_unique_claims(graph, node_type, node);
  pre_images_.push_back(std::move(pre));
}

std::expected<void, InternerCollision> UpdateFold::fold_or_rebuild(DirGraph& graph, std::string_view node_type,
                                                                   std::size_t created, std::size_t updated) && {
  const auto rebuild = [&] { return dir_graph::rebuild_type_indexes(graph, node_type); };
  // Updated nodes without pre-images leave old entries no one can find one by one.
  if (updated > 0 && !track_) return rebuild();
  const bool unique = has_unique_constraint(graph, node_type);
  if (!unique && !dir_graph::type_has_user_indexes(graph, node_type)) return {};
  std::vector<std::uint32_t> fresh;
  if (created > 0) {
    auto tail = dir_graph::appended_tail(graph, node_type, created);
    if (!tail.has_value()) return rebuild();
    fresh = std::move(*tail);
  }
  const std::vector<UpdateMove> moves = changed_values(graph, node_type, pre_images_);
  if (!moves.empty() && rebuild_is_cheaper(graph, node_type, moves.size())) return rebuild();
  // Claims are weighed apart from moves: with 1000 nodes, 200 touched ones fold (1000 is not below
  // 1000) and 201 rebuild.
  if (unique && node_count(graph, node_type) < saturating_product(created + pre_images_.size(), 5)) return rebuild();

  for (const std::uint32_t node : fresh) dir_graph::update_property_indices_for_add(graph, node_type, node);
  for (const UpdateMove& move : moves) {
    // Three cases: value gone, value new (old is empty) and value replaced. The last two both go
    // through the set call.
    if (move.old.has_value() && !move.current.has_value()) {
      dir_graph::update_property_indices_for_remove(graph, node_type, move.node, move.property, *move.old);
    } else if (move.current.has_value()) {
      dir_graph::update_property_indices_for_set(graph, node_type, move.node, move.property, move.old, *move.current);
    }
  }
  if (!unique) return {};
  // All old claims go before any new one is installed, so two updated nodes can swap a unique
  // value without one meeting the other's old claim.
  for (const UpdatedRowPreImage& pre : pre_images_) dir_graph::release_unique_claims(graph, pre.claims, pre.node);
  for (const std::uint32_t node : fresh) install_stored_claims(graph, node_type, node);
  for (const UpdatedRowPreImage& pre : pre_images_) install_stored_claims(graph, node_type, pre.node);
  return {};
}

}  // namespace ombrel::graph::mutation
