#include "ombrel/datatypes/prop_map.hpp"

#include <algorithm>
#include <memory>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::datatypes {
namespace {

using PairList = std::vector<PropPair>;

// A map's block: the count, the pairs and the depth the map nests to, read without a walk.
struct PairBlock : detail::RcHeader {
  explicit PairBlock(PairList list) : pairs(std::move(list)) {
    for (const PropPair& pair : pairs) depth = std::max(depth, pair.second.depth() + 1);
  }
  PairList pairs;
  std::uint32_t depth = 1;
};

PairBlock* pair_block(detail::RcHeader* block) { return static_cast<PairBlock*>(block); }

const PairList& list_of(detail::RcHeader* block) { return pair_block(block)->pairs; }

// a < b in std::string's byte order, the first bytes compared in line: the names of one map
// mostly differ there, so most steps of a search call no memcmp.
bool name_before(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a.front() != b.front()) {
    return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
  }
  return a < b;
}

bool name_less(const PropPair& a, const PropPair& b) { return name_before(a.first, b.first); }

// Of several pairs with one name (adjacent after the stable sort) the last survives.
void keep_last_of_each_name(PairList& pairs) {
  std::size_t k = 0;
  for (std::size_t i = 1; i < pairs.size(); ++i) {
    if (pairs[i].first != pairs[k].first) ++k;
    if (i != k) pairs[k] = std::move(pairs[i]);
  }
  pairs.resize(k + 1);
}

// Up to this many pairs, the lists a node value or a small map is built from, sort in place.
constexpr std::size_t kInPlaceSortLimit = 16;

// Stable by name, as std::stable_sort; a short list is sorted by insertion, which takes no
// buffer where std::stable_sort allocates one on every call.
void sort_by_name(PairList& pairs) {
  if (pairs.size() > kInPlaceSortLimit) {
    std::stable_sort(pairs.begin(), pairs.end(), name_less);
    return;
  }
  for (std::size_t i = 1; i < pairs.size(); ++i) {
    if (!name_less(pairs[i], pairs[i - 1])) continue;
    PropPair pair = std::move(pairs[i]);
    std::size_t j = i;
    for (; j > 0 && name_less(pair, pairs[j - 1]); --j) pairs[j] = std::move(pairs[j - 1]);
    pairs[j] = std::move(pair);
  }
}

bool strictly_ascending(const PairList& pairs) {
  return std::adjacent_find(pairs.begin(), pairs.end(), [](const PropPair& a, const PropPair& b) {
           return !name_less(a, b);
         }) == pairs.end();
}

}  // namespace

void detail::free_prop_list(RcHeader* block) noexcept { std::unique_ptr<PairBlock> owned(pair_block(block)); }

PropMap PropMap::from_pairs(std::vector<PropPair> pairs) {
  if (pairs.empty()) return PropMap();
  if (!strictly_ascending(pairs)) {
    sort_by_name(pairs);
    keep_last_of_each_name(pairs);
  }
  return PropMap(std::make_unique<PairBlock>(std::move(pairs)).release());
}

PropMap PropMap::from_borrowed(std::initializer_list<std::pair<std::string_view, Value>> pairs) {
  PairList owned;
  owned.reserve(pairs.size());
  for (const auto& [name, value] : pairs) owned.emplace_back(std::string(name), value);
  return from_pairs(std::move(owned));
}

const Value* PropMap::get(std::string_view name) const {
  if (block_ == nullptr) return nullptr;
  const PairList& list = list_of(block_);
  const auto it = std::lower_bound(list.begin(), list.end(), name,
                                   [](const PropPair& p, std::string_view n) { return name_before(p.first, n); });
  if (it == list.end() || it->first != name) return nullptr;
  return &it->second;
}

std::uint32_t PropMap::depth() const { return block_ == nullptr ? 1 : pair_block(block_)->depth; }

std::span<const PropPair> PropMap::pairs() const {
  if (block_ == nullptr) return {};
  return list_of(block_);
}

std::vector<PropPair> PropMap::into_pairs() && {
  detail::RcHeader* block = std::exchange(block_, nullptr);
  if (block == nullptr) return {};
  if (detail::rc_claim_sole(block)) {
    PairList taken = std::move(pair_block(block)->pairs);
    detail::free_prop_list(block);
    return taken;
  }
  PairList copy = list_of(block);
  PropMap(block).release();
  return copy;
}

void PropMap::release() noexcept {
  if (block_ != nullptr && detail::rc_release_last(block_)) detail::free_prop_list(block_);
  block_ = nullptr;
}

}  // namespace ombrel::datatypes
