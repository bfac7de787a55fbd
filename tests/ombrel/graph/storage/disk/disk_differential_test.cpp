/*
 * Feeds one seeded stream of random writes to a memory graph and a disk graph, then checks that
 * both give readers the same answers. Script makes each change on both sides, expect_same compares
 * them using the memory graph as the reference, and node_facts turns what a node reports into
 * text. Node indices must stay equal on both sides, because a single index addresses a node in
 * either graph, while edges are tracked as pairs of indices. In the random batches, settle has to
 * run between the writes and the comparison, or the disk graph would still hold pending writes.
 */
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "disk_fixture.hpp"
#include "ombrel/datatypes/value_debug.hpp"

namespace ombrel::graph::storage::disk {
namespace {

using namespace testing;
using backend::GraphBackend;
using backend::testing::pairs_text;

// Script picks from these arrays with literal sizes, pick(2) here and pick(3) for the two below,
// so a change in length must be made there as well.
const char* const kTypes[] = {"Track", "Artist"};
const char* const kConnTypes[] = {"A", "B", "C"};
const InternedKey kProps[] = {key("n"), key("p"), key("q")};

// Absence becomes a text of its own, so a property present in one graph and absent in the other
// shows up as a difference.
std::string value_text(const std::optional<Value>& value) {
  return value.has_value() ? datatypes::debug_string(*value) : "none";
}

// Everything a reader can ask of one node, as comparable text. Edge indices differ between
// the storages (a disk graph never reuses one), so edges are described by what they connect.
std::vector<std::string> node_facts(const GraphBackend& g, std::uint32_t node) {
  std::vector<std::string> facts;
  // A node without a view yields the single fact "missing", so a node known to one graph only
  // fails the comparison instead of dereferencing an empty optional.
  const auto view = g.node_view(node);
  if (!view.has_value()) return {"missing"};
  facts.push_back(fmt::format("type {} id {} title {} props {}", view->node().node_type.value,
                              datatypes::debug_string(*view->id()), datatypes::debug_string(*view->title()),
                              pairs_text(view->property_pairs())));
  // Id and title were already read through the view; asking again through the direct getters
  // covers the second read path.
  facts.push_back(fmt::format("id {} title {}", value_text(g.get_node_id(node)), value_text(g.get_node_title(node))));
  for (const InternedKey k : kProps) facts.push_back(fmt::format("prop {}", value_text(g.get_node_property(node, k))));
  for (const Direction d : {Direction::Outgoing, Direction::Incoming}) {
    // The set sorts the texts, so the order in which a storage walks its edges does not matter,
    // yet duplicates still count: two equal parallel edges stay two entries.
    std::multiset<std::string> edges;
    auto walk = g.edges_directed(node, d);
    for (const GraphEdgeRef& e : walk) {
      const auto props = e.record()->properties.pairs();
      edges.insert(fmt::format("{}->{} {} {}", e.source, e.target, e.conn_type.value,
                               pairs_text({props.begin(), props.end()})));
    }
    facts.push_back(fmt::format("dir {} edges {}", static_cast<int>(d), fmt::join(edges, "; ")));
    std::multiset<std::uint32_t> neighbours;
    for (const std::uint32_t peer : g.neighbors_directed(node, d)) neighbours.insert(peer);
    facts.push_back(fmt::format("neighbours {}", fmt::join(neighbours, ",")));
    for (const char* type : kConnTypes) {
      std::multiset<std::uint32_t> peers;
      auto walk_peers = g.iter_peers_filtered(node, d, key(type));
      for (const auto& [peer, edge] : walk_peers) peers.insert(peer);
      facts.push_back(fmt::format("peers {} {}", type, fmt::join(peers, ",")));
      // Each connection type is counted twice, first with no limit on the peer's type and then for
      // Artist peers only.
      for (const std::optional<InternedKey> peer_type : {std::optional<InternedKey>(), std::optional(key("Artist"))}) {
        facts.push_back(fmt::format("count {} {}", type,
                                    *g.count_edges_filtered(node, d, key(type), peer_type, std::nullopt)));
      }
    }
    facts.push_back(fmt::format("count all {}", *g.count_edges_filtered(node, d, std::nullopt, std::nullopt,
                                                                       std::nullopt)));
  }
  return facts;
}

// Undirected neighbours as a memory graph lists them: a disk graph lists a self-loop twice.
std::multiset<std::uint32_t> undirected(const GraphBackend& g, std::uint32_t node, bool disk) {
  std::multiset<std::uint32_t> peers;
  for (const std::uint32_t peer : g.neighbors_undirected(node)) peers.insert(peer);
  if (disk) {
    // With one self-loop on node 4 and a neighbour 7, the disk graph lists {4, 4, 7}: count 2
    // gives one loop, one 4 is erased, and {4, 7} is left.
    const std::size_t loops = peers.count(node) / 2;
    // Erasing through an iterator removes one copy; erasing by value would drop the node's entries
    // altogether.
    for (std::size_t i = 0; i < loops; ++i) peers.erase(peers.find(node));
  }
  return peers;
}

// The ASSERT macros only leave this function, so a caller that loops has to test HasFatalFailure()
// itself. The label in `when` is attached to the failures reported from here.
void expect_same(const GraphBackend& memory, const GraphBackend& disk, const std::string& when) {
  SCOPED_TRACE(when);
  ASSERT_EQ(memory.node_count(), disk.node_count());
  ASSERT_EQ(memory.edge_count(), disk.edge_count());
  std::vector<std::uint32_t> memory_nodes;
  for (const std::uint32_t n : memory.node_indices()) memory_nodes.push_back(n);
  std::vector<std::uint32_t> disk_nodes;
  for (const std::uint32_t n : disk.node_indices()) disk_nodes.push_back(n);
  // Compared as vectors, so both graphs must list the same indices in the same order. The loop
  // below relies on it when it uses one index for both.
  ASSERT_EQ(memory_nodes, disk_nodes);
  for (const std::uint32_t n : memory_nodes) {
    ASSERT_EQ(node_facts(memory, n), node_facts(disk, n)) << "node " << n;
    ASSERT_EQ(undirected(memory, n, false), undirected(disk, n, true)) << "node " << n;
  }
  // Edges are matched by source, target and type, without their index, and parallel edges of one
  // type must occur equally often.
  std::multiset<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>> memory_keys;
  for (const auto& [s, t, type] : memory.edge_endpoint_keys()) memory_keys.emplace(s, t, type.value);
  std::multiset<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>> disk_keys;
  for (const auto& [s, t, type] : disk.edge_endpoint_keys()) disk_keys.emplace(s, t, type.value);
  ASSERT_EQ(memory_keys, disk_keys);
  std::map<std::uint64_t, std::uint64_t> listed;  // the counts of the list of every edge
  for (const auto& [s, t, type] : memory_keys) ++listed[type];
  for (const GraphBackend* g : {&memory, &disk}) {
    std::map<std::uint64_t, std::uint64_t> counted;
    for (const auto& [type, count] : g->edge_counts_by_type()) counted.emplace(type.value, count);
    // The maps must match exactly, so a type whose last edge is gone may not linger with a count
    // of zero: `listed` has no entry for it.
    ASSERT_EQ(counted, listed);
  }
  for (const char* type : kConnTypes) {
    ASSERT_EQ(memory.sources_for_conn_type_bounded(key(type), std::nullopt),
              disk.sources_for_conn_type_bounded(key(type), std::nullopt))
        << type;
    for (const Direction d : {Direction::Outgoing, Direction::Incoming}) {
      ASSERT_EQ(*memory.count_edges_grouped_by_peer(key(type), d, std::nullopt),
                *disk.count_edges_grouped_by_peer(key(type), d, std::nullopt));
    }
    // The disk graph may have no stored counts to offer, and then nothing is compared here. The
    // memory graph's answer is dereferenced without a test.
    if (const auto counts = disk.lookup_peer_counts(key(type))) {
      ASSERT_EQ(*memory.lookup_peer_counts(key(type)), *counts) << type;
    }
    // The callbacks always answer Continue, so neither walk is cut short by them; only the number
    // of visits is compared, not their order.
    std::size_t memory_visits = 0;
    memory.for_each_edge_of_conn_type(key(type), [&](const EdgeData&) {
      ++memory_visits;
      return backend::VisitAnswer::Continue;
    });
    std::size_t disk_visits = 0;
    disk.for_each_edge_of_conn_type(key(type), [&](const EdgeData&) {
      ++disk_visits;
      return backend::VisitAnswer::Continue;
    });
    ASSERT_EQ(memory_visits, disk_visits) << type;
  }
}

// Drives the same random writes into a memory and a disk graph.
class Script {
 public:
  // The seed fixes the engine's output, but the standard leaves the algorithm of
  // uniform_int_distribution open, so a seed can give another script under another standard
  // library.
  Script(GraphBackend& memory, GraphBackend& disk, const StringInterner& interner, std::uint32_t seed)
      : memory_(memory), disk_(disk), interner_(interner), random_(seed) {}

