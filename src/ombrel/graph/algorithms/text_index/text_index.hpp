#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrel/graph/algorithms/text_index/doc_table.hpp"

namespace ombrel::graph::algorithms::text_index {

// A known query term with its inverse document frequency.
struct QueryTerm {
  double idf = 0;
  std::uint32_t term_id = 0;
  friend bool operator==(const QueryTerm&, const QueryTerm&) = default;
};

// One document to index: a node slot and its text (none: the slot has no document). The text
// is borrowed for the call.
struct DocText {
  std::uint32_t slot = 0;
  std::optional<std::string_view> text;
};

// A hit of top_k: a node slot and its BM25 score.
struct TextHit {
  std::uint32_t slot = 0;
  double score = 0;
  friend bool operator==(const TextHit&, const TextHit&) = default;
};

// An inverted index over the texts of one property of one node type, ranked by Okapi BM25
// (k1 = 1.2, b = 0.75). Documents are node slots; terms come from the analyzer (Tokens). The
// fields are its whole state, public so that a saved index can be rebuilt and then checked
// with validate. Not thread-safe: the owning store's lock separates readers and writers.
class TextIndex {
 public:
  // Gives every token of `text` a term id (allocating new ones) and returns the document's
  // term list, ascending by term id, and its token count. Posting lists and documents are the
  // caller's to update.
  std::pair<std::vector<Posting>, std::uint32_t> intern_document(std::string_view text);
  // Removes the document of `slot`; false, with nothing changed, when it has none.
  bool remove_doc(std::uint32_t slot);
  // Frees a term id whose posting list is empty, for the next new term to take.
  void release_term(std::uint32_t term_id);
  // Replaces the document of `slot` in place: removed, then indexed from `text` when given.
  void replace_doc(std::uint32_t slot, std::optional<std::string_view> text);
  // Replaces the documents of many distinct slots, merging each touched posting list once.
  void replace_batch(std::span<const DocText> items);
  // A new index of the given documents (every item has a text).
  static TextIndex rebuild_from(std::span<const DocText> items);

  // The distinct known terms of `text`, in first-seen order, with their idf.
  std::vector<QueryTerm> prepare_query(std::string_view text) const;
  // The BM25 score of the document of `slot`; 0.0 for a slot without a document.
  double score(std::uint32_t slot, std::span<const QueryTerm> terms) const;
  // The BM25 score of the document of `slot`; none for a slot without a document.
  std::optional<double> indexed_score(std::uint32_t slot, std::span<const QueryTerm> terms) const;
  // The best `k` documents sharing a term with the query, best first, equal scores by
  // ascending slot. Scores only documents that contain a query term.
  std::vector<TextHit> top_k(std::span<const QueryTerm> terms, std::size_t k) const;

  // Nothing, or the first inconsistency of the index as a message.
  [[nodiscard]] std::expected<void, std::string> validate() const;

  // The number of documents, those of no tokens included.
  std::size_t doc_count() const { return docs.size(); }
  // The live term id of `term`, or none.
  std::optional<std::uint32_t> term_id(std::string_view term) const;

  // The id-ordered term texts (null: the id is free), shared with `dictionary`'s keys.
  std::vector<std::shared_ptr<const std::string>> term_names;
  // Per term id, (slot, tf) strictly ascending by slot.
  std::vector<std::vector<Posting>> postings;
  // Free term ids; new terms take the last one first.
  std::vector<std::uint32_t> free_ids;
  // Term text (a view of its term_names entry) to term id.
  std::unordered_map<std::string_view, std::uint32_t> dictionary;
  DocTable docs;
  std::uint64_t total_len = 0;

 private:
  // The id of `token`, interned when new.
  std::uint32_t intern(std::string_view token);
  // The BM25 score of `doc`, one of this index's documents.
  double doc_score(const Doc& doc, std::span<const QueryTerm> terms) const;
};

}  // namespace ombrel::graph::algorithms::text_index
