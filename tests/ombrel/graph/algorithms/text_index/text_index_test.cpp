/*
 * Tests the inverted index that maps terms to documents and ranks them by BM25. Documents are
 * added by slot, a query is prepared into terms with their idf, and those terms are then scored
 * against one slot or ranked over the whole index. The forward documents, postings, dictionary,
 * free ids and total length describe the same data and must agree after each edit, which
 * validate() checks. The last two tests lean on that: one makes random edits beside a plain map,
 * the other breaks single relations by hand.
 */
#include "ombrel/graph/algorithms/text_index/text_index.hpp"

#include <cmath>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

namespace ombrel::graph::algorithms::text_index {
namespace {

TextIndex index_of(const std::vector<std::pair<std::uint32_t, std::string>>& docs) {
  TextIndex index;
  for (const auto& [slot, text] : docs) index.replace_doc(slot, text);
  // The streamed part of a gtest check runs only on failure, so error() is not called on a valid
  // index.
  EXPECT_TRUE(index.validate()) << index.validate().error();
  return index;
}

TEST(TextIndex, InternsTermsAndCountsTokens) {
  const TextIndex index = index_of({{4, "Hello, WORLD! hello"}});
  const Doc* doc = index.docs.find(4);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->len, 3u);
  const auto hello = index.term_id("hello");
  ASSERT_TRUE(hello);
  // Indexing terms by term id works only because this single document holds every id; in general
  // terms is a list sorted by id, where position and id differ.
  EXPECT_EQ(doc->terms[*hello].tf, 2u);
  EXPECT_EQ(index.total_len, 3u);
  EXPECT_EQ(index.postings[*hello], (std::vector<Posting>{{4, 2}}));
}

TEST(TextIndex, ScoresByBm25) {
  const TextIndex single = index_of({{0, "alpha"}});
  const auto one = single.prepare_query("alpha");
  ASSERT_EQ(one.size(), 1u);
  // From ln((N - df + 0.5) / (df + 0.5) + 1) = ln(0.5 / 1.5 + 1).
  EXPECT_DOUBLE_EQ(one[0].idf, std::log(4.0 / 3.0));  // N = 1, df = 1

  // Lengths 2, 4 and 0 (punctuation only): N = 3, avg = 2.
  const TextIndex index = index_of({{1, "red fox"}, {2, "red red dog dog"}, {3, "?!"}});
  const auto terms = index.prepare_query("RED red cat");
  ASSERT_EQ(terms.size(), 1u);  // cat is unknown, red counts once
  const double idf = std::log((3 - 2 + 0.5) / (2 + 0.5) + 1.0);
  EXPECT_DOUBLE_EQ(terms[0].idf, idf);
  // With k1 = 1.2 and b = 0.75, slot 1 has average length, so its divisor is 1.2 + 1 = 2.2 and the
  // score is the idf itself, ln 1.6 or about 0.470. Slot 2 is twice the average: 4.4 / (1.75 * 1.2
  // + 2) = 4.4 / 4.1 times the idf, about 0.504.
  EXPECT_DOUBLE_EQ(index.score(1, terms), (1 * 2.2) * idf / ((((2 / 2.0) * 0.75) + 0.25) * 1.2 + 1));
  EXPECT_DOUBLE_EQ(index.score(2, terms), (2 * 2.2) * idf / ((((4 / 2.0) * 0.75) + 0.25) * 1.2 + 2));
  EXPECT_EQ(index.score(3, terms), 0.0);
  EXPECT_EQ(index.score(9, terms), 0.0);
  EXPECT_TRUE(index.prepare_query("cat").empty());

  const TextIndex empty_texts = index_of({{0, "..."}});
  EXPECT_EQ(empty_texts.doc_count(), 1u);
  // The average length is 0 here; a division by it that reached the score as NaN would fail this
  // comparison.
  EXPECT_EQ(empty_texts.score(0, terms), 0.0);
}

TEST(TextIndex, IndexedScoreTellsADocumentWithoutMatchesFromNoDocument) {
  TextIndex index = index_of({{1, "red fox"}, {2, "red red dog dog"}, {3, "?!"}});
  const auto terms = index.prepare_query("red");
  EXPECT_EQ(index.indexed_score(1, terms), index.score(1, terms));
  EXPECT_EQ(index.indexed_score(2, terms), index.score(2, terms));
  EXPECT_EQ(index.indexed_score(3, terms), 0.0);
  EXPECT_EQ(index.indexed_score(9, terms), std::nullopt);
  EXPECT_TRUE(index.remove_doc(1));
  EXPECT_EQ(index.indexed_score(1, terms), std::nullopt);
  EXPECT_EQ(index_of({{0, "..."}}).indexed_score(0, terms), 0.0);  // average length 0
  EXPECT_EQ(TextIndex{}.indexed_score(0, terms), std::nullopt);
}

TEST(TextIndex, TopKScoresSharedTermsAndBreaksTiesByAscendingSlot) {
  // Rock occurs in one of five documents, idf ln 4, and jazz in four, idf ln(4/3). Slots 3, 7 and
  // 9 tie, and slot 5 scores lower for its extra word. Slot 7 is added before 3, so the expected
  // order cannot come from insertion, and 9 is cut by k = 3.
  const TextIndex index = index_of({{7, "jazz"}, {3, "jazz"}, {5, "jazz funk"}, {1, "rock"}, {9, "jazz"}});
  const auto terms = index.prepare_query("jazz rock");
  const auto hits = index.top_k(terms, 3);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].slot, 1u);  // rock is rarer
  EXPECT_EQ(hits[1].slot, 3u);
  EXPECT_EQ(hits[2].slot, 7u);
  EXPECT_EQ(hits[1].score, hits[2].score);
  for (const auto& hit : index.top_k(terms, 10)) EXPECT_EQ(hit.score, index.score(hit.slot, terms));
  EXPECT_EQ(index.top_k(terms, 10).size(), 5u);
  EXPECT_TRUE(index.top_k(terms, 0).empty());
  EXPECT_TRUE(index.top_k({}, 5).empty());
}

