#include "ombrel/graph/io/topology_codec.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/fs/read_file.hpp"
#include "common/support/child_process.hpp"
#include "ombrel/graph/core/parallel/query_pool.hpp"
#include "ombrel/datatypes/codec/codec.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/io/section_stream.hpp"
#include "ombrel/graph/io/topology_frames.hpp"
#include "ombrel/graph/storage/interner_slots.hpp"

namespace ombrel::graph::io {
namespace {

using datatypes::Value;
using storage::InternedKey;
using storage::NodeData;
using storage::StableGraph;
using storage::StringInterner;

struct Fixture {
  StringInterner interner;
  StableGraph graph;

  InternedKey key(std::string_view name) { return *interner.get_or_intern(name); }
  std::uint32_t node(std::int64_t id, std::string_view type = "Track") {
    storage::PropertyMap props{{key("bpm"), Value::int64(id * 10)}};
    return *graph.add_node(NodeData{Value::int64(id), Value::string("t"), key(type), storage::PropertyStorage(props)});
  }
  std::uint32_t edge(std::uint32_t a, std::uint32_t b, std::vector<storage::KeyValue> props = {}) {
    return *graph.add_edge(a, b, storage::EdgeData{key("BY"), dir_graph::EdgeProperties(std::move(props))});
  }
  std::vector<std::uint8_t> encode(bool strip = true) {
    storage::SerializeInternerScope names(interner);
    std::optional<storage::StripPropertiesScope> stripped;
    if (strip) stripped.emplace();
    return *encode_topology(graph);
  }
};

TEST(Topology, AnEmptyGraphIsFourBytes) {
  Fixture f;
  EXPECT_EQ(f.encode(), (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0x00}));
  auto back = decode_topology(f.encode());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->graph.node_count(), 0u);
}

