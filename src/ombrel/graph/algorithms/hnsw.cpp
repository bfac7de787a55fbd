#include "ombrel/graph/algorithms/hnsw.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ombrel/graph/algorithms/vector_kernels.hpp"
#include "ombrel/graph/storage/detail/large_page_allocator.hpp"

namespace ombrel::graph::algorithms {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
// The largest degree whose layer-0 lists (of up to twice the degree) fit their blocks.
constexpr std::uint64_t kMaxBlockDegree = 32;

// The nearer candidate first; equal distances by slot, so that builds are reproducible.
bool nearer(const Cand& a, const Cand& b) { return a.score != b.score ? a.score < b.score : a.id < b.id; }
struct Farther {
  bool operator()(const Cand& a, const Cand& b) const { return nearer(b, a); }
};
struct Nearer {
  bool operator()(const Cand& a, const Cand& b) const { return nearer(a, b); }
};

// The index distance of `query` (whose norm is `query_norm`) to the stored `slot`. Defined
// here rather than as DistCtx's member alone so that the search loops inline it.
[[gnu::always_inline]] inline float distance_to(const DistCtx& ctx, std::span<const float> query, float query_norm,
                                                std::uint32_t slot) {
  const auto y = ctx.vector(slot);
  switch (ctx.metric) {
    case DistanceMetric::Cosine: {
      const float product = query_norm * ctx.norms[slot];
      return product > 0.0f ? 1.0f - kernels::dot(query, y) / product : 1.0f;
    }
    case DistanceMetric::DotProduct:
      return -kernels::dot(query, y);
    case DistanceMetric::Euclidean:
    case DistanceMetric::Poincare:
      break;
  }
  return std::sqrt(kernels::squared_distance(query, y));
}

[[gnu::always_inline]] inline float distance_between(const DistCtx& ctx, std::uint32_t a, std::uint32_t b) {
  return distance_to(ctx, ctx.vector(a), ctx.norms[a], b);
}

// What layer searches work in, one per thread and kept between searches, so that a search
// allocates nothing once these have grown to the index: the visited marks (a slot is visited
// when its mark equals the current epoch, so that starting a search clears nothing), the two
// heaps' storage and the unvisited neighbours of one expansion.
class Scratch {
 public:
  // Starts a layer search over slots below `len`.
  void begin(std::size_t len) {
    if (marks_.size() < len) marks_.resize(len, 0);
    if (++epoch_ == 0) {
      std::fill(marks_.begin(), marks_.end(), 0);
      epoch_ = 1;
    }
    candidates.clear();
    results.clear();
  }
  // True when `slot` was not visited yet in this search; it is now. Without a branch, so that
  // a caller can count the unvisited among many slots without a mispredicted jump per slot.
  bool visit(std::uint32_t slot) {
    const bool unvisited = marks_[slot] != epoch_;
    marks_[slot] = epoch_;
    return unvisited;
  }
  // True when `slot` was visited in this search; marks nothing.
  bool visited(std::uint32_t slot) const { return marks_[slot] == epoch_; }
  // Room for `count` slots, for the unvisited neighbours of one expansion.
  std::uint32_t* fresh(std::size_t count) {
    if (fresh_.size() < count) fresh_.resize(count);
    return fresh_.data();
  }

  std::vector<Cand> candidates;  // a heap whose top is the nearest
  std::vector<Cand> results;     // a heap whose top is the farthest