TEST(TextIndex, RemovingTheLastDocumentOfATermFreesItsIdForTheNextTerm) {
  TextIndex index = index_of({{1, "shared only1"}, {2, "shared"}});
  // Read before the removal, after which the name no longer resolves to an id.
  const std::uint32_t freed = *index.term_id("only1");
  EXPECT_TRUE(index.remove_doc(1));
  EXPECT_FALSE(index.remove_doc(1));
  EXPECT_FALSE(index.term_id("only1"));
  EXPECT_EQ(index.free_ids, std::vector<std::uint32_t>{freed});
  index.replace_doc(3, "fresh");
  EXPECT_EQ(index.term_id("fresh"), freed);
  EXPECT_TRUE(index.validate());
  EXPECT_TRUE(TextIndex().validate());
}

// What an index answers, independent of its term ids.
std::map<std::string, std::vector<Posting>> inverted(const TextIndex& index) {
  std::map<std::string, std::vector<Posting>> view;
  for (std::uint32_t id = 0; id < index.term_names.size(); ++id) {
    // A freed id keeps its place with a null name, so it is skipped here.
    if (index.term_names[id] != nullptr) view[*index.term_names[id]] = index.postings[id];
  }
  return view;
}

TEST(TextIndex, RandomEditsAgreeWithAFreshRebuild) {
  std::mt19937 rng(110);
  const std::vector<std::string> words{"a", "b", "c", "d", "e", "f", "g", "Hh", "ïj"};
  const auto random_text = [&] {
    std::string text;
    // Zero words is a wanted outcome: an empty text still counts as a document, unlike a removed
    // one.
    const int n = std::uniform_int_distribution<int>(0, 5)(rng);
    for (int i = 0; i < n; ++i) text += words[rng() % words.size()] + (i % 2 ? ", " : " ");
    return text;
  };
  TextIndex index;
  std::map<std::uint32_t, std::string> truth;
  for (int step = 0; step < 300; ++step) {
    const int op = static_cast<int>(rng() % 4);
    if (op == 0) {
      const std::uint32_t slot = rng() % 40;
      truth[slot] = random_text();
      index.replace_doc(slot, truth[slot]);
    } else if (op == 1) {
      const std::uint32_t slot = rng() % 40;
      EXPECT_EQ(index.remove_doc(slot), truth.erase(slot) == 1);
    } else if (op == 2) {
      std::vector<std::string> texts(8);
      std::vector<DocText> items;
      std::set<std::uint32_t> used;
      for (int i = 0; i < 8; ++i) {
        const std::uint32_t slot = rng() % 40;
        // A slot drawn twice is dropped, so a batch names each slot at most once and may hold
        // fewer than eight items.
        if (!used.insert(slot).second) continue;
        if (rng() % 3 == 0) {
          truth.erase(slot);
          // No text means removal, which may also hit a slot that was not indexed.
          items.push_back({slot, std::nullopt});
        } else {
          texts[i] = random_text();
          truth[slot] = texts[i];
          items.push_back({slot, texts[i]});
        }
      }
      index.replace_batch(items);
    } else {
      std::vector<DocText> items;
      for (const auto& [slot, text] : truth) items.push_back({slot, text});
      index = TextIndex::rebuild_from(items);
    }
    ASSERT_TRUE(index.validate()) << "step " << step << ": " << index.validate().error();
  }
  std::vector<DocText> items;
  for (const auto& [slot, text] : truth) items.push_back({slot, text});
  const TextIndex fresh = TextIndex::rebuild_from(items);
  EXPECT_EQ(inverted(index), inverted(fresh));
  EXPECT_EQ(index.total_len, fresh.total_len);
  // Each query has at most two distinct terms. Adding two doubles gives the same sum in either
  // order, so the exact comparisons hold although the two indexes may number their terms
  // differently; with three terms, another order could round differently.
  for (const char* query : {"a b", "hh ïj", "c c d", "g"}) {
    const auto mine = index.prepare_query(query);
    const auto theirs = fresh.prepare_query(query);
    for (const auto& [slot, text] : truth) EXPECT_EQ(index.score(slot, mine), fresh.score(slot, theirs)) << query;
    const auto ranked = index.top_k(mine, truth.size());
    EXPECT_EQ(ranked, fresh.top_k(theirs, truth.size())) << query;
    for (const auto& hit : ranked) EXPECT_EQ(hit.score, index.score(hit.slot, mine)) << query;
  }
}