  // Each graph gets a row in its own column store. The two new indices must agree, since the
  // memory index alone is returned and later used for both graphs.
  std::uint32_t add_node() {
    const std::string_view type = kTypes[pick(2)];
    const std::uint32_t m = *memory_.add_node(columnar_node(type, append_row(memory_, type)));
    const std::uint32_t d = *disk_.add_node(columnar_node(type, append_row(disk_, type)));
    EXPECT_EQ(m, d);
    return m;
  }

  void add_edge() {
    std::vector<std::uint32_t> nodes;
    for (const std::uint32_t n : memory_.node_indices()) nodes.push_back(n);
    if (nodes.empty()) return;
    // Both ends are drawn independently, so self-loops and parallel edges occur.
    const std::uint32_t s = nodes[pick(nodes.size())];
    const std::uint32_t t = nodes[pick(nodes.size())];
    std::vector<KeyValue> props;
    // About half of the edges get no properties, which keeps the empty case in play.
    if (pick(2) == 0) props.emplace_back(key("w"), Value::int64(pick(100)));
    const char* type = kConnTypes[pick(3)];
    const std::uint32_t m = *memory_.add_edge(s, t, edge_of(type, props));
    const std::uint32_t d = *disk_.add_edge(s, t, edge_of(type, props));
    edges_.emplace_back(m, d);
  }

