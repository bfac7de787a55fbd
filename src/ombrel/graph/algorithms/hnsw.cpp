#include "ombrel/graph/algorithms/hnsw.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <queue>

namespace ombrel::graph::algorithms {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The nearer candidate first; equal distances by slot, so that builds are reproducible.
bool nearer(const Cand& a, const Cand& b) { return a.score != b.score ? a.score < b.score : a.id < b.id; }
struct Farther {
  bool operator()(const Cand& a, const Cand& b) const { return nearer(b, a); }
};
struct Nearer {
  bool operator()(const Cand& a, const Cand& b) const { return nearer(a, b); }
};
using NearestFirst = std::priority_queue<Cand, std::vector<Cand>, Farther>;   // top: the nearest
using FarthestFirst = std::priority_queue<Cand, std::vector<Cand>, Nearer>;   // top: the farthest

// The slots one layer search has measured: open addressing over a power-of-two table that
// starts at room for 4·ef and doubles at half load.
class VisitedSet {
 public:
  explicit VisitedSet(std::size_t ef) : table_(std::bit_ceil(std::max<std::size_t>(8 * ef, 16)), kEmpty) {}

  // True when `slot` was not in the set; it is now.
  bool insert(std::uint32_t slot) {
    if (2 * (size_ + 1) > table_.size()) grow();
    if (!place(table_, slot)) return false;
    ++size_;
    return true;
  }

 private:
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

  static bool place(std::vector<std::uint32_t>& table, std::uint32_t slot) {
    const std::size_t mask = table.size() - 1;
    for (std::size_t at = (slot * 0x9E3779B1u) & mask;; at = (at + 1) & mask) {
      if (table[at] == slot) return false;
      if (table[at] == kEmpty) {
        table[at] = slot;
        return true;
      }
    }
  }
  void grow() {
    std::vector<std::uint32_t> bigger(table_.size() * 2, kEmpty);
    for (const std::uint32_t slot : table_) {
      if (slot != kEmpty) place(bigger, slot);
    }
    table_ = std::move(bigger);
  }

  std::vector<std::uint32_t> table_;
  std::size_t size_ = 0;
};

// The beam search of one layer from `entries`, keeping the `ef` nearest slots found; the
// result is unsorted. `distance` measures a slot from whatever is being searched for.
template <class Distance>
std::vector<Cand> search_layer(const HnswIndex& index, std::span<const std::uint32_t> entries, std::size_t ef,
                               std::uint64_t layer, const Distance& distance) {
  VisitedSet visited(ef);
  NearestFirst candidates;
  FarthestFirst results;
  for (const std::uint32_t entry : entries) {
    if (!visited.insert(entry)) continue;
    const Cand cand{distance(entry), entry};
    candidates.push(cand);
    results.push(cand);
  }
  while (results.size() > ef) results.pop();
  while (!candidates.empty()) {
    const Cand nearest = candidates.top();
    candidates.pop();
    float farthest = results.empty() ? kInfinity : results.top().score;
    if (nearest.score > farthest && results.size() >= ef) break;
    if (nearest.id >= index.len || index.levels[nearest.id] < layer) continue;
    for (const std::uint32_t next : index.neighbors[nearest.id][layer]) {
      if (!visited.insert(next)) continue;
      const float d = distance(next);
      if (!(d < farthest) && results.size() >= ef) continue;
      candidates.push({d, next});
      results.push({d, next});
      if (results.size() > ef) results.pop();
      farthest = results.top().score;
    }
  }
  std::vector<Cand> found;
  found.reserve(results.size());
  while (!results.empty()) {
    found.push_back(results.top());
    results.pop();
  }
  return found;
}

// The nearest of a layer search's results; `fallback` when it found nothing.
std::uint32_t nearest_of(const std::vector<Cand>& found, std::uint32_t fallback) {
  if (found.empty()) return fallback;
  return std::min_element(found.begin(), found.end(), nearer)->id;
}

}  // namespace

float DistCtx::dist_ids(std::uint32_t a, std::uint32_t b) const { return dist_query(vector(a), norms[a], b); }

float DistCtx::dist_query(std::span<const float> query, float query_norm, std::uint32_t slot) const {
  const auto y = vector(slot);
  switch (metric) {
    case DistanceMetric::Cosine: {
      const float product = query_norm * norms[slot];
      return product > 0.0f ? 1.0f - dot_product(query, y) / product : 1.0f;
    }
    case DistanceMetric::DotProduct:
      return -dot_product(query, y);
    case DistanceMetric::Euclidean:
    case DistanceMetric::Poincare:
      break;
  }
  return -neg_euclidean_distance(query, y);
}

HnswIndex::HnswIndex(std::uint64_t m, std::uint64_t ef_construction, std::uint64_t ef_search, DistanceMetric metric,
                     std::uint64_t dimension, std::uint64_t seed)
    : m(m), ef_construction(ef_construction), ef_search(ef_search), metric(metric), dimension(dimension), seed(seed) {}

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
  if (levels.size() <= slot) {
    levels.resize(slot + 1, 0);
    neighbors.resize(slot + 1);
  }
  levels[slot] = static_cast<std::uint8_t>(level);
  neighbors[slot].assign(level + 1, {});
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
  const auto from_slot = [&](std::uint32_t other) { return ctx.dist_ids(slot, other); };
  std::vector<std::uint32_t> entries{entry};
  for (std::uint64_t layer = max_level; layer > level; --layer) {
    entries = {nearest_of(search_layer(*this, entries, 1, layer, from_slot), entries.front())};
  }
  for (std::uint64_t layer = std::min(level, max_level) + 1; layer-- > 0;) {
    const std::vector<Cand> found = search_layer(*this, entries, ef_construction, layer, from_slot);
    neighbors[slot][layer] = select_neighbors(ctx, slot, found, m);
    const std::size_t bound = layer == 0 ? 2 * m : m;
    for (const std::uint32_t peer : neighbors[slot][layer]) {
      if (levels[peer] < layer) continue;
      std::vector<std::uint32_t>& list = neighbors[peer][layer];
      if (std::find(list.begin(), list.end(), slot) != list.end()) continue;
      list.push_back(slot);
      if (list.size() <= bound) continue;
      std::vector<Cand> peers;
      peers.reserve(list.size());
      for (const std::uint32_t other : list) peers.push_back({ctx.dist_ids(peer, other), other});
      list = select_neighbors(ctx, peer, std::move(peers), bound);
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
  const auto from_query = [&](std::uint32_t slot) { return ctx.dist_query(query, query_norm, slot); };
  std::uint32_t entry = *entry_point;
  for (std::uint64_t layer = max_level; layer > 0; --layer) {
    const std::uint32_t entries[] = {entry};
    entry = nearest_of(search_layer(*this, entries, 1, layer, from_query), entry);
  }
  const std::uint32_t entries[] = {entry};
  std::vector<Cand> found = search_layer(*this, entries, std::max(k, ef), 0, from_query);
  std::sort(found.begin(), found.end(), nearer);
  if (found.size() > k) found.resize(k);
  return found;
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
      return cand.score < ctx.dist_ids(cand.id, kept);
    });
    (diverse ? selected : discarded).push_back(cand.id);
  }
  for (std::size_t i = 0; i < discarded.size() && selected.size() < m; ++i) selected.push_back(discarded[i]);
  return selected;
}

}  // namespace ombrel::graph::algorithms
