/*
 * Keeps a journal beside a wrapped backend: identity records, upserts, and images of nodes and
 * edges taken before their first change. A node upsert notes the identity, takes the image,
 * registers the position its op is about to get and then appends the op. `image_sites` holds
 * positions in `ops`, so the two have to change together. `cut_back` shortens both, and uses the
 * list of forgotten sites to bring back those dropped since the mark.
 */
#include "ombrel/graph/storage/recording/recording_graph.hpp"

#include "common/overloaded.hpp"
#include "ombrel/graph/storage/backend/graph_backend.hpp"

namespace ombrel::graph::storage::recording {

using backend::GraphBackend;

RecordingGraph::RecordingGraph(GraphBackend inner, bool journaling_on, bool before_images_on)
    : journaling(journaling_on), before_images(before_images_on), inner_(std::make_unique<GraphBackend>(std::move(inner))) {}
// The moves and the destructor are defaulted here because the header only forward-declares
// GraphBackend, and the `unique_ptr` needs the complete type to delete it.
RecordingGraph::RecordingGraph(RecordingGraph&&) noexcept = default;
RecordingGraph& RecordingGraph::operator=(RecordingGraph&&) noexcept = default;
RecordingGraph::~RecordingGraph() = default;

GraphBackend RecordingGraph::take_inner() && { return std::move(*inner_); }

// A null result means the op's kind has no image field; a non-null one may still point to an empty
// optional. The pointer leads into `op` itself, so growing or cutting `ops` can invalidate it.
const std::optional<BeforeImage>* op_image(const RawOp& op) {
  return std::visit(common::Overloaded{[](const DeclarationOp&) -> const std::optional<BeforeImage>* { return nullptr; },
                                       [](const NodeIdentityOp&) -> const std::optional<BeforeImage>* { return nullptr; },
                                       [](const EdgeIdentityOp&) -> const std::optional<BeforeImage>* { return nullptr; },
                                       [](const auto& with_image) { return &with_image.before; }},
                    op);
}

std::optional<BeforeImage>* op_image(RawOp& op) {
  return const_cast<std::optional<BeforeImage>*>(op_image(static_cast<const RawOp&>(op)));
}

void RecordingGraph::note_wal_node(std::uint32_t node, bool flag) {
  if (!journaling) return;
  const auto node_type = inner_->node_type_of(node);
  auto id = inner_->get_node_id(node);
  if (!node_type.has_value() || !id.has_value()) return;
  ops.emplace_back(NodeIdentityOp{flag, node, *node_type, std::move(*id)});
}

// Needs the edge and both end nodes still in the backend. All four lookups are checked before
// anything is appended, so no partial identity is recorded.
void RecordingGraph::note_wal_group(std::uint32_t edge) {
  if (!journaling) return;
  const auto endpoints = inner_->edge_endpoints(edge);
  if (!endpoints.has_value()) return;
  const auto [source, target] = *endpoints;
  const auto source_type = inner_->node_type_of(source);
  const auto target_type = inner_->node_type_of(target);
  auto source_id = inner_->get_node_id(source);
  auto target_id = inner_->get_node_id(target);
  if (!source_type || !target_type || !source_id || !target_id) return;
  ops.emplace_back(EdgeIdentityOp{source, target, inner_->edge_weight(edge)->conn_type, *source_type, *target_type,
                                  std::move(*source_id), std::move(*target_id)});
}

// None when the slot already has a site, so that later writes do not replace the first image.
// Without a matching pending image the backend is read as it is now, which gives the earlier state
// only if the write has not been applied yet.
std::optional<BeforeImage> RecordingGraph::take_node_image(std::uint32_t node) {
  const BeforeSlot slot = BeforeSlot::node(node);
  if (!before_images || image_sites.contains(slot)) return std::nullopt;
  auto pending = std::move(pending_image);
  // Moving from an optional leaves it engaged, so it is reset explicitly. A pending image for
  // another slot is discarded here too.
  pending_image.reset();
  if (pending.has_value() && pending->first == slot) return std::move(pending->second);
  const auto view = inner_->node_view(node);
  if (!view.has_value()) return std::nullopt;
  return BeforeImage{view->property_pairs(), std::nullopt, view->title().into_owned()};
}

std::optional<BeforeImage> RecordingGraph::take_edge_image(std::uint32_t edge) {
  if (!before_images || image_sites.contains(BeforeSlot::edge(edge))) return std::nullopt;
  const dir_graph::EdgeData* record = inner_->edge_weight(edge);
  if (record == nullptr) return std::nullopt;
  const auto pairs = record->properties.pairs();
  return BeforeImage{std::vector<KeyValue>(pairs.begin(), pairs.end()), std::nullopt, Value::null()};
}

void RecordingGraph::record_image_site(BeforeSlot slot, std::size_t op_index) {
  const auto [site, inserted] = image_sites.try_emplace(slot, ImageSite{op_index, op_index});
  if (!inserted) site->second.latest = op_index;
}

void RecordingGraph::forget_slot(BeforeSlot slot) {
  if (!before_images) return;
  const auto site = image_sites.find(slot);
  if (site == image_sites.end()) return;
  // The op count dates the removal, which lets `cut_back` tell whether it came after the mark. The
  // slot's next write can then take a fresh image.
  forgotten_sites.push_back(ForgottenSite{slot, ops.size(), site->second});
  image_sites.erase(site);
}

void RecordingGraph::cut_back(std::size_t mark) {
  if (mark <= ops.size()) ops.erase(ops.begin() + static_cast<std::ptrdiff_t>(mark), ops.end());
  pending_image.reset();
  // Has to come before the forgotten sites are restored: a newer site left in place would make
  // `try_emplace` below keep it instead of the older one.
  std::erase_if(image_sites, [mark](const auto& entry) { return entry.second.first >= mark; });
  for (auto& [slot, site] : image_sites) {
    // Positions between the first and the latest are not stored, so the first is the fallback:
    // with mark 5, a site {2, 7} becomes {2, 2}.
    if (site.latest >= mark) site.latest = site.first;
  }
  while (!forgotten_sites.empty() && forgotten_sites.back().op_count >= mark) {
    const ForgottenSite forgotten = forgotten_sites.back();
    forgotten_sites.pop_back();
    if (forgotten.site.first >= mark) continue;
    const std::size_t latest = forgotten.site.latest < mark ? forgotten.site.latest : forgotten.site.first;
    image_sites.try_emplace(forgotten.slot, ImageSite{forgotten.site.first, latest});
  }
}

void RecordingGraph::push_node_upsert(std::uint32_t node) {
  note_wal_node(node, false);
  auto image = take_node_image(node);
  // Read after the identity op may have been appended: with four ops before the call, the identity
  // takes position 4 and the upsert 5, which is the position to register.
  if (image.has_value()) record_image_site(BeforeSlot::node(node), ops.size());
  ops.emplace_back(NodeUpsertOp{true, node, std::move(image)});
}

std::optional<BeforeImage> RecordingGraph::site_image(BeforeSlot slot) const {
  const auto site = image_sites.find(slot);
  if (site == image_sites.end() || site->second.first >= ops.size()) return std::nullopt;
  const std::optional<BeforeImage>* image = op_image(ops[site->second.first]);
  if (image == nullptr) return std::nullopt;
  return *image;
}

}  // namespace ombrel::graph::storage::recording