TEST(TextIndex, ValidateNamesThePlantedCorruption) {
  // validate() reports the first mismatch it meets, so each message also fixes the order of the
  // checks: clearing the name of id 0 upsets the dictionary count too, but the document's
  // reference is named first. Some plants therefore repair what would be reported earlier. To
  // reach a term without postings, "empty postings" erases document 1, sets the total to 1 and
  // removes its posting under y. "Leak" grows names and postings together so that their counts
  // still match.
  struct Case {
    const char* name;
    void (*plant)(TextIndex&);
    std::string message;
  };
  // Two documents: slot 1 "x y y", slot 2 "y"; x has id 0, y id 1.
  const Case cases[] = {
      {"zero tf", [](TextIndex& i) { i.docs.update(1, [](Doc& d) { d.terms[0].tf = 0; }); }, "doc 1 keeps a zero-frequency term 0"},
      {"unsorted terms", [](TextIndex& i) { i.docs.update(1, [](Doc& d) { std::swap(d.terms[0], d.terms[1]); }); },
       "doc 1 terms are not strictly ascending"},
      {"term beyond the ids", [](TextIndex& i) { i.docs.update(2, [](Doc& d) { d.terms[0].id = 40; }); },
       "doc 2 references term id 40 beyond the 2 term ids"},
      {"freed term", [](TextIndex& i) { i.term_names[0] = nullptr; }, "doc 1 references freed term id 0"},
      {"missing posting", [](TextIndex& i) { i.postings[1].erase(i.postings[1].begin()); }, "doc 1 term 1 has no posting"},
      {"tf mismatch", [](TextIndex& i) { i.postings[1][0].tf = 5; }, "doc 1 term 1: forward tf 2 != posting tf 5"},
      {"length", [](TextIndex& i) { i.docs.update(2, [](Doc& d) { d.len = 7; }); }, "doc 2 length 7 != Σtf 1"},
      {"total", [](TextIndex& i) { i.total_len = 1; }, "total_len 1 != Σ doc lengths 4"},
      {"empty postings", [](TextIndex& i) { i.docs.erase(1); i.total_len = 1; i.postings[0].clear(); i.postings[1].erase(i.postings[1].begin()); },
       "term 'x' is interned with no postings"},
      {"dictionary", [](TextIndex& i) { i.dictionary["x"] = 1; }, "term 'x' does not resolve back to id 0"},
      {"unindexed slot", [](TextIndex& i) { i.postings[1].push_back({9, 1}); }, "term 'y' keeps a posting for unindexed slot 9"},
      {"postings order", [](TextIndex& i) { std::swap(i.postings[1][0], i.postings[1][1]); }, "doc 1 term 1 has no posting"},
      {"free and live", [](TextIndex& i) { i.free_ids.push_back(1); }, "term id 1 is both live and free"},
      {"free beyond", [](TextIndex& i) { i.free_ids.push_back(8); }, "free term id 8 lies beyond the 2 term ids"},
      {"name count", [](TextIndex& i) { i.term_names.push_back(nullptr); }, "3 term names but 2 posting lists"},
      {"leak", [](TextIndex& i) { i.term_names.push_back(nullptr); i.postings.emplace_back(); }, "id space leak: 2 live + 0 free != 3 slots"},
      {"extra dictionary entry", [](TextIndex& i) { i.dictionary["zz"] = 7; }, "2 named ids but 3 dictionary entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextIndex index = index_of({{1, "x y y"}, {2, "y"}});
    // The plants address terms by number, so they rely on x having id 0.
    ASSERT_EQ(index.term_id("x"), 0u);
    c.plant(index);
    const auto checked = index.validate();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), c.message);
  }
}

}  // namespace
}  // namespace ombrel::graph::algorithms::text_index