  void remove_edge() {
    forget_dead_edges();
    if (edges_.empty()) return;
    const std::size_t i = pick(edges_.size());
    // value() unwraps the storage result; the optional inside tells whether an edge was removed,
    // and is checked before the contents are compared.
    const auto m = memory_.remove_edge(edges_[i].first).value();
    const auto d = disk_.remove_edge(edges_[i].second).value();
    ASSERT_TRUE(m.has_value() && d.has_value());
    EXPECT_EQ(m->conn_type, d->conn_type);
    EXPECT_EQ(m->properties, d->properties);
    edges_.erase(edges_.begin() + static_cast<std::ptrdiff_t>(i));
  }

  void remove_node() {
    const auto n = random_node();
    if (!n) return;
    const auto m = memory_.remove_node(*n).value();
    const auto d = disk_.remove_node(*n).value();
    EXPECT_EQ(m.has_value(), d.has_value());
    // Dropped at once, because a pair is judged by its memory index: if that index were handed out
    // again, a dead pair would look alive.
    forget_dead_edges();
  }

  void edit_edge() {
    forget_dead_edges();
    if (edges_.empty()) return;
    const auto& [m, d] = edges_[pick(edges_.size())];
    // The whole property set is replaced, so an edge that had no "w" gains one, and one that held
    // an integer now holds a string.
    const dir_graph::EdgeProperties props(std::vector<KeyValue>{{key("w"), Value::string("edited")}});
    memory_.edge_weight_mut(m)->properties = props;
    disk_.edge_weight_mut(d)->properties = props;
  }

  void property_write() {
    const auto n = random_node();
    if (!n) return;
    const InternedKey k = kProps[pick(3)];
    // About one value in three is a string and the rest are integers, so a column such as "n",
    // filled with integers by append_row, also meets strings.
    const Value v = pick(3) == 0 ? Value::string(fmt::format("s{}", pick(9))) : Value::int64(pick(9));
    switch (pick(5)) {
      case 0:
        both([&](GraphBackend& g) { EXPECT_TRUE(g.set_node_property(*n, k, v)); });
        break;
      case 1:
        both([&](GraphBackend& g) { EXPECT_TRUE(g.set_node_property_if_absent(*n, k, v)); });
        break;
      case 2:
        // The removed value is compared as well; it reads "none" on both sides if the property was
        // not there.
        EXPECT_EQ(value_text(*memory_.remove_node_property(*n, k)), value_text(*disk_.remove_node_property(*n, k)));
        break;
      case 3:
        both([&](GraphBackend& g) { EXPECT_TRUE(g.replace_node_properties(*n, {{k, v}})); });
        break;
      default:
        both([&](GraphBackend& g) { g.set_node_title(*n, v); });
    }
  }

  // Of ten equally likely draws, three add an edge and three (7 to 9) write a property. Node
  // removal needs a second draw, 1/10 * 1/3 = 1/30, so that the graph is not emptied quickly.
  void random_step() {
    switch (pick(10)) {
      case 0: add_node(); break;
      case 1: case 2: case 3: add_edge(); break;
      case 4: remove_edge(); break;
      case 5: if (pick(3) == 0) remove_node(); break;
      case 6: edit_edge(); break;
      default: property_write();
    }
  }

  // Returns 0 to n - 1. n must not be 0, as n - 1 would wrap around to the largest size_t; callers
  // return early on empty lists.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

 private:
  template <class Write>
  void both(Write write) {
    write(memory_);
    write(disk_);
  }

