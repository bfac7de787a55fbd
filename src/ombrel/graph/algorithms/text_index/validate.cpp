#include <algorithm>

#include <fmt/format.h>

#include "ombrel/graph/algorithms/text_index/text_index.hpp"

namespace ombrel::graph::algorithms::text_index {
namespace {

using Check = std::expected<void, std::string>;

template <class... Args>
std::unexpected<std::string> breach(fmt::format_string<Args...> text, Args&&... args) {
  return std::unexpected(fmt::format(text, std::forward<Args>(args)...));
}

// The tf of `term_id` in `doc`; 0 when the document lacks it.
std::uint32_t tf_of(const Doc& doc, std::uint32_t term_id) {
  const auto at = std::lower_bound(doc.terms.begin(), doc.terms.end(), term_id,
                                   [](const Posting& p, std::uint32_t id) { return p.id < id; });
  return at != doc.terms.end() && at->id == term_id ? at->tf : 0;
}

// The checks of one document's term list against the posting lists.
Check check_doc(const TextIndex& index, std::uint32_t slot, const Doc& doc) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < doc.terms.size(); ++i) {
    const Posting& term = doc.terms[i];
    if (term.tf == 0) return breach("doc {} keeps a zero-frequency term {}", slot, term.id);
    if (i > 0 && term.id <= doc.terms[i - 1].id) return breach("doc {} terms are not strictly ascending", slot);
    if (term.id >= index.term_names.size()) {
      return breach("doc {} references term id {} beyond the {} term ids", slot, term.id, index.term_names.size());
    }
    if (index.term_names[term.id] == nullptr) return breach("doc {} references freed term id {}", slot, term.id);
    if (term.id >= index.postings.size()) return breach("doc {} term {} has no posting", slot, term.id);
    const auto& list = index.postings[term.id];
    const auto at = std::lower_bound(list.begin(), list.end(), slot,
                                     [](const Posting& p, std::uint32_t s) { return p.id < s; });
    if (at == list.end() || at->id != slot) return breach("doc {} term {} has no posting", slot, term.id);
    if (at->tf != term.tf) {
      return breach("doc {} term {}: forward tf {} != posting tf {}", slot, term.id, term.tf, at->tf);
    }
    sum += term.tf;
  }
  if (doc.len != sum) return breach("doc {} length {} != Σtf {}", slot, doc.len, sum);
  return {};
}

// The checks of one live term's posting list against the documents.
Check check_term(const TextIndex& index, std::uint32_t id, const std::string& text) {
  if (id >= index.postings.size()) return breach("term '{}' has no posting list", text);
  const auto& list = index.postings[id];
  if (list.empty()) return breach("term '{}' is interned with no postings", text);
  const auto resolved = index.dictionary.find(text);
  if (resolved == index.dictionary.end() || resolved->second != id) {
    return breach("term '{}' does not resolve back to id {}", text, id);
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Posting& posting = list[i];
    if (i > 0 && posting.id <= list[i - 1].id) return breach("term '{}' postings are not strictly ascending", text);
    const Doc* doc = index.docs.find(posting.id);
    if (doc == nullptr) return breach("term '{}' keeps a posting for unindexed slot {}", text, posting.id);
    if (tf_of(*doc, id) != posting.tf) {
      return breach("term '{}' posting for slot {} disagrees with the forward view", text, posting.id);
    }
  }
  return {};
}

}  // namespace

std::expected<void, std::string> TextIndex::validate() const {
  Check failed;
  std::uint64_t lengths = 0;
  std::uint64_t forward_entries = 0;
  docs.for_each([&](std::uint32_t slot, const Doc& doc) {
    if (!failed) return;
    failed = check_doc(*this, slot, doc);
    lengths += doc.len;
    forward_entries += doc.terms.size();
  });
  if (!failed) return failed;
  if (total_len != lengths) return breach("total_len {} != Σ doc lengths {}", total_len, lengths);

  std::uint64_t posting_entries = 0;
  std::size_t live = 0;
  for (std::uint32_t id = 0; id < term_names.size(); ++id) {
    if (term_names[id] == nullptr) continue;
    ++live;
    if (auto checked = check_term(*this, id, *term_names[id]); !checked) return checked;
    posting_entries += postings[id].size();
  }
  if (posting_entries != forward_entries) {
    return breach("postings hold {} entries, the forward view {}", posting_entries, forward_entries);
  }
  if (term_names.size() != postings.size()) {
    return breach("{} term names but {} posting lists", term_names.size(), postings.size());
  }
  for (const std::uint32_t id : free_ids) {
    if (id >= term_names.size()) return breach("free term id {} lies beyond the {} term ids", id, term_names.size());
    if (term_names[id] != nullptr) return breach("term id {} is both live and free", id);
    if (id < postings.size() && !postings[id].empty()) return breach("freed term id {} still has postings", id);
  }
  if (live != dictionary.size()) return breach("{} named ids but {} dictionary entries", live, dictionary.size());
  if (live + free_ids.size() != term_names.size()) {
    return breach("id space leak: {} live + {} free != {} slots", live, free_ids.size(), term_names.size());
  }
  return {};
}

}  // namespace ombrel::graph::algorithms::text_index