TEST(Topology, VacantSlotsKeepTheirIndicesAndTrailingVacanciesAreDropped) {
  Fixture f;
  const auto a = f.node(1), b = f.node(2), c = f.node(3), d = f.node(4);
  f.edge(a, c);
  const auto gone = f.edge(c, a);
  const auto last = f.edge(c, c, {{f.key("w"), Value::int64(1)}, {f.key("w"), Value::int64(2)}});
  f.graph.remove_edge(gone);
  f.graph.remove_node(b);
  f.graph.remove_node(d);
  const auto bytes = f.encode(false);
  auto back = decode_topology(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  const StableGraph& g = back->graph;
  EXPECT_EQ(g.node_slot_bound(), 3u);
  EXPECT_TRUE(g.node_live(0) && !g.node_live(1) && g.node_live(2));
  EXPECT_EQ(g.edge_slot_bound(), 3u);
  EXPECT_TRUE(g.edge_live(0) && !g.edge_live(1) && g.edge_live(2));
  ASSERT_EQ(g.edge_slot(last)->data.properties.pairs().size(), 1u);  // one entry, the later value
  EXPECT_EQ(g.edge_slot(last)->data.properties.pairs()[0].second, Value::int64(2));
  EXPECT_EQ(g.node(2)->id, Value::int64(3));
  ASSERT_NE(g.node(2)->properties.map(), nullptr);
  EXPECT_EQ(g.node(2)->properties.map()->at(f.key("bpm")), Value::int64(30));
  EXPECT_EQ(back->interner.try_resolve(f.key("Track")), "Track");
  // node_count 2, then vacancy_count 1 and index 1 after the two records.
  EXPECT_EQ(bytes[0], 2);
  // Re-encoding the decoded tables gives the same bytes.
  Fixture again{back->interner, std::move(back->graph)};
  EXPECT_EQ(again.encode(false), bytes);
}

// Vacant slots freed lowest first before the save are handed out again in the same order
// after the load, for nodes and for relationships alike.
TEST(Topology, VacantSlotsAreReusedInTheOrderTheyHadBeforeTheSave) {
  Fixture f;
  for (int i = 0; i < 40; ++i) f.node(i);
  for (std::uint32_t e = 0; e < 300; ++e) f.edge(e % 20, (e * 7) % 20);
  for (std::uint32_t e = 0; e < 299; e += 1 + e % 3) f.graph.remove_edge(e);
  for (std::uint32_t n = 20; n < 39; n += 2) f.graph.remove_node(n);
  auto back = decode_topology(f.encode());
  ASSERT_TRUE(back.has_value()) << back.error().message();
  StableGraph& loaded = back->graph;
  ASSERT_EQ(loaded.node_count(), f.graph.node_count());
  ASSERT_EQ(loaded.edge_count(), f.graph.edge_count());
  for (std::uint32_t k = 0; k < f.graph.edge_slot_bound(); ++k) EXPECT_EQ(loaded.edge_live(k), f.graph.edge_live(k)) << k;
  for (int i = 0; i < 12; ++i) {
    const auto before = *f.graph.add_node(NodeData{Value::int64(100 + i), Value::string("n"), f.key("Track"), {}});
    const auto after = *loaded.add_node(NodeData{Value::int64(100 + i), Value::string("n"), f.key("Track"), {}});
    EXPECT_EQ(after, before) << "node " << i;
  }
  for (int i = 0; i < 210; ++i) {
    const auto before = *f.graph.add_edge(1, 2, storage::EdgeData{f.key("BY"), {}});
    const auto after = *loaded.add_edge(1, 2, storage::EdgeData{f.key("BY"), {}});
    ASSERT_EQ(after, before) << "relationship " << i;
  }
  std::vector<std::uint32_t> chain;
  for (auto e = loaded.out_head(0); e != storage::kNoIndex; e = loaded.edge_slots()[e].next_out) chain.push_back(e);
  std::vector<std::uint32_t> expected;
  for (auto e = f.graph.out_head(0); e != storage::kNoIndex; e = f.graph.edge_slots()[e].next_out) expected.push_back(e);
  std::sort(chain.begin(), chain.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(chain, expected) << "node 0's outgoing relationships";
}

TEST(Topology, StrippedNodesCarryEmptyMaps) {
  Fixture f;
  f.node(1);
  auto back = decode_topology(f.encode(true));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->graph.node(0)->properties.map()->empty());
}

// A node's own map is written ascending by key: two maps with the same entries, filled in
// opposite orders, encode alike, and so does the decoded copy of either.
TEST(Topology, NodePropertiesEncodeAlikeWhateverOrderTheMapWasFilledIn) {
  Fixture forward, backward;
  storage::PropertyMap ascending, descending;
  const auto name = [](int i) { return std::string{'p', static_cast<char>('a' + i)}; };
  for (int i = 0; i < 12; ++i) {
    ascending.emplace(forward.key(name(i)), Value::int64(i));
    descending.emplace(backward.key(name(11 - i)), Value::int64(11 - i));
  }
  descending.rehash(64);
  const auto add = [](Fixture& f, storage::PropertyMap props) {
    EXPECT_TRUE(f.graph.add_node(NodeData{Value::int64(1), Value::null(), f.key("Track"), storage::PropertyStorage(props)}));
  };
  add(forward, ascending);
  add(backward, descending);
  const auto bytes = forward.encode(false);
  EXPECT_EQ(backward.encode(false), bytes);
  auto back = decode_topology(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  Fixture again{back->interner, std::move(back->graph)};
  EXPECT_EQ(again.encode(false), bytes);
}

// Edge properties read back ascending by key, each key once with its last value, however the
// payload orders them.
TEST(Topology, EdgePropertiesOutOfOrderOrRepeatedAreSortedAndTheLastValueWins) {
  Fixture f;
  f.node(1);
  f.edge(0, 0, {{f.key("p"), Value::int64(1)}, {f.key("q"), Value::int64(2)}});
  const std::vector<std::uint8_t> good = f.encode();
  const auto name_at = [&](char name) {
    const std::uint8_t text[] = {1, static_cast<std::uint8_t>(name)};
    return std::search(good.begin(), good.end(), std::begin(text), std::end(text)) - good.begin() + 1;
  };
  const auto p_at = name_at('p');
  const auto q_at = name_at('q');
  const auto decoded_pairs = [](const std::vector<std::uint8_t>& bytes) {
    auto back = decode_topology(bytes);
    EXPECT_TRUE(back.has_value());
    const auto pairs = back->graph.edge_slot(0)->data.properties.pairs();
    return std::vector<storage::KeyValue>(pairs.begin(), pairs.end());
  };
  const Value first = p_at < q_at ? Value::int64(1) : Value::int64(2);
  const Value second = p_at < q_at ? Value::int64(2) : Value::int64(1);

  auto swapped = good;
  std::swap(swapped[p_at], swapped[q_at]);  // the names trade places, the values stay
  const auto sorted = decoded_pairs(swapped);
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_LT(sorted[0].first, sorted[1].first);
  const auto p_pair = sorted[0].first == f.key("p") ? sorted[0] : sorted[1];
  EXPECT_EQ(p_pair.second, p_at < q_at ? second : first);

  auto repeated = good;
  repeated[q_at] = 'p';
  const auto once = decoded_pairs(repeated);
  ASSERT_EQ(once.size(), 1u);
  EXPECT_EQ(once[0].first, f.key("p"));
  EXPECT_EQ(once[0].second, second);
}

// The decode of `payload` stored as the next section of a file, its edges read in batches.
std::expected<DecodedTopology, IoError> decode_stored(const std::vector<std::uint8_t>& payload) {
  const auto stored = *zstd_compress(payload);
  SectionCursor cursor(Bytes(stored), 0, {{"topology", crc32_ieee(stored)}});
  auto decoded = decode_topology(cursor, stored.size(), std::nullopt);
  EXPECT_EQ(cursor.offset(), stored.size());
  return decoded;
}

// Node records land in the slots they were saved in wherever the vacancies between them fall,
// in both decodes, and the relationships of the nodes left keep their endpoints and chains.
TEST(Topology, NodesKeepTheirSlotsWhereverTheVacanciesFall) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> removed;
  };
  const Case cases[] = {
      {"no vacancy", {}},
      {"the first slot", {0}},
      {"a run at the start", {0, 1, 2}},
      {"a run inside", {3, 4, 5, 6}},
      {"every other slot", {0, 2, 4, 6, 8}},
      {"all but the last", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (int n = 0; n < 10; ++n) f.node(n);
    for (std::uint32_t n = 0; n < 10; ++n) f.edge(n, (n + 3) % 10);
    for (const std::uint32_t n : c.removed) f.graph.remove_node(n);
    const auto bytes = f.encode(false);
    const auto check = [&](std::expected<DecodedTopology, IoError> back) {
      ASSERT_TRUE(back.has_value()) << back.error().message();
      const StableGraph& g = back->graph;
      ASSERT_EQ(g.node_slot_bound(), f.graph.node_slot_bound());
      EXPECT_EQ(g.node_count(), f.graph.node_count());
      for (std::uint32_t n = 0; n < g.node_slot_bound(); ++n) {
        ASSERT_EQ(g.node_live(n), f.graph.node_live(n)) << "slot " << n;
        if (g.node_live(n)) {
          EXPECT_EQ(g.node(n)->id, Value::int64(n)) << "slot " << n;
        }
        EXPECT_EQ(std::pair(g.out_head(n), g.in_head(n)), std::pair(f.graph.out_head(n), f.graph.in_head(n)))
            << "slot " << n;
      }
      Fixture again{back->interner, std::move(back->graph)};
      EXPECT_EQ(again.encode(false), bytes);
    };
    check(decode_topology(bytes));
    check(decode_stored(bytes));
  }
}

// Tables of 3,000 nodes and 30,000 relationship slots, read in several batches: three
// relationship types, eleven property names (more than a batch recalls at once), floats,
// texts, a node reference on one late relationship, a long property name, a relationship of
// 130 properties, vacant node and relationship slots.
Fixture many_relationships() {
  Fixture f;
  for (int n = 0; n < 3000; ++n) f.node(n);
  const InternedKey types[] = {f.key("SIMILAR_TO"), f.key("IN_GENRE"), f.key("BY")};
  for (std::uint32_t k = 0; k < 30000; ++k) {
    std::vector<storage::KeyValue> props;
    if (k % 3 == 0) props.emplace_back(f.key("score"), Value::float64(k / 7.0));
    if (k % 5 == 0) props.emplace_back(f.key(fmt::format("note_{}", k % 11)), Value::string(fmt::format("n{}", k)));
    if (k == 25001) props.emplace_back(f.key("from"), Value::node_ref(17));
    // A name longer than a one-byte length, and more properties than a one-byte count.
    if (k == 4000) props.emplace_back(f.key(std::string(200, 'w')), Value::float64(0.5));
    for (int p = 0; k == 9001 && p < 130; ++p) props.emplace_back(f.key(fmt::format("p{:03}", p)), Value::float64(p));
    (void)*f.graph.add_edge(k % 3000, (k * 7 + 1) % 3000,
                            storage::EdgeData{types[k % 3], dir_graph::EdgeProperties(std::move(props))});
  }
  for (std::uint32_t k = 0; k < 30000; k += 97) f.graph.remove_edge(k);
  f.graph.remove_node(5);
  return f;
}

std::vector<std::string> sorted_names(const StringInterner& interner) {
  std::vector<std::string> names;
  for (const auto name : interner.names()) names.emplace_back(name);
  std::ranges::sort(names);
  return names;
}

TEST(Topology, RelationshipsReadInBatchesGiveTheTablesOfTheRecordByRecordRead) {
  Fixture f = many_relationships();
  const auto bytes = f.encode(false);
  auto one_by_one = decode_topology(bytes);
  auto batched = decode_stored(bytes);
  ASSERT_TRUE(one_by_one.has_value()) << one_by_one.error().message();
  ASSERT_TRUE(batched.has_value()) << batched.error().message();
  const StableGraph& a = one_by_one->graph;
  const StableGraph& b = batched->graph;
  ASSERT_EQ(a.edge_slots().size(), b.edge_slots().size());
  EXPECT_EQ(b.edge_count(), a.edge_count());
  for (std::uint32_t k = 0; k < a.edge_slots().size(); ++k) {
    const auto& x = a.edge_slots()[k];
    const auto& y = b.edge_slots()[k];
    ASSERT_EQ(std::tie(x.source, x.target, x.next_out, x.next_in), std::tie(y.source, y.target, y.next_out, y.next_in))
        << "slot " << k;
    ASSERT_EQ(x.data.conn_type, y.data.conn_type) << "slot " << k;
    ASSERT_TRUE(x.data.properties == y.data.properties) << "slot " << k;
  }
  for (std::uint32_t n = 0; n < a.node_slots().size(); ++n) {
    EXPECT_EQ(a.out_head(n), b.out_head(n));
    EXPECT_EQ(a.in_head(n), b.in_head(n));
  }
  EXPECT_EQ(sorted_names(batched->interner), sorted_names(one_by_one->interner));
  // The free lists agree too: the next relationships take the same vacant slots.
  std::vector<std::uint32_t> reused;
  for (int k = 0; k < 3; ++k) {
    const storage::EdgeData edge{f.key("BY"), {}};
    reused.push_back(*batched->graph.add_edge(1, 2, edge));
    EXPECT_EQ(*one_by_one->graph.add_edge(1, 2, edge), reused.back());
  }
  for (const std::uint32_t edge : reused) batched->graph.remove_edge(edge);
  Fixture again{batched->interner, std::move(batched->graph)};
  EXPECT_EQ(again.encode(false), bytes);
  // The one relationship holding a node reference is collected as it is read.
  ASSERT_TRUE(batched->edge_changes.has_value());
  ASSERT_EQ(batched->edge_changes->size(), 1u);
  EXPECT_EQ(batched->edge_changes->front().edge, 25001u);
  EXPECT_FALSE(one_by_one->edge_changes.has_value());
}

// Relationships of every property count around what an edge's block holds in its word (up to
// 15 pairs) and past it, with texts, floats and no properties at all, over a table of graphs:
// both decodes give each relationship the pairs it was saved with (ascending by key, as the
// file holds them), and encode to the same bytes.
TEST(Topology, RelationshipsOfEveryPropertyCountReadBackWithTheirPairs) {
  const auto graph_of = [](int relationships, int most_pairs) {
    Fixture f;
    for (int n = 0; n < 4; ++n) f.node(n);
    for (int k = 0; k < relationships; ++k) {
      std::vector<storage::KeyValue> props;
      for (int p = 0; p < k % (most_pairs + 1); ++p) {
        props.emplace_back(f.key(fmt::format("k{:02}", p)),
                           p % 2 ? Value::float64(k + p / 4.0) : Value::string(fmt::format("a text long enough {} {}", k, p)));
      }
      f.edge(k % 4, (k + 1) % 4, std::move(props));
    }
    return f;
  };
  struct Case {
    int relationships;
    int most_pairs;
  };
  for (const Case c : {Case{0, 0}, Case{5, 0}, Case{40, 17}, Case{9000, 33}}) {
    SCOPED_TRACE(fmt::format("{} relationships of up to {} pairs", c.relationships, c.most_pairs));
    Fixture f = graph_of(c.relationships, c.most_pairs);
    const auto bytes = f.encode(false);
    auto one_by_one = decode_topology(bytes);
    auto batched = decode_stored(bytes);
    for (auto* back : {&one_by_one, &batched}) {
      ASSERT_TRUE(back->has_value()) << (*back).error().message();
      const StableGraph& loaded = (*back)->graph;
      ASSERT_EQ(loaded.edge_slots().size(), f.graph.edge_slots().size());
      for (std::uint32_t k = 0; k < loaded.edge_slots().size(); ++k) {
        // The file holds a relationship's pairs ascending by key.
        const auto pairs = f.graph.edge_slots()[k].data.properties.pairs();
        std::vector<storage::KeyValue> saved(pairs.begin(), pairs.end());
        std::ranges::sort(saved, {}, &storage::KeyValue::first);
        ASSERT_TRUE(std::ranges::equal(loaded.edge_slots()[k].data.properties.pairs(), saved)) << "relationship " << k;
      }
      Fixture again{(*back)->interner, std::move((*back)->graph)};
      EXPECT_EQ(again.encode(false), bytes);
    }
  }
}

TEST(Topology, LonePairsHeldInlineReadBackAndWriteTheSameBytes) {
  Fixture f;
  for (int n = 0; n < 3; ++n) f.node(n);
  const std::vector<Value> lone = {Value::int64(-7), Value::float64(0.03125), Value::float64(-0.0),
                                   Value::boolean(true), Value::string("short"),
                                   Value::string("a text long enough for a block of its own")};
  for (std::size_t k = 0; k < lone.size(); ++k) f.edge(k % 3, (k + 1) % 3, {{f.key("score"), lone[k]}});
  f.edge(0, 2, {{f.key("score"), Value::float64(1.5)}, {f.key("rank"), Value::int64(1)}});
  f.edge(1, 2);
  const auto bytes = f.encode(false);
  auto back = decode_stored(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  const StableGraph& loaded = back->graph;
  ASSERT_EQ(loaded.edge_slots().size(), lone.size() + 2);
  for (std::size_t k = 0; k < lone.size(); ++k) {
    SCOPED_TRACE(k);
    const auto& properties = loaded.edge_slots()[k].data.properties;
    EXPECT_EQ(properties.held_inline(), !lone[k].is(datatypes::Kind::String));
    const auto pairs = properties.pairs();
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first, f.key("score"));
    EXPECT_EQ(datatypes::debug_string(pairs[0].second), datatypes::debug_string(lone[k]));
  }
  EXPECT_EQ(loaded.edge_slots()[lone.size()].data.properties.pairs().size(), 2u);
  EXPECT_TRUE(loaded.edge_slots()[lone.size() + 1].data.properties.empty());
  Fixture again{back->interner, std::move(back->graph)};
  EXPECT_EQ(again.encode(false), bytes);
}

// Tables whose relationships come in runs of one type, as a built graph stores them: 20,000
// nodes (endpoints of one to three varint bytes) and 16,000 relationship slots. A run of
// SIMILAR_TO holds one float "score" each, among them -0.0, infinity, a NaN with a payload
// and the least denormal; then runs without properties of two types whose names differ only
// in their last byte; then SIMILAR_TO again with a name as long as "score" but another, an
// integer, a text, two properties and no property; vacant node and relationship slots.
Fixture runs_of_one_type() {
  Fixture f;
  for (int n = 0; n < 20000; ++n) f.node(n);
  const double specials[] = {-0.0, std::numeric_limits<double>::infinity(),
                             std::bit_cast<double>(std::uint64_t{0x7FF8'0000'0000'1234}),
                             std::numeric_limits<double>::denorm_min()};
  const auto add = [&](std::uint32_t k, std::string_view type, std::vector<storage::KeyValue> props) {
    (void)*f.graph.add_edge((k * 7919) % 20000, (k * 104729 + 3) % 20000,
                            storage::EdgeData{f.key(type), dir_graph::EdgeProperties(std::move(props))});
  };
  std::uint32_t k = 0;
  for (; k < 10000; ++k) {
    add(k, "SIMILAR_TO", {{f.key("score"), Value::float64(k % 50 == 0 ? specials[k / 50 % 4] : k / 7.0)}});
  }
  for (; k < 12000; ++k) add(k, "IN_GENRE", {});
  for (; k < 13000; ++k) add(k, "IN_GENRX", {});
  for (; k < 16000; ++k) {
    std::vector<storage::KeyValue> props;
    switch (k % 8) {
      case 0: props.emplace_back(f.key("scorf"), Value::float64(k)); break;
      case 1: props.emplace_back(f.key("score"), Value::int64(k)); break;
      case 2: props.emplace_back(f.key("score"), Value::string(fmt::format("s{}", k))); break;
      case 3: props = {{f.key("score"), Value::float64(k)}, {f.key("rank"), Value::float64(1)}}; break;
      case 4: break;
      default: props.emplace_back(f.key("score"), Value::float64(k / 3.0));
    }
    add(k, "SIMILAR_TO", std::move(props));
  }
  for (std::uint32_t gone = 5; gone < k; gone += 101) f.graph.remove_edge(gone);
  f.graph.remove_node(19433);  // no relationship of the runs ends there: one is pointed at it below
  return f;
}

// The same pairs, bit for bit: a float's sign of zero and NaN payload count.
bool same_pair_bits(const dir_graph::EdgePairs& a, const std::vector<storage::KeyValue>& b) {
  return std::ranges::equal(a, b, [](const storage::KeyValue& x, const storage::KeyValue& y) {
    if (x.first != y.first || x.second.kind() != y.second.kind()) return false;
    if (!x.second.is(datatypes::Kind::Float64)) return x.second == y.second;
    return std::bit_cast<std::uint64_t>(x.second.as_float64()) == std::bit_cast<std::uint64_t>(y.second.as_float64());
  });
}

TEST(Topology, RelationshipsInRunsOfOneTypeReadInBatchesGiveTheTablesOfTheRecordByRecordRead) {
  Fixture f = runs_of_one_type();
  const auto bytes = f.encode(false);
  auto one_by_one = decode_topology(bytes);
  auto batched = decode_stored(bytes);
  ASSERT_TRUE(one_by_one.has_value()) << one_by_one.error().message();
  ASSERT_TRUE(batched.has_value()) << batched.error().message();
  const StableGraph& a = one_by_one->graph;
  const StableGraph& b = batched->graph;
  ASSERT_EQ(a.edge_slots().size(), f.graph.edge_slots().size());
  ASSERT_EQ(b.edge_slots().size(), a.edge_slots().size());
  EXPECT_EQ(b.edge_count(), f.graph.edge_count());
  for (std::uint32_t k = 0; k < a.edge_slots().size(); ++k) {
    const auto& saved = f.graph.edge_slots()[k];
    // The file holds a relationship's pairs ascending by key.
    const auto view = saved.data.properties.pairs();
    std::vector<storage::KeyValue> pairs(view.begin(), view.end());
    std::ranges::sort(pairs, {}, &storage::KeyValue::first);
    for (const auto* slot : {&a.edge_slots()[k], &b.edge_slots()[k]}) {
      ASSERT_EQ(std::tie(slot->source, slot->target), std::tie(saved.source, saved.target)) << "slot " << k;
      ASSERT_EQ(slot->data.conn_type, saved.data.conn_type) << "slot " << k;
      ASSERT_EQ(slot->data.properties.held_inline(), saved.data.properties.held_inline()) << "slot " << k;
      ASSERT_TRUE(same_pair_bits(slot->data.properties.pairs(), pairs)) << "slot " << k;
    }
    ASSERT_EQ(std::tie(a.edge_slots()[k].next_out, a.edge_slots()[k].next_in),
              std::tie(b.edge_slots()[k].next_out, b.edge_slots()[k].next_in))
        << "slot " << k;
  }
  for (std::uint32_t n = 0; n < a.node_slots().size(); ++n) {
    ASSERT_EQ(std::pair(a.out_head(n), a.in_head(n)), std::pair(b.out_head(n), b.in_head(n))) << "node " << n;
  }
  EXPECT_EQ(sorted_names(batched->interner), sorted_names(one_by_one->interner));
  ASSERT_TRUE(batched->edge_changes.has_value());
  EXPECT_TRUE(batched->edge_changes->empty());
  Fixture again{batched->interner, std::move(batched->graph)};
  EXPECT_EQ(again.encode(false), bytes);
}

// Faults inside runs of one type are refused by the batched read as by the record-by-record
// read: a relationship in the middle of the floats pointed at a vacant node, a live marker
// that is neither 0 nor 1, a float cut short by the end of the payload.
TEST(Topology, FaultsInsideRunsOfOneTypeAreRefusedAsTheRecordByRecordReadRefusesThem) {
  const std::string decode = "binary deserialization failed: postcard-v1 decode failed: ";
  const std::vector<std::uint8_t> good = runs_of_one_type().encode(false);
  // Where the record of a SIMILAR_TO relationship from `source` to `target` begins.
  const auto head_of = [](std::uint32_t source, std::uint32_t target) {
    datatypes::codec::Writer out;
    out.option(true);
    out.u32(source);
    out.u32(target);
    std::vector<std::uint8_t> head = datatypes::codec::finish_encoding(std::move(out)).value();
    const std::string_view type = "\x0ASIMILAR_TO";
    head.insert(head.end(), type.begin(), type.end());
    return head;
  };
  const auto record_at = [&](const std::vector<std::uint8_t>& head) {
    const auto at = std::search(good.begin(), good.end(), head.begin(), head.end());
    EXPECT_NE(at, good.end());
    return at - good.begin();
  };
  // Relationship 6001 runs from 1919 to 18732; the vacant node 19433 takes as many varint bytes.
  const auto from_6001 = head_of(1919, 18732);
  const auto to_vacant_node = head_of(1919, 19433);
  ASSERT_EQ(from_6001.size(), to_vacant_node.size());
  auto to_vacant = good;
  std::ranges::copy(to_vacant_node, to_vacant.begin() + record_at(from_6001));
  // Relationship 7002 runs from 8838 to 12461.
  auto bad_marker = good;
  bad_marker[static_cast<std::size_t>(record_at(head_of(8838, 12461)))] = 2;
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {to_vacant, decode + "The decoded type rejected the data"},
      {bad_marker, decode + "Found an Option discriminant that wasn't 0 or 1"},
      {std::vector<std::uint8_t>(good.begin(), good.end() - 3), decode + "Hit the end of buffer, expected more data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto back = decode_topology(c.bytes);
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(back.error().message(), c.message);
    auto stored = decode_stored(c.bytes);
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().message(), "the 'topology' section of this .omb file cannot be decoded: " + c.message);
  }
}

TEST(Topology, MalformedPayloadsAreRefused) {
  const std::string decode = "binary deserialization failed: postcard-v1 decode failed: ";
  Fixture f;
  f.node(1);
  f.node(2);
  f.edge(0, 1);
  const std::vector<std::uint8_t> good = f.encode();
  const auto vacant_endpoint = [&] {
    Fixture g;
    g.node(1);
    g.node(2);
    g.node(3);
    g.edge(0, 2);
    g.graph.remove_node(1);
    auto bytes = g.encode();
    // The edge's target (2) is the third byte after the "1" marker of the only edge slot;
    // point it at the vacant slot 1.
    const std::size_t edge_marker = bytes.size() - 1 /*props*/ - 3 /*"BY"*/ - 2 /*src,tgt*/ - 1;
    EXPECT_EQ(bytes[edge_marker], 1);
    bytes[edge_marker + 2] = 1;
    return bytes;
  }();
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  auto directed0 = std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x00};
  auto trailing = good;
  trailing.push_back(0);
  auto misplaced = std::vector<std::uint8_t>{0x00, 0x02, 0x01, 0x00, 0x01, 0x00};  // vacancies 1 then 0
  // One vacant slot and an edge from slot 5 to slot 5.
  auto beyond = std::vector<std::uint8_t>{0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x05, 0x05, 0x00, 0x00};
  // The same bad edge, then a second edge cut short: the read failure is the one reported.
  auto beyond_then_cut = std::vector<std::uint8_t>{0x00, 0x01, 0x00, 0x01, 0x02, 0x01, 0x05, 0x05, 0x00, 0x00, 0x01, 0x05};
  std::vector<Case> cases = {
      {directed0, decode + "The decoded type rejected the data"},
      {trailing, "binary deserialization failed: payload has 1 trailing bytes"},
      {misplaced, decode + "The decoded type rejected the data"},
      {beyond, decode + "The decoded type rejected the data"},
      {beyond_then_cut, decode + "Hit the end of buffer, expected more data"},
      {vacant_endpoint, decode + "The decoded type rejected the data"},
      {std::vector<std::uint8_t>(good.begin(), good.end() - 2), decode + "Hit the end of buffer, expected more data"},
      // Counts larger than the rest of the payload can hold: 3 node records in 8 bytes, 9
      // vacancies in 8 bytes, 200 edge slots in none.
      {{0x03, 0, 0, 0, 0, 0, 0, 0, 0}, decode + "Hit the end of buffer, expected more data"},
      {{0x00, 0x09, 0, 1, 2, 3, 4, 5, 6, 7}, decode + "Hit the end of buffer, expected more data"},
      {{0x00, 0x00, 0x01, 0xc8, 0x01}, decode + "Hit the end of buffer, expected more data"},
  };
  // Faults past the first batches of many relationships: the last relationship (2999 to
  // 2994) pointed at the vacant slot of node 2998, and the payload cut short or followed by
  // a stray byte.
  const std::vector<std::uint8_t> many = many_relationships().encode(false);
  const auto to_vacant = [&] {
    Fixture g = many_relationships();
    g.graph.remove_node(2998);
    auto bytes = g.encode(false);
    // The last slot's record ends with its target (two varint bytes), "BY" and no properties.
    const std::size_t target = bytes.size() - 1 - 3 - 2;
    EXPECT_EQ(bytes[target], 0xB2);
    EXPECT_EQ(bytes[target + 1], 0x17);
    bytes[target] = 0xB6;
    return bytes;
  }();
  cases.push_back({to_vacant, decode + "The decoded type rejected the data"});
  cases.push_back({std::vector<std::uint8_t>(many.begin(), many.end() - 40), decode + "Hit the end of buffer, expected more data"});
  auto many_trailing = many;
  many_trailing.push_back(0);
  cases.push_back({many_trailing, "binary deserialization failed: payload has 1 trailing bytes"});
  // A property name that is not UTF-8, on the first relationship that names it and on one after
  // a relationship whose name was read right.
  const auto bad_name = [](int bad_relationship) {
    Fixture g;
    g.node(1);
    for (int k = 0; k < 2; ++k) g.edge(0, 0, {{g.key("q"), Value::int64(k)}});
    auto bytes = g.encode(false);
    const std::uint8_t text[] = {1, 'q'};
    auto at = bytes.begin();
    for (int k = 0; k <= bad_relationship; ++k) at = std::search(at, bytes.end(), std::begin(text), std::end(text)) + 2;
    at[-1] = 0xFF;
    return bytes;
  };
  cases.push_back({bad_name(0), decode + "Tried to parse invalid utf-8"});
  cases.push_back({bad_name(1), decode + "Tried to parse invalid utf-8"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto back = decode_topology(c.bytes);
    ASSERT_FALSE(back.has_value());
    EXPECT_TRUE(has_kind(back.error(), IoKind::InvalidData));
    EXPECT_EQ(back.error().message(), c.message);
    // Read as a stored section, with its relationships in batches, the refusal is the same,
    // named for the section.
    auto stored = decode_stored(c.bytes);
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().message(), "the 'topology' section of this .omb file cannot be decoded: " + c.message);
  }
}


// ---- Sections stored in frames.

// The tables of `f` stored as a topology section in frames of `records_per_run` relationships.
std::vector<std::uint8_t> stored_in_frames(Fixture& f, std::uint32_t records_per_run) {
  storage::SerializeInternerScope names(f.interner);
  const auto encoded = *encode_topology_in_runs(f.graph, records_per_run);
  return *compress_topology_frames(encoded.payload, encoded.run_starts, encoded.records_per_run);
}

SectionExtent extent_of(const std::vector<std::uint8_t>& stored, std::optional<std::uint32_t> digest) {
  return SectionExtent{FileSource(Bytes(stored)), 0, stored.size(), digest};
}

// The decode of the section as one stream, as a reader that knows nothing of frames reads it.
std::expected<DecodedTopology, IoError> decode_as_one_stream(const std::vector<std::uint8_t>& stored,
                                                             std::optional<std::uint32_t> digest) {
  SectionCursor cursor(Bytes(stored), 0, digest ? SectionDigests{{"topology", *digest}} : SectionDigests{});
  auto stream = cursor.open(stored.size(), "topology", kCodecPayloadLimit);
  EXPECT_TRUE(stream.has_value());
  auto decoded = decode_topology(*stream, std::nullopt);
  if (!decoded) return std::unexpected(stream->refusal(std::move(decoded.error())));
  return decoded;
}

void expect_same_tables(const DecodedTopology& a, const DecodedTopology& b) {
  ASSERT_EQ(a.graph.edge_slots().size(), b.graph.edge_slots().size());
  EXPECT_EQ(a.graph.edge_count(), b.graph.edge_count());
  EXPECT_EQ(a.graph.node_count(), b.graph.node_count());
  for (std::uint32_t k = 0; k < a.graph.edge_slots().size(); ++k) {
    const auto& x = a.graph.edge_slots()[k];
    const auto& y = b.graph.edge_slots()[k];
    ASSERT_EQ(std::tie(x.source, x.target, x.next_out, x.next_in), std::tie(y.source, y.target, y.next_out, y.next_in))
        << "slot " << k;
    ASSERT_EQ(x.data.conn_type, y.data.conn_type) << "slot " << k;
    ASSERT_TRUE(x.data.properties == y.data.properties) << "slot " << k;
  }
  ASSERT_EQ(a.graph.node_slot_bound(), b.graph.node_slot_bound());
  for (std::uint32_t n = 0; n < a.graph.node_slot_bound(); ++n) {
    ASSERT_EQ(std::pair(a.graph.out_head(n), a.graph.in_head(n)), std::pair(b.graph.out_head(n), b.graph.in_head(n)))
        << "node " << n;
  }
  EXPECT_EQ(sorted_names(a.interner), sorted_names(b.interner));
}

// Frames of every shape decode at once to the tables the record-by-record read gives, from a
// file in memory and from one read in place: runs that divide the relationships evenly and
// runs that leave a shorter last one, one run of them all, a run longer than all of them, a
// graph without relationships (its head the only frame). The section stored as one frame is
// no section in frames: its decode takes the one-stream road.
TEST(TopologyFrames, RunsDecodedAtOnceGiveTheTablesOfTheRecordByRecordRead) {
  struct Case {
    const char* name;
    bool relationships;
    std::uint32_t records_per_run;
  };
  const Case cases[] = {
      {"runs of 1,000", true, 1000},   {"runs of 7", true, 7},        {"one run", true, 30000},
      {"a run longer than all", true, 65536}, {"no relationship", false, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = c.relationships ? many_relationships() : Fixture{};
    if (!c.relationships) f.node(1);
    const auto payload = f.encode(false);
    const auto stored = stored_in_frames(f, c.records_per_run);
    auto reference = decode_topology(payload);
    ASSERT_TRUE(reference.has_value()) << reference.error().message();

    auto framed = decode_topology_frames(extent_of(stored, crc32_ieee(stored)), std::nullopt);
    ASSERT_TRUE(framed.has_value());
    expect_same_tables(*reference, *framed);
    ASSERT_TRUE(framed->edge_changes.has_value());
    EXPECT_EQ(framed->edge_changes->size(), c.relationships ? 1u : 0u);
    Fixture again{framed->interner, std::move(framed->graph)};
    EXPECT_EQ(again.encode(false), payload);

    const std::filesystem::path path = std::filesystem::temp_directory_path() / "cadentia-topology-frames.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stored.data()), stored.size());
    auto file = common::fs::RegularFile::open(path, common::fs::Links::kFollow);
    ASSERT_TRUE(file.has_value());
    const SectionExtent in_place{FileSource(*file, stored.size(), "frames"), 0, stored.size(), crc32_ieee(stored)};
    auto read_in_place = decode_topology_frames(in_place, std::nullopt);
    std::filesystem::remove(path);
    ASSERT_TRUE(read_in_place.has_value());
    expect_same_tables(*reference, *read_in_place);

    // A reader that knows nothing of frames reads the same tables from the same bytes.
    auto one_stream = decode_as_one_stream(stored, crc32_ieee(stored));
    ASSERT_TRUE(one_stream.has_value()) << one_stream.error().message();
    expect_same_tables(*reference, *one_stream);

    const auto one_frame = *zstd_compress(payload);
    EXPECT_FALSE(decode_topology_frames(extent_of(one_frame, crc32_ieee(one_frame)), std::nullopt).has_value());
  }
}

// Damage to the index or to a frame leaves the section to the one-stream decode, whose answer
// the load then gives, with or without a digest: the same tables where the payload is whole
// (the index is a frame zstd passes over), the same refusal where it is not. A size the index
// claims is held against what the section and its frame can hold before anything is reserved.
TEST(TopologyFrames, ADamagedIndexOrFrameIsLeftToTheOneStreamDecode) {
  Fixture f = many_relationships();
  const auto good = stored_in_frames(f, 1000);
  const auto put = [](std::vector<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
    return bytes;
  };
  const auto get = [&](std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, good.data() + at, sizeof value);
    return value;
  };
  // The index: magic, body size, layout, records per run, frame count, then a stored size and
  // a payload size for each frame.
  const auto entry = [](std::size_t frame) { return 20 + 8 * frame; };
  auto shifted = put(good, entry(1), get(entry(1)) - 1);
  shifted = put(shifted, entry(2), get(entry(2)) + 1);
  auto flipped = good;
  flipped[get(4) + 8 + get(entry(0)) + get(entry(1)) / 2] ^= 0x40;  // inside the first run's frame
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"another layout", put(good, 8, 2)},
      {"other records per run", put(good, 12, 999)},
      {"one frame more than listed", put(good, 16, get(16) + 1)},
      {"a frame boundary moved", shifted},
      {"a payload larger than its frame holds", put(good, entry(0) + 4, 1u << 30)},
      {"a payload past the section limit", put(good, entry(3) + 4, 0xFFFFFFFF)},
      {"a byte of a run flipped", flipped},
      {"cut short", std::vector<std::uint8_t>(good.begin(), good.end() - 5)},
  };
  for (const Case& c : cases) {
    for (const bool digested : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, digested ? "digest recorded" : "no digest"));
      const std::optional<std::uint32_t> digest = digested ? std::optional(crc32_ieee(good)) : std::nullopt;
      EXPECT_FALSE(decode_topology_frames(extent_of(c.bytes, digest), std::nullopt).has_value());
      SectionCursor cursor(Bytes(c.bytes), 0, digest ? SectionDigests{{"topology", *digest}} : SectionDigests{});
      auto loaded = decode_topology(cursor, c.bytes.size(), std::nullopt);
      auto reference = decode_as_one_stream(c.bytes, digest);
      ASSERT_EQ(loaded.has_value(), reference.has_value());
      if (loaded) {
        expect_same_tables(*reference, *loaded);
      } else {
        EXPECT_EQ(loaded.error().message(), reference.error().message());
      }
    }
  }
  // Whole frames under a digest they do not match are refused as the one-stream decode refuses
  // them.
  const std::uint32_t wrong = crc32_ieee(good) ^ 1;
  EXPECT_FALSE(decode_topology_frames(extent_of(good, wrong), std::nullopt).has_value());
  SectionCursor cursor(Bytes(good), 0, {{"topology", wrong}});
  auto loaded = decode_topology(cursor, good.size(), std::nullopt);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), section_digest_refusal("topology", wrong, crc32_ieee(good)).message());
}