  // Draws from the memory graph's nodes; the index is valid for the disk graph because both hold
  // the same ones.
  std::optional<std::uint32_t> random_node() {
    std::vector<std::uint32_t> nodes;
    for (const std::uint32_t n : memory_.node_indices()) nodes.push_back(n);
    if (nodes.empty()) return std::nullopt;
    return nodes[pick(nodes.size())];
  }

  void forget_dead_edges() {
    std::erase_if(edges_, [&](const auto& e) { return !memory_.edge_endpoints(e.first).has_value(); });
  }

  std::uint32_t append_row(GraphBackend& g, std::string_view type) {
    SharedColumnStore* slot = g.column_store_mut(key(type));
    if (slot == nullptr) {
      g.install_column_store(key(type), backend::testing::track_store(interner_, 0));
      // The first lookup returned null, so the slot has to be fetched again once the store is
      // installed.
      slot = g.column_store_mut(key(type));
    }
    ColumnStore& store = make_private(*slot);
    // Read before the pushes, so the first Track row gets id "Track0", title "T0" and n = 0. Rows
    // are numbered per type, and id, title and properties are pushed once each to keep the columns
    // aligned.
    const std::uint32_t row = store.row_count();
    store.push_id(Value::string(fmt::format("{}{}", type, row)));
    store.push_title(Value::string(fmt::format("T{}", row)));
    EXPECT_TRUE(store.push_row(std::vector<KeyValue>{{key("n"), Value::int64(row)}}));
    return row;
  }

  GraphBackend& memory_;
  GraphBackend& disk_;
  const StringInterner& interner_;
  std::mt19937 random_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges_;  // (memory index, disk index)
};

class DiskDifferential : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  void SetUp() override {
    for (const char* name : {"Track", "Artist", "A", "B", "C", "n", "p", "q", "w"}) {
      ASSERT_TRUE(interner_.get_or_intern(name));
    }
    // Odd seeds drive the disk graph through a journaling recording wrapper.
    if (GetParam() % 2 == 1) disk_ = GraphBackend::recording(std::move(disk_), true, true);
  }
  // A disk graph's pending writes reach its stores at clear_arenas.
  static void settle(GraphBackend& disk) { ASSERT_TRUE(disk.disk_mut()->clear_arenas()); }

  // Declared before disk_, which is built inside this folder; members are destroyed in reverse
  // order, so the graph goes before its folder.
  TempDir dir_;
  StringInterner interner_;
  GraphBackend memory_ = GraphBackend::memory(StableGraph());
  GraphBackend disk_ = GraphBackend::disk(new_graph(dir_));
};

// No CSR build is requested here: the edges are added without deferred mode, and the comparison
// follows each batch of six steps.
TEST_P(DiskDifferential, OverlayWritesAnswerAsMemory) {
  Script script(memory_, disk_, interner_, GetParam());
  for (int i = 0; i < 12; ++i) script.add_node();
  for (int batch = 0; batch < 25; ++batch) {
    for (int step = 0; step < 6; ++step) script.random_step();
    settle(disk_);
    expect_same(memory_, disk_, fmt::format("batch {}", batch));
    // Later batches build on this state, so going on after a mismatch would only repeat it.
    if (HasFatalFailure()) return;
  }
}

TEST_P(DiskDifferential, BuiltCsrThenEditsAnswerAsMemory) {
  Script script(memory_, disk_, interner_, GetParam());
  for (int i = 0; i < 20; ++i) script.add_node();
  // Must come before the edges, so that they are held as pending for build_csr_from_pending.
  disk_.disk_mut()->set_deferred_bulk(true);
  for (int i = 0; i < 60; ++i) script.add_edge();
  ASSERT_TRUE(disk_.disk_mut()->build_csr_from_pending());
  expect_same(memory_, disk_, "after the build");
  for (const char* type : kConnTypes) {
    // expect_same skips the stored counts when the disk graph has none. Here they may be absent
    // only if the memory graph's table is empty too, so that comparison cannot be skipped
    // unnoticed.
    EXPECT_TRUE(disk_.lookup_peer_counts(key(type)).has_value() || !memory_.lookup_peer_counts(key(type))->size());
  }
  for (int batch = 0; batch < 25; ++batch) {
    for (int step = 0; step < 6; ++step) script.random_step();
    settle(disk_);
    expect_same(memory_, disk_, fmt::format("batch {}", batch));
    if (HasFatalFailure()) return;
  }
}

// Two odd and two even seeds: each test runs twice through the recording wrapper and twice on the
// plain disk graph.
INSTANTIATE_TEST_SUITE_P(Seeds, DiskDifferential, ::testing::Values(1u, 2u, 3u, 4u));

}  // namespace
}  // namespace ombrel::graph::storage::disk
