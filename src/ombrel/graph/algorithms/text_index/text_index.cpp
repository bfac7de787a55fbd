#include "ombrel/graph/algorithms/text_index/text_index.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "ombrel/graph/algorithms/text_index/analyzer.hpp"

namespace ombrel::graph::algorithms::text_index {
namespace {

// BM25's constants: k1 + 1, b, 1 - b and k1.
constexpr double kK1Plus1 = 2.2;
constexpr double kB = 0.75;
constexpr double kOneMinusB = 0.25;
constexpr double kK1 = 1.2;

// The part of a term's share that depends only on the document's length.
double length_norm(std::uint32_t len, double avg) { return (((len / avg) * kB) + kOneMinusB) * kK1; }

// One term's share of a document's score, given the document's length_norm.
double contribution(std::uint32_t tf, double idf, double norm) {
  const double f = tf;
  return (f * kK1Plus1) * idf / (norm + f);
}

// The better hit first: the higher score by the total order of doubles, then the lower slot.
bool better(const TextHit& a, const TextHit& b) {
  const auto order = std::strong_order(a.score, b.score);
  return order != 0 ? order > 0 : a.slot < b.slot;
}

// The posting of `slot` in an ascending list; the list's end when there is none.
std::vector<Posting>::const_iterator find_posting(const std::vector<Posting>& list, std::uint32_t slot) {
  const auto at = std::lower_bound(list.begin(), list.end(), slot,
                                   [](const Posting& p, std::uint32_t s) { return p.id < s; });
  return at != list.end() && at->id == slot ? at : list.end();
}

}  // namespace

std::optional<std::uint32_t> TextIndex::term_id(std::string_view term) const {
  const auto found = dictionary.find(term);
  if (found == dictionary.end()) return std::nullopt;
  return found->second;
}

std::uint32_t TextIndex::intern(std::string_view token) {
  if (const auto found = dictionary.find(token); found != dictionary.end()) return found->second;
  auto text = std::make_shared<const std::string>(token);
  std::uint32_t id;
  if (!free_ids.empty()) {
    id = free_ids.back();
    free_ids.pop_back();
    term_names[id] = text;
  } else {
    id = static_cast<std::uint32_t>(postings.size());
    term_names.push_back(text);
    postings.emplace_back();
  }
  dictionary.emplace(std::string_view(*text), id);
  return id;
}

std::pair<std::vector<Posting>, std::uint32_t> TextIndex::intern_document(std::string_view text) {
  std::vector<std::uint32_t> ids;
  Tokens tokens(text);
  while (const auto token = tokens.next()) ids.push_back(intern(*token));
  std::sort(ids.begin(), ids.end());
  std::vector<Posting> terms;
  for (const std::uint32_t id : ids) {
    if (terms.empty() || terms.back().id != id) {
      terms.push_back({id, 1});
    } else {
      ++terms.back().tf;
    }
  }
  return {std::move(terms), static_cast<std::uint32_t>(ids.size())};
}

bool TextIndex::remove_doc(std::uint32_t slot) {
  const std::optional<Doc> doc = docs.erase(slot);
  if (!doc) return false;
  total_len -= doc->len;
  for (const Posting& term : doc->terms) {
    if (term.id >= postings.size()) continue;  // only an inconsistent index has such a term
    std::vector<Posting>& list = postings[term.id];
    auto at = find_posting(list, slot);
    // A list may be unsorted while rebuild_from runs: then only a scan finds the entry.
    if (at == list.end()) at = std::find_if(list.begin(), list.end(), [&](const Posting& p) { return p.id == slot; });
    if (at != list.end()) list.erase(at);
    if (list.empty()) release_term(term.id);
  }
  return true;
}

void TextIndex::release_term(std::uint32_t term_id) {
  if (term_id >= term_names.size() || term_names[term_id] == nullptr) return;
  const std::shared_ptr<const std::string> text = std::move(term_names[term_id]);
  term_names[term_id] = nullptr;
  dictionary.erase(std::string_view(*text));
  free_ids.push_back(term_id);
}

void TextIndex::replace_doc(std::uint32_t slot, std::optional<std::string_view> text) {
  remove_doc(slot);
  if (!text) return;
  auto [terms, len] = intern_document(*text);
  for (const Posting& term : terms) {
    std::vector<Posting>& list = postings[term.id];
    const auto at = std::lower_bound(list.begin(), list.end(), slot,
                                     [](const Posting& p, std::uint32_t s) { return p.id < s; });
    list.insert(at, Posting{slot, term.tf});
  }
  total_len += len;
  docs.insert(slot, Doc{std::move(terms), len});
}

std::vector<QueryTerm> TextIndex::prepare_query(std::string_view text) const {
  const auto n = static_cast<double>(docs.size());
  std::vector<QueryTerm> terms;
  Tokens tokens(text);
  while (const auto token = tokens.next()) {
    const auto id = term_id(*token);
    if (!id || std::any_of(terms.begin(), terms.end(), [&](const QueryTerm& t) { return t.term_id == *id; })) continue;
    const auto df = static_cast<double>(*id < postings.size() ? postings[*id].size() : 0);
    terms.push_back({std::log((n - df + 0.5) / (df + 0.5) + 1.0), *id});
  }
  return terms;
}

// In line in both scores, so that scoring a slot costs no call beyond its own.
[[gnu::always_inline]] inline double TextIndex::doc_score(const Doc& doc, std::span<const QueryTerm> terms) const {
  const double avg = static_cast<double>(total_len) / static_cast<double>(docs.size());
  if (!(avg > 0)) return 0.0;
  double sum = 0.0;
  for (const QueryTerm& term : terms) {
    const auto at = std::lower_bound(doc.terms.begin(), doc.terms.end(), term.term_id,
                                     [](const Posting& p, std::uint32_t id) { return p.id < id; });
    const std::uint32_t tf = at != doc.terms.end() && at->id == term.term_id ? at->tf : 0;
    if (tf > 0) sum += contribution(tf, term.idf, length_norm(doc.len, avg));
  }
  return sum;
}

double TextIndex::score(std::uint32_t slot, std::span<const QueryTerm> terms) const {
  const Doc* doc = docs.find(slot);
  return doc != nullptr ? doc_score(*doc, terms) : 0.0;
}

std::optional<double> TextIndex::indexed_score(std::uint32_t slot, std::span<const QueryTerm> terms) const {
  const Doc* doc = docs.find(slot);
  if (doc == nullptr) return std::nullopt;
  return doc_score(*doc, terms);
}

std::vector<TextHit> TextIndex::top_k(std::span<const QueryTerm> terms, std::size_t k) const {
  if (terms.empty() || k == 0 || docs.size() == 0) return {};
  const double avg = static_cast<double>(total_len) / static_cast<double>(docs.size());
  // The query terms' posting lists walked side by side in ascending slot order: each
  // candidate is scored once from the postings' frequencies, which equal its document's.
  struct Cursor {
    const Posting* at;
    const Posting* end;
    double idf;
  };
  std::vector<Cursor> cursors;
  for (const QueryTerm& term : terms) {
    if (term.term_id >= postings.size()) continue;
    const auto& list = postings[term.term_id];
    cursors.push_back({list.data(), list.data() + list.size(), term.idf});
  }
  std::vector<TextHit> best;  // a heap whose front is the worst hit kept
  best.reserve(k + 1);
  while (true) {
    std::uint32_t slot = UINT32_MAX;
    bool any = false;
    for (const Cursor& c : cursors) {
      if (c.at != c.end && (!any || c.at->id < slot)) {
        slot = c.at->id;
        any = true;
      }
    }
    if (!any) break;
    const std::optional<std::uint32_t> len = docs.length(slot);
    const bool scored = len && avg > 0;
    const double norm = scored ? length_norm(*len, avg) : 0.0;
    double sum = 0.0;
    for (Cursor& c : cursors) {
      if (c.at == c.end || c.at->id != slot) continue;
      if (scored && c.at->tf > 0) sum += contribution(c.at->tf, c.idf, norm);
      ++c.at;
    }
    const TextHit hit{slot, sum};
    if (best.size() == k && !better(hit, best.front())) continue;
    best.push_back(hit);
    std::push_heap(best.begin(), best.end(), better);
    if (best.size() > k) {
      std::pop_heap(best.begin(), best.end(), better);
      best.pop_back();
    }
  }
  std::sort(best.begin(), best.end(), better);
  return best;
}

}  // namespace ombrel::graph::algorithms::text_index