#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakIsTheCodesOwn = false;  // the sanitizer's shadow and quarantine count too
#else
constexpr bool kPeakIsTheCodesOwn = true;
#endif

// The peak resident memory of this process, in bytes; 0 where it cannot be read.
std::uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// A section whose head declares `runs` runs of `per_run` relationships, each run's frame
// holding one vacant slot while its index entry claims one byte more than a whole run. Built
// by hand, one frame copied for every run, as the writer would take long over a million.
std::vector<std::uint8_t> runs_promised_not_held(std::uint32_t runs, std::uint32_t per_run) {
  Fixture f;
  f.node(1);
  auto head = f.encode(false);
  EXPECT_EQ(head.back(), 0);  // the relationship slot count
  head.pop_back();
  datatypes::codec::Writer count;
  count.length(std::uint64_t{runs} * per_run);
  const auto count_bytes = *datatypes::codec::finish_encoding(std::move(count));
  head.insert(head.end(), count_bytes.begin(), count_bytes.end());
  const auto head_frame = *zstd_compress(head);
  const std::uint8_t vacant_slot = 0;
  const auto run_frame = *zstd_compress(Bytes(&vacant_slot, 1));
  std::vector<std::uint8_t> stored;
  const auto put = [&](std::uint32_t value) {
    stored.insert(stored.end(), reinterpret_cast<const std::uint8_t*>(&value),
                  reinterpret_cast<const std::uint8_t*>(&value) + sizeof value);
  };
  // The index: a skippable frame of the layout, the records per run, the frame count and each
  // frame's stored and payload size.
  put(0x184D2A5B);
  put(12 + 8 * (runs + 1));
  put(1);
  put(per_run);
  put(runs + 1);
  put(static_cast<std::uint32_t>(head_frame.size()));
  put(static_cast<std::uint32_t>(head.size()));
  for (std::uint32_t run = 0; run < runs; ++run) {
    put(static_cast<std::uint32_t>(run_frame.size()));
    put(per_run + 1);
  }
  stored.insert(stored.end(), head_frame.begin(), head_frame.end());
  for (std::uint32_t run = 0; run < runs; ++run) stored.insert(stored.end(), run_frame.begin(), run_frame.end());
  return stored;
}

