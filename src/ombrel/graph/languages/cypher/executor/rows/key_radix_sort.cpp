/*
 * Counts how often each byte value occurs at each key position, then moves the pairs between two
 * buffers, byte by byte.
 */
#include "ombrel/graph/languages/cypher/executor/rows/key_radix_sort.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace ombrel::graph::languages::cypher::executor {
namespace {

using KeyPair = std::pair<std::uint64_t, std::uint32_t>;

constexpr std::size_t kKeyBytes = sizeof(std::uint64_t);
constexpr std::size_t kDigits = 256;
// Below this many pairs a merge sort is as quick as the passes' counting.
constexpr std::size_t kRadixFrom = 2048;

std::size_t digit(std::uint64_t key, std::size_t byte) { return (key >> (8 * byte)) & 0xff; }

}  // namespace

void stable_sort_by_key(std::vector<KeyPair>& pairs) {
  if (pairs.size() < kRadixFrom) {
    std::ranges::stable_sort(pairs, {}, &KeyPair::first);
    return;
  }
  // One read of the pairs fills the histograms of all bytes, since the passes reorder pairs
  // without changing keys.
  std::array<std::array<std::size_t, kDigits>, kKeyBytes> counts{};
  for (const KeyPair& pair : pairs) {
    for (std::size_t byte = 0; byte < kKeyBytes; ++byte) ++counts[byte][digit(pair.first, byte)];
  }
  std::vector<KeyPair> moved(pairs.size());
  for (std::size_t byte = 0; byte < kKeyBytes; ++byte) {
    std::array<std::size_t, kDigits>& next = counts[byte];
    if (next[digit(pairs.front().first, byte)] == pairs.size()) continue;  // every key has this byte
    std::size_t start = 0;
    // Turns counts into first positions: 3, 0, 2 become 0, 3, 3.
    for (std::size_t& count : next) start += std::exchange(count, start);
    // Reading front to back keeps equal digits in the order earlier passes gave them.
    for (const KeyPair& pair : pairs) moved[next[digit(pair.first, byte)]++] = pair;
    // After the swap pairs holds the result, however many passes are skipped.
    pairs.swap(moved);
  }
}

}  // namespace ombrel::graph::languages::cypher::executor
