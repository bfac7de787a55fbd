#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "ombrel/graph/algorithms/embedder.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"
#include "ombrel/graph/session/execute_options.hpp"

// A small graph of people for the session tests, and a scripted embedding model.
namespace ombrel::graph::session::testing {

using datatypes::Value;
using languages::cypher::executor::testing::FixtureNode;
using languages::cypher::executor::testing::StoredAs;
using languages::cypher::executor::testing::StoredGraph;

// Person 0 "Alice" (p "001", friend: a reference to node 1) and Person 1 "Bob" (p "002"), Alice
// KNOWS Bob; the metadata knows Person with name, p and friend, and KNOWS Person → Person.
inline StoredGraph people_graph() {
  const std::vector<FixtureNode> nodes = {
      {"Person", Value::int64(1), Value::string("Alice"),
       {{"name", Value::string("Alice")}, {"p", Value::string("001")}, {"friend", Value::node_ref(1)}}},
      {"Person", Value::int64(2), Value::string("Bob"), {{"name", Value::string("Bob")}, {"p", Value::string("002")}}},
  };
  return StoredGraph(StoredAs::OwnMap, nodes, {{0, 1, "KNOWS", {}}}, [](dir_graph::DirGraph& graph) {
    graph.type_indices.push_to_type("Person", 0);
    graph.type_indices.push_to_type("Person", 1);
    (*graph.node_type_metadata)["Person"] = {{"friend", "String"}, {"name", "String"}, {"p", "String"}};
    auto& knows = (*graph.connection_type_metadata)["KNOWS"];
    knows.source_types = {"Person"};
    knows.target_types = {"Person"};
  });
}

// A model that answers from a script and counts the calls made to it.
class ScriptedEmbedder : public algorithms::Embedder {
 public:
  std::expected<void, std::string> ready_answer;
  std::expected<std::vector<std::vector<float>>, std::string> embed_answer;
  int ready_calls = 0;
  int embed_calls = 0;
  int release_calls = 0;
  std::vector<std::string> texts;  // those of the last embed call

  std::expected<void, std::string> ready() override {
    ++ready_calls;
    return ready_answer;
  }
  std::expected<std::vector<std::vector<float>>, std::string> embed(std::span<const std::string> asked) override {
    ++embed_calls;
    texts.assign(asked.begin(), asked.end());
    return embed_answer;
  }
  void release() override { ++release_calls; }
};

// One codec: p is stored as the text after "TRK-".
inline std::vector<languages::cypher::ValueCodec> p_codecs() {
  return {*languages::cypher::ValueCodec::prefix("p", "TRK-", "str")};
}

inline storage::Deadline deadline_in(std::chrono::milliseconds offset) {
  return std::chrono::steady_clock::now() + offset;
}

}  // namespace ombrel::graph::session::testing