// An index promising more than its frames hold: the frames are found short before memory is
// spent on what they promise, whether half a gigabyte of relationship slots (13 million
// declared in 1,600 runs) or the bookkeeping of a million runs of one relationship each.
TEST(TopologyFrames, AnIndexPromisingMoreThanItsFramesHoldCostsNoMemoryForIt) {
  struct Case {
    const char* name;
    std::uint32_t runs;
    std::uint32_t per_run;
  };
  for (const Case c : {Case{"many slots", 1600, kEdgeRecordsPerFrame}, Case{"many runs", 1'000'000, 1}}) {
    SCOPED_TRACE(c.name);
    const auto stored = runs_promised_not_held(c.runs, c.per_run);
    std::ofstream reset("/proc/self/clear_refs");
    if (!(reset << "5" << std::flush)) GTEST_SKIP() << "the peak resident memory cannot be reset here";
    const std::uint64_t before = peak_resident_bytes();
    EXPECT_FALSE(decode_topology_frames(extent_of(stored, std::nullopt), std::nullopt).has_value());
    // The index's own entries, as read, take 16 bytes a frame.
    if (kPeakIsTheCodesOwn) {
      EXPECT_LT(peak_resident_bytes() - before, (std::uint64_t{96} << 20) + 16ull * c.runs);
    }
  }
}

