#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/prop_map.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"
#include "ombrel/graph/session/execute.hpp"

// The graph the SET tests write to, and how they read what was written.
namespace ombrel::graph::session::testing {

namespace set_executor = languages::cypher::executor;
using datatypes::OmError;
using datatypes::PropMap;
using datatypes::Value;
using dir_graph::DirGraph;
using set_executor::testing::FixtureNode;
using set_executor::testing::StoredAs;
using set_executor::testing::StoredGraph;
using storage::InternedKey;

// Person 0 "Ann" (id 1) with a 1, b 2, name "Ann", tags ['x', 'y'] and m {y: 1}; Person 1 "Bob"
// (id 2) with a 5; Tracks 2 and 3 (ids 10 and 11) with ratings 1 and 2 and tags of three and
// one entries. Ann KNOWS Bob (a 1), Track 2 is NEXT to Track 3. The connection metadata knows
// both relationship types; the type index and column schemas are built from the nodes. A
// mapped column file holds no lists or maps: over a mapped base the nodes have no tags and no m.
inline StoredGraph set_graph(StoredAs storage) {
  const bool nested = storage != StoredAs::MappedBase;
  const auto list = [](std::vector<Value> items) { return Value::list(std::move(items)); };
  std::vector<std::pair<std::string, Value>> ann = {{"a", Value::int64(1)}, {"b", Value::int64(2)},
                                                    {"name", Value::string("Ann")}};
  std::vector<std::pair<std::string, Value>> first_track = {{"rating", Value::int64(1)}};
  std::vector<std::pair<std::string, Value>> second_track = {{"rating", Value::int64(2)}};
  if (nested) {
    ann.emplace_back("tags", list({Value::string("x"), Value::string("y")}));
    ann.emplace_back("m", Value::map(PropMap::from_borrowed({{"y", Value::int64(1)}})));
    first_track.emplace_back("tags", list({Value::string("p"), Value::string("q"), Value::string("r")}));
    second_track.emplace_back("tags", list({Value::string("p")}));
  }
  const std::vector<FixtureNode> nodes = {
      {.type = "Person", .id = Value::int64(1), .title = Value::string("Ann"), .properties = ann},
      {.type = "Person", .id = Value::int64(2), .title = Value::string("Bob"), .properties = {{"a", Value::int64(5)}}},
      {.type = "Track", .id = Value::int64(10), .title = Value::string("T1"), .properties = first_track},
      {.type = "Track", .id = Value::int64(11), .title = Value::string("T2"), .properties = second_track},
  };
  const std::vector<set_executor::testing::FixtureEdge> edges = {
      {.source = 0, .target = 1, .type = "KNOWS", .properties = {{"a", Value::int64(1)}}},
      {.source = 2, .target = 3, .type = "NEXT", .properties = {}},
  };
  return StoredGraph(storage, nodes, edges, [](DirGraph& graph) {
    set_executor::testing::index_node_types(graph);
    auto& knows = (*graph.connection_type_metadata)["KNOWS"];
    knows.source_types = {"Person"};
    knows.target_types = {"Person"};
    knows.property_types = {{"a", "Int64"}};
    auto& next = (*graph.connection_type_metadata)["NEXT"];
    next.source_types = {"Track"};
    next.target_types = {"Track"};
  });
}

inline std::string set_error(std::string_view text) { return "Cypher execution error: " + std::string(text); }

inline std::string set_outcome_text(const std::expected<ExecuteOutcome, OmError>& outcome) {
  return outcome ? std::string("ok") : outcome.error().message();
}

// "n<node>.<field>" or "r<edge>.<field>": the stored value's debug text, "Null" for a stored
// Null, "absent" for nothing.
inline std::string stored_field(const DirGraph& graph, std::string_view where) {
  const auto dot = where.find('.');
  const auto index = static_cast<std::uint32_t>(std::stoul(std::string(where.substr(1, dot - 1))));
  const std::string_view field = where.substr(dot + 1);
  const auto scope = graph.backend.begin_query();
  std::optional<Value> value;
  if (where.front() == 'r') {
    for (const auto& [key, held] : graph.backend.edge_weight(index)->properties.pairs()) {
      if (key == InternedKey::from_name(field)) value = held;
    }
  } else {
    value = field == "title" ? graph.backend.get_node_title(index)
                             : graph.backend.get_node_property(index, InternedKey::from_name(field));
  }
  if (!value.has_value()) return "absent";
  return field == "title" && value->is_null() ? "absent" : datatypes::debug_string(*value);
}

struct FieldCheck {
  std::string where;  // as stored_field reads it
  std::string expected;
};

struct SetCase {
  std::string text;
  std::string error;  // empty: succeeds
  std::uint64_t set = 0;
  std::uint64_t removed = 0;
  std::vector<FieldCheck> fields;
};

inline void run_set_cases(const std::vector<SetCase>& cases, std::span<const StoredAs> storages) {
  for (const StoredAs storage : storages) {
    for (const SetCase& c : cases) {
      SCOPED_TRACE(std::string(set_executor::testing::stored_as_name(storage)) + ": " + c.text);
      auto stored = set_graph(storage);
      const auto outcome = execute_mut(stored.graph(), c.text, ExecuteOptions{});
      ASSERT_EQ(set_outcome_text(outcome), c.error.empty() ? "ok" : set_error(c.error));
      if (!outcome) continue;
      EXPECT_EQ(outcome->result.mutation_stats->properties_set, c.set);
      EXPECT_EQ(outcome->result.mutation_stats->properties_removed, c.removed);
      for (const FieldCheck& check : c.fields) {
        EXPECT_EQ(stored_field(stored.graph(), check.where), check.expected) << check.where;
      }
    }
  }
}

// Every storage the SET tests run on, and those whose nodes hold lists and maps.
inline constexpr StoredAs kAllSetStorages[] = {StoredAs::OwnMap, StoredAs::Columnar, StoredAs::MappedBase,
                                               StoredAs::Forked, StoredAs::Disk,     StoredAs::Mapped};
inline constexpr StoredAs kSetStorages[] = {StoredAs::OwnMap, StoredAs::Columnar, StoredAs::Forked, StoredAs::Disk,
                                            StoredAs::Mapped};

inline const std::string kAnn = "MATCH (n:Person {id: 1}) ";
inline const std::string kKnows = "MATCH (:Person {id: 1})-[r:KNOWS]->() ";

}  // namespace ombrel::graph::session::testing