 private:
  storage::detail::LargePageVector<std::uint16_t> marks_;  // read at scattered slots: on huge pages
  std::uint16_t epoch_ = 0;
  std::vector<std::uint32_t> fresh_;
};

thread_local Scratch scratch;

[[gnu::always_inline]] inline void push_candidate(std::vector<Cand>& heap, const Cand& cand) {
  heap.push_back(cand);
  std::push_heap(heap.begin(), heap.end(), Farther{});
}
[[gnu::always_inline]] inline Cand pop_candidate(std::vector<Cand>& heap) {
  std::pop_heap(heap.begin(), heap.end(), Farther{});
  const Cand top = heap.back();
  heap.pop_back();
  return top;
}
[[gnu::always_inline]] inline void push_result(std::vector<Cand>& heap, const Cand& cand) {
  heap.push_back(cand);
  std::push_heap(heap.begin(), heap.end(), Nearer{});
}
[[gnu::always_inline]] inline void pop_result(std::vector<Cand>& heap) {
  std::pop_heap(heap.begin(), heap.end(), Nearer{});
  heap.pop_back();
}

// Asks the cache for the vector of `slot`, which the search measures next.
void prefetch_vector(const DistCtx& ctx, std::uint32_t slot) {
  const char* at = reinterpret_cast<const char*>(ctx.vectors.data() + std::size_t{slot} * ctx.dimension);
  const std::size_t bytes = ctx.dimension * sizeof(float);
  for (std::size_t line = 0; line < bytes; line += 64) __builtin_prefetch(at + line);
}

// Asks the cache for what expanding `slot` on layer 0 will measure: the vectors of its
// neighbours not visited yet. Nothing is marked, so the search goes as it would without it.
void prefetch_expansion(const HnswIndex& index, const DistCtx& ctx, const Scratch& work, std::uint32_t slot) {
  for (const std::uint32_t next : index.neighbors.list(slot, 0)) {
    if (next < index.len && !work.visited(next)) prefetch_vector(ctx, next);
  }
}

// The candidate expanded after the heap's top unless a nearer one comes: the nearer of the
// top's two children; none when the heap holds fewer than two.
const Cand* second_candidate(const std::vector<Cand>& heap) {
  if (heap.size() < 2) return nullptr;
  if (heap.size() == 2 || Farther{}(heap[2], heap[1])) return &heap[1];
  return &heap[2];
}

// The beam search of one layer from `entries`, keeping the `ef` nearest slots found in the
// result heap (top the farthest), which it returns: this thread's scratch, valid until its next
// layer search. `distance` measures a slot from whatever is being searched for. Slots at or
// past len are never measured: only a damaged index lists them.
template <class Distance>
std::vector<Cand>& search_layer(const HnswIndex& index, const DistCtx& ctx, std::span<const std::uint32_t> entries,
                                std::size_t ef, std::uint64_t layer, const Distance& distance) {
  Scratch& work = scratch;
  work.begin(index.len);
  for (const std::uint32_t entry : entries) {
    if (entry >= index.len || !work.visit(entry)) continue;
    const Cand cand{distance(entry), entry};
    push_candidate(work.candidates, cand);
    push_result(work.results, cand);
  }
  while (work.results.size() > ef) pop_result(work.results);
  while (!work.candidates.empty()) {
    const Cand nearest = pop_candidate(work.candidates);
    float farthest = work.results.empty() ? kInfinity : work.results.front().score;
    if (nearest.score > farthest && work.results.size() >= ef) break;
    // Layer 0 fetches ahead along the candidates the search expands next: the list of the one
    // after the next, and the unvisited neighbours' vectors of the next, whose list came with
    // the expansion before; memory is then read for two expansions at once.
    if (layer == 0 && !work.candidates.empty()) {
      if (const Cand* second = second_candidate(work.candidates)) index.neighbors.prefetch_base(second->id);
      prefetch_expansion(index, ctx, work, work.candidates.front().id);
    }
    // Every slot has a layer-0 list, empty when it has no layers: only an upper layer needs
    // the slot's layer count, which would be one more scattered read per expansion.
    if (layer != 0 && index.neighbors.layers(nearest.id) <= layer) continue;
    const std::span<const std::uint32_t> list = index.neighbors.list(nearest.id, layer);
    // The unvisited neighbours, gathered without a branch on their marks, then their vectors
    // fetched together before any is measured.
    std::uint32_t* const fresh = work.fresh(list.size());
    std::size_t unvisited = 0;
    for (const std::uint32_t next : list) {
      if (next >= index.len) continue;
      fresh[unvisited] = next;
      unvisited += work.visit(next);
    }
    for (std::size_t i = 0; i < unvisited; ++i) prefetch_vector(ctx, fresh[i]);
    for (std::size_t i = 0; i < unvisited; ++i) {
      const std::uint32_t next = fresh[i];
      const float d = distance(next);
      if (!(d < farthest) && work.results.size() >= ef) continue;
      push_candidate(work.candidates, {d, next});
      push_result(work.results, {d, next});
      if (work.results.size() > ef) pop_result(work.results);
      farthest = work.results.front().score;
    }
  }
  return work.results;
}

// The nearest of a layer search's results; `fallback` when it found nothing.
std::uint32_t nearest_of(const std::vector<Cand>& found, std::uint32_t fallback) {
  if (found.empty()) return fallback;
  return std::min_element(found.begin(), found.end(), Nearer{})->id;
}

}  // namespace

HnswNeighborLists::HnswNeighborLists(std::size_t block_items) : block_items_(block_items) {}

