#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ombrel/datatypes/interner_collision.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/write_planning.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::mutation {

// What an updated node held before a bulk load changed it: its value of each indexed
// property (none when absent) and its unique claims.
struct UpdatedRowPreImage {
  std::uint32_t node = 0;
  std::vector<std::pair<std::string, std::optional<datatypes::Value>>> values;
  std::vector<dir_graph::UniqueClaim> claims;
};

// Brings a node type's equality, range and composite indexes and unique maps up to date after
// one bulk load: entry by entry when the load touched a small share of the type, else by
// rebuilding them from the nodes. Set up before the rows are queued; updated nodes give their
// pre-images while queued, before anything is written.
class UpdateFold {
 public:
  static UpdateFold for_batch(const dir_graph::DirGraph& graph, std::string_view node_type, std::size_t rows);

  // Takes the node's pre-image the first time a row of the load updates it, when tracked.
  void note_update(const dir_graph::DirGraph& graph, std::string_view node_type, std::uint32_t node);
  // Folds in the `created` newest nodes of the type and the changes of the updated ones, or
  // rebuilds the type's indexes when that is cheaper or the changes cannot be followed.
  [[nodiscard]] std::expected<void, datatypes::InternerCollision> fold_or_rebuild(dir_graph::DirGraph& graph,
                                                                                  std::string_view node_type,
                                                                                  std::size_t created,
                                                                                  std::size_t updated) &&;

  bool tracks() const { return track_; }
  const std::vector<UpdatedRowPreImage>& pre_images() const { return pre_images_; }

 private:
  std::vector<std::string> indexed_;  // sorted, once each
  std::vector<UpdatedRowPreImage> pre_images_;
  std::unordered_set<std::uint32_t> seen_;
  bool track_ = false;
};

}  // namespace ombrel::graph::mutation
