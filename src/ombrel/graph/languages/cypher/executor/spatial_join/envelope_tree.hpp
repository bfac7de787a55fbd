#pragma once
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "ombrel/graph/features/spatial/geometry.hpp"

namespace ombrel::graph::languages::cypher::executor::spatial_join {

// An R-tree over bounding boxes, loaded once in bulk and then asked which boxes hold a point:
// the geometry library's STRtree with its default node capacity (10). A box is named by its
// position in the list it was built from. Built and queried on one thread (the library's
// context is per thread).
class EnvelopeTree {
 public:
  explicit EnvelopeTree(std::span<const features::spatial::BoundingBox> boxes);
  ~EnvelopeTree();
  EnvelopeTree(const EnvelopeTree&) = delete;
  EnvelopeTree& operator=(const EnvelopeTree&) = delete;

  // Replaces `hits` with the positions of the boxes whose corners enclose (x, y), borders
  // included, in the tree's order.
  void boxes_holding(double x, double y, std::vector<std::size_t>& hits) const;

 private:
  struct Tree;
  std::vector<std::size_t> positions_;  // the item each tree entry points at
  std::unique_ptr<Tree> tree_;
};

}  // namespace ombrel::graph::languages::cypher::executor::spatial_join