std::span<const std::uint32_t> HnswNeighborLists::list_apart(std::uint32_t slot, std::size_t layer) const {
  if (layer != 0) return upper_[slot][layer - 1];
  return long_base_.at(slot);
}

void HnswNeighborLists::assign(std::uint32_t slot, std::size_t layer, std::span<const std::uint32_t> items) {
  if (layer != 0) {
    upper_[slot][layer - 1].assign(items.begin(), items.end());
    return;
  }
  std::uint32_t* block = base_block(slot);
  block[0] = static_cast<std::uint32_t>(items.size());
  if (items.size() > block_items_) {
    long_base_[slot].assign(items.begin(), items.end());
    return;
  }
  long_base_.erase(slot);
  std::copy(items.begin(), items.end(), block + 1);
}

void HnswNeighborLists::append(std::uint32_t slot, std::size_t layer, std::uint32_t item) {
  if (layer != 0) {
    upper_[slot][layer - 1].push_back(item);
    return;
  }
  std::uint32_t* block = base_block(slot);
  if (block[0] < block_items_) {
    block[1 + block[0]++] = item;
    return;
  }
  std::vector<std::uint32_t> longer(list(slot, 0).begin(), list(slot, 0).end());
  longer.push_back(item);
  assign(slot, 0, longer);
}

void HnswNeighborLists::reset(std::uint32_t slot, std::size_t layers) {
  if (size() <= slot) {
    layer_counts_.resize(slot + std::size_t{1}, 0);
    base_.resize((slot + std::size_t{1}) * (block_items_ + 1), 0);
    upper_.resize(slot + std::size_t{1});
  }
  layer_counts_[slot] = static_cast<std::uint16_t>(layers);
  base_block(slot)[0] = 0;
  long_base_.erase(slot);
  upper_[slot].assign(layers > 1 ? layers - 1 : 0, {});
}

HnswNeighborLists lists_for_degree(std::uint64_t m) { return HnswNeighborLists(2 * std::min(m, kMaxBlockDegree)); }

bool operator==(const HnswNeighborLists& a, const HnswNeighborLists& b) {
  if (a.layer_counts_ != b.layer_counts_ || a.upper_ != b.upper_) return false;
  for (std::uint32_t slot = 0; slot < a.size(); ++slot) {
    if (!std::ranges::equal(a.list(slot, 0), b.list(slot, 0))) return false;
  }
  return true;
}

float DistCtx::dist_ids(std::uint32_t a, std::uint32_t b) const { return distance_between(*this, a, b); }

float DistCtx::dist_query(std::span<const float> query, float query_norm, std::uint32_t slot) const {
  return distance_to(*this, query, query_norm, slot);
}

HnswIndex::HnswIndex(std::uint64_t m, std::uint64_t ef_construction, std::uint64_t ef_search, DistanceMetric metric,
                     std::uint64_t dimension, std::uint64_t seed)
    : m(m),
      ef_construction(ef_construction),
      ef_search(ef_search),
      metric(metric),
      dimension(dimension),
      neighbors(lists_for_degree(m)),
      seed(seed) {}

bool HnswIndex::is_valid(std::size_t store_dimension) const {
  if (m < 2 || m > std::numeric_limits<std::uint64_t>::max() / 2 || ef_construction < 1 || ef_search < 1) return false;
  if (levels.size() != len || neighbors.size() != len || draws != len) return false;
  if (dimension != store_dimension) return false;
  if (len == 0) return !entry_point && max_level == 0;
  return entry_point && *entry_point < len && levels[*entry_point] == max_level;
}

