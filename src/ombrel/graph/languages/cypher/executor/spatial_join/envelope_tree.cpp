/*
 * Loads bounding boxes into a GEOS STRtree and answers point lookups with box positions. The
 * constructor numbers the boxes and inserts each with a pointer to its number; a query passes a
 * callback that copies the numbers behind those pointers into the caller's vector. A tree or point
 * that could not be made shows up as an empty result, not as an error.
 */
#include "ombrel/graph/languages/cypher/executor/spatial_join/envelope_tree.hpp"

#include <geos_c.h>

#include "ombrel/graph/features/spatial/detail/geos.hpp"

namespace ombrel::graph::languages::cypher::executor::spatial_join {
namespace {

constexpr std::size_t kNodeCapacity = 10;

// The casts must mirror what the constructor inserts, a pointer into positions_, and what
// boxes_holding passes, its vector.
void collect_hit(void* item, void* hits) {
  static_cast<std::vector<std::size_t>*>(hits)->push_back(*static_cast<const std::size_t*>(item));
}

}  // namespace

// The library's tree with the context it was made in.
struct EnvelopeTree::Tree {
  // Declared before strtree because members are initialised in declaration order and strtree's
  // initialiser uses it.
  GEOSContextHandle_t context = features::spatial::detail::geos_context();
  GEOSSTRtree* strtree = GEOSSTRtree_create_r(context, kNodeCapacity);  // null when making it failed

  Tree() = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree() {
    if (strtree != nullptr) GEOSSTRtree_destroy_r(context, strtree);
  }
};

EnvelopeTree::EnvelopeTree(std::span<const features::spatial::BoundingBox> boxes)
    : tree_(std::make_unique<Tree>()) {
  positions_.reserve(boxes.size());
  // Filled completely before the first insert: the tree keeps pointers to these elements, and
  // growing the vector later could move them.
  for (std::size_t i = 0; i < boxes.size(); ++i) positions_.push_back(i);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const features::spatial::BoundingBox& box = boxes[i];
    // The tree copies the rectangle's envelope; the rectangle itself is not kept.
    features::spatial::detail::GeosGeometry rectangle(
        GEOSGeom_createRectangle_r(tree_->context, box.min.x, box.min.y, box.max.x, box.max.y));
    if (rectangle == nullptr || tree_->strtree == nullptr) continue;  // a refused box has no interior point
    GEOSSTRtree_insert_r(tree_->context, tree_->strtree, rectangle.get(), &positions_[i]);
  }
}

EnvelopeTree::~EnvelopeTree() = default;

void EnvelopeTree::boxes_holding(double x, double y, std::vector<std::size_t>& hits) const {
  // Cleared before the early returns, so a failed lookup cannot leave the previous point's hits
  // behind.
  hits.clear();
  if (tree_->strtree == nullptr) return;
  const features::spatial::detail::GeosGeometry point(GEOSGeom_createPointFromXY_r(tree_->context, x, y));
  if (point == nullptr) return;
  GEOSSTRtree_query_r(tree_->context, tree_->strtree, point.get(), collect_hit, &hits);
}

}  // namespace ombrel::graph::languages::cypher::executor::spatial_join
