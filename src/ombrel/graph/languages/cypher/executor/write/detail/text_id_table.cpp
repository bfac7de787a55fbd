/*
 * Builds an open-addressed hash table from text to node index and probes it linearly. Building
 * copies each String id's bytes into one shared buffer and files a slot with its hash tag, node,
 * offset and length. A lookup hashes its text the same way, passes over slots by tag and length
 * alone in candidate, then compares bytes in probe_from; get_all runs the same two stages over
 * groups of texts. Every probe relies on at least one slot being empty, since that is what ends a
 * miss.
 */
#include "ombrel/graph/languages/cypher/executor/write/detail/text_id_table.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "ombrel/datatypes/value_hash.hpp"

namespace ombrel::graph::languages::cypher::executor::write::detail {
namespace {

// Building and lookup must share this hash: a stored id is found only when both sides start from
// the same slot and tag.
std::uint64_t text_hash(std::string_view text) {
  datatypes::FastHasher hasher;
  hasher.write_bytes(text);
  hasher.write_usize(text.size());
  return hasher.finish();
}

// The lookups of get_all whose slots are fetched together.
constexpr std::size_t kGroup = 16;

}  // namespace

std::optional<TextIdTable> TextIdTable::from_pairs(std::span<const schema::IdPair> pairs) {
  TextIdTable table;
  std::size_t strings = 0;
  std::size_t bytes = 0;
  for (const auto& [id, node] : pairs) {
    if (!id.is(datatypes::Kind::String)) continue;
    ++strings;
    bytes += id.as_string().size();
  }
  // Slots hold offsets and lengths in 32 bits, so bounding the total here keeps the casts below
  // from cutting them short.
  if (bytes > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  // Two slots per string plus two, rounded up to a power of two, lets `& mask` replace a modulo
  // and leaves empty slots: 3 strings give 8 slots, none give 2.
  table.slots_.resize(std::bit_ceil(2 * strings + 2));
  table.text_.reserve(bytes);
  const std::size_t mask = table.slots_.size() - 1;
  for (const auto& [id, node] : pairs) {
    if (!id.is(datatypes::Kind::String)) continue;
    const std::string_view text = id.as_string();
    const std::uint64_t hash = text_hash(text);
    std::size_t at = hash & mask;
    while (table.slots_[at].node != schema::kNoNode) at = (at + 1) & mask;
    // The home slot comes from the hash's low bits and the tag from its high 32, so neighbours in
    // one run can still be told apart by tag.
    table.slots_[at] = {.tag = static_cast<std::uint32_t>(hash >> 32), .node = node,
                        .offset = static_cast<std::uint32_t>(table.text_.size()),
                        .length = static_cast<std::uint32_t>(text.size())};
    table.text_.append(text);
  }
  return table;
}

std::size_t TextIdTable::candidate(std::uint64_t hash, std::size_t length) const {
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at].node != schema::kNoNode && (slots_[at].tag != tag || slots_[at].length != length)) {
    at = (at + 1) & mask;
  }
  return at;
}

std::optional<std::uint32_t> TextIdTable::probe_from(std::size_t at, std::uint64_t hash, std::string_view text) const {
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  const std::size_t mask = slots_.size() - 1;
  for (;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    // Entries are never removed, so the first empty slot proves the text was not placed further
    // along.
    if (slot.node == schema::kNoNode) return std::nullopt;
    if (slot.tag == tag && text_view(slot) == text) return slot.node;
  }
}

std::optional<std::uint32_t> TextIdTable::get(std::string_view text) const {
  const std::uint64_t hash = text_hash(text);
  return probe_from(candidate(hash, text.size()), hash, text);
}

void TextIdTable::get_all(std::span<const std::string_view> texts, std::span<std::optional<std::uint32_t>> nodes) const {
  std::array<std::uint64_t, kGroup> hashes{};
  std::array<std::size_t, kGroup> at{};
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t first = 0; first < texts.size(); first += kGroup) {
    const std::size_t count = std::min(kGroup, texts.size() - first);
    for (std::size_t k = 0; k < count; ++k) {
      hashes[k] = text_hash(texts[first + k]);
      __builtin_prefetch(&slots_[hashes[k] & mask]);
    }
    for (std::size_t k = 0; k < count; ++k) {
      at[k] = candidate(hashes[k], texts[first + k].size());
      if (slots_[at[k]].node != schema::kNoNode) __builtin_prefetch(text_.data() + slots_[at[k]].offset);
    }
    for (std::size_t k = 0; k < count; ++k) nodes[first + k] = probe_from(at[k], hashes[k], texts[first + k]);
  }
}

}  // namespace ombrel::graph::languages::cypher::executor::write::detail