// Runs whose payloads cannot be had under an address-space limit end the decode in frames,
// whichever thread inflates them, while the thread appending the slots waits for them: the
// first run is whole, the next two hold 600 MB each (a thousand vacant slots, then zeros).
TEST(TopologyFrames, ARunWhosePayloadCannotBeHadEndsTheDecodeWhicheverThreadInflatesIt) {
  if (!::common::testing::kAddressSpaceCanBeLimited) GTEST_SKIP() << "an address-space limit cannot hold under the sanitizers";
  constexpr std::uint32_t kPerRun = 1000;
  constexpr std::size_t kLargeRun = std::size_t{600} << 20;
  Fixture f;
  f.node(1);
  auto head = f.encode(false);
  head.pop_back();  // the relationship slot count, 0
  datatypes::codec::Writer count;
  count.length(3 * kPerRun);
  const auto count_bytes = *datatypes::codec::finish_encoding(std::move(count));
  head.insert(head.end(), count_bytes.begin(), count_bytes.end());
  // The payload in memory that is never written past its head: the zeros cost no memory.
  const std::size_t size = head.size() + kPerRun + 2 * kLargeRun;
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* payload = static_cast<std::uint8_t*>(mapped);
  std::memcpy(payload, head.data(), head.size());
  const std::size_t cuts[] = {head.size(), head.size() + kPerRun, head.size() + kPerRun + kLargeRun};
  const auto stored = *compress_topology_frames(Bytes(payload, size), cuts, kPerRun);
  ::munmap(mapped, size);

  (void)core::parallel::pool();  // its threads are started before the limit
  ASSERT_TRUE(::common::testing::limit_address_space_to_room(std::size_t{300} << 20));
  const auto decoded = decode_topology_frames(extent_of(stored, std::nullopt), std::nullopt);
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &unlimited), 0);
  EXPECT_FALSE(decoded.has_value());
}

}  // namespace
}  // namespace ombrel::graph::io