std::uint64_t drawn_level(std::uint64_t seed, std::uint64_t draw, std::uint64_t m) {
  const std::uint64_t x = (draw * 0x2545F4914F6CDD1DULL) ^ seed;
  std::uint64_t z = x + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  const double u = static_cast<double>(z >> 11) * 0x1.0p-53;
  const double lambda = u > 0.0 ? std::log(u) : -708.3964185322641;
  const double level = std::floor(-lambda / std::log(std::max(static_cast<double>(m), 2.0)));
  if (!(level > 0.0)) return 0;
  if (level >= 0x1.0p64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(level);
}

std::uint64_t HnswIndex::draw_level() {
  // A draw of exactly 0 with M below 16 would exceed what one byte holds.
  return std::min(drawn_level(seed, draws++, m), kMaxLevel);
}

void HnswIndex::insert_with_ctx(std::uint32_t slot, const DistCtx& ctx) {
  const std::uint64_t level = draw_level();
  if (levels.size() <= slot) levels.resize(slot + 1, 0);
  levels[slot] = static_cast<std::uint8_t>(level);
  neighbors.reset(slot, level + 1);
  ++len;
  if (!entry_point) {
    entry_point = slot;
    max_level = level;
    return;
  }
  link_slot(slot, level, *entry_point, ctx);
  if (level > max_level) {
    max_level = level;
    entry_point = slot;
  }
}

void HnswIndex::link_slot(std::uint32_t slot, std::uint64_t level, std::uint32_t entry, const DistCtx& ctx) {
  const auto from_slot = [&](std::uint32_t other) { return distance_between(ctx, slot, other); };
  std::vector<std::uint32_t> entries{entry};
  for (std::uint64_t layer = max_level; layer > level; --layer) {
    entries = {nearest_of(search_layer(*this, ctx, entries, 1, layer, from_slot), entries.front())};
  }
  for (std::uint64_t layer = std::min(level, max_level) + 1; layer-- > 0;) {
    // This thread's scratch, read up before the next layer's search.
    const std::vector<Cand>& found = search_layer(*this, ctx, entries, ef_construction, layer, from_slot);
    const std::vector<std::uint32_t> selected = select_neighbors(ctx, slot, found, m);
    neighbors.assign(slot, layer, selected);
    const std::size_t bound = layer == 0 ? 2 * m : m;
    for (const std::uint32_t peer : selected) {
      if (neighbors.layers(peer) <= layer) continue;
      const std::span<const std::uint32_t> list = neighbors.list(peer, layer);
      if (std::find(list.begin(), list.end(), slot) != list.end()) continue;
      if (list.size() < bound) {
        neighbors.append(peer, layer, slot);
        continue;
      }
      // A full list: the new slot competes with the peer's neighbours for its places.
      std::vector<Cand> peers;
      peers.reserve(list.size() + 1);
      for (const std::uint32_t other : list) prefetch_vector(ctx, other);
      for (const std::uint32_t other : list) peers.push_back({distance_between(ctx, peer, other), other});
      peers.push_back({distance_between(ctx, peer, slot), slot});
      neighbors.assign(peer, layer, select_neighbors(ctx, peer, std::move(peers), bound));
    }
    if (found.empty()) {
      entries = {entry};
    } else {
      entries.clear();
      for (const Cand& cand : found) entries.push_back(cand.id);
    }
  }
}

std::vector<Cand> HnswIndex::search(std::span<const float> query, std::size_t k, std::size_t ef,
                                    std::span<const float> vectors, std::span<const float> norms,
                                    float query_norm) const {
  if (k == 0 || len == 0 || !entry_point) return {};
  const DistCtx ctx{vectors, norms, static_cast<std::size_t>(dimension), metric};
  const auto from_query = [&](std::uint32_t slot) { return distance_to(ctx, query, query_norm, slot); };
  std::uint32_t entry = *entry_point;
  for (std::uint64_t layer = max_level; layer > 0; --layer) {
    const std::uint32_t entries[] = {entry};
    entry = nearest_of(search_layer(*this, ctx, entries, 1, layer, from_query), entry);
  }
  const std::uint32_t entries[] = {entry};
  std::vector<Cand>& found = search_layer(*this, ctx, entries, std::max(k, ef), 0, from_query);
  // The k nearest moved to the front, then sorted: fewer comparisons than sorting them all.
  const auto end = found.begin() + static_cast<std::ptrdiff_t>(std::min(k, found.size()));
  std::nth_element(found.begin(), end, found.end(), Nearer{});
  std::sort(found.begin(), end, Nearer{});
  return {found.begin(), end};
}

std::vector<std::uint32_t> select_neighbors(const DistCtx& ctx, std::uint32_t slot, std::vector<Cand> candidates,
                                            std::size_t m) {
  std::erase_if(candidates, [&](const Cand& cand) { return cand.id == slot; });
  std::sort(candidates.begin(), candidates.end(), nearer);
  std::vector<std::uint32_t> selected;
  std::vector<std::uint32_t> discarded;
  for (const Cand& cand : candidates) {
    if (selected.size() >= m) break;
    const bool diverse = std::all_of(selected.begin(), selected.end(), [&](std::uint32_t kept) {
      return cand.score < distance_between(ctx, cand.id, kept);
    });
    (diverse ? selected : discarded).push_back(cand.id);
  }
  for (std::size_t i = 0; i < discarded.size() && selected.size() < m; ++i) selected.push_back(discarded[i]);
  return selected;
}

}  // namespace ombrel::graph::algorithms
