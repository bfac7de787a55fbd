#include <algorithm>
#include <map>
#include <unordered_set>

#include "ombrel/graph/algorithms/text_index/text_index.hpp"

namespace ombrel::graph::algorithms::text_index {
namespace {

bool by_slot(const Posting& a, const Posting& b) { return a.id < b.id; }

// `old` without the replaced slots, merged with the ascending `added` (old first on a tie).
std::vector<Posting> merge_postings(const std::vector<Posting>& old, const std::vector<Posting>& added,
                                    const std::unordered_set<std::uint32_t>& replaced) {
  std::vector<Posting> merged;
  merged.reserve(old.size() + added.size());
  auto next = added.begin();
  for (const Posting& posting : old) {
    if (replaced.contains(posting.id)) continue;
    while (next != added.end() && next->id < posting.id) merged.push_back(*next++);
    merged.push_back(posting);
  }
  merged.insert(merged.end(), next, added.end());
  return merged;
}

}  // namespace

void TextIndex::replace_batch(std::span<const DocText> items) {
  std::unordered_set<std::uint32_t> replaced;
  std::map<std::uint32_t, std::vector<Posting>> added;  // term id → new postings
  for (const DocText& item : items) {
    replaced.insert(item.slot);
    if (std::optional<Doc> old = docs.erase(item.slot)) {
      total_len -= old->len;
      for (const Posting& term : old->terms) added[term.id];
    }
    if (!item.text) continue;
    auto [terms, len] = intern_document(*item.text);
    for (const Posting& term : terms) added[term.id].push_back({item.slot, term.tf});
    total_len += len;
    docs.insert(item.slot, Doc{std::move(terms), len});
  }
  // Terms are released only now, so that a term of a removed document keeps its id while
  // later items of the batch still use it.
  for (auto& [term_id, postings_added] : added) {
    if (term_id >= postings.size()) continue;
    std::sort(postings_added.begin(), postings_added.end(), by_slot);
    postings[term_id] = merge_postings(postings[term_id], postings_added, replaced);
    if (postings[term_id].empty()) release_term(term_id);
  }
}

TextIndex TextIndex::rebuild_from(std::span<const DocText> items) {
  TextIndex index;
  for (const DocText& item : items) {
    if (!item.text) continue;
    index.remove_doc(item.slot);  // finds something only when a slot repeats
    auto [terms, len] = index.intern_document(*item.text);
    for (const Posting& term : terms) index.postings[term.id].push_back({item.slot, term.tf});
    index.total_len += len;
    index.docs.insert(item.slot, Doc{std::move(terms), len});
  }
  for (auto& list : index.postings) {
    if (list.size() > 1) std::sort(list.begin(), list.end(), by_slot);
  }
  return index;
}

}  // namespace ombrel::graph::algorithms::text_index
