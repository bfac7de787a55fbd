#include "ombrel_mcp/tools/binding.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "ombrel/graph/algorithms/embedder.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "vireo/log/testing/scoped_capture.hpp"

namespace ombrel_mcp::tools {
namespace {

using ombrel::graph::KnowledgeGraph;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::dir_graph::ManagedLabelState;
using ombrel::graph::ontology::ClassDecl;
using ombrel::graph::ontology::OntologyStore;
using ombrel::graph::storage::InternedKey;

class NamedEmbedder : public ombrel::graph::algorithms::Embedder {
 public:
  std::expected<void, std::string> ready() override { return {}; }
  std::expected<std::vector<std::vector<float>>, std::string> embed(std::span<const std::string>) override {
    return std::vector<std::vector<float>>{};
  }
  void release() override {}
};

TEST(Binding, TheBoundEmbedderReplacesTheGraphsOwnAndNoneKeepsIt) {
  const GraphState state = GraphState::create(std::nullopt);
  const auto own = std::make_shared<NamedEmbedder>();
  KnowledgeGraph graph{std::make_shared<DirGraph>(), own};
  EXPECT_FALSE(apply_bound_embedder(state, graph));
  EXPECT_EQ(graph.embedder, own);

  const auto bound = std::make_shared<NamedEmbedder>();
  state.bind_embedder(bound);
  EXPECT_FALSE(apply_bound_embedder(state, graph));
  EXPECT_EQ(graph.embedder, bound);
}

// An ontology of classes given as (name, parent) pairs.
OntologyStore classes_of(std::initializer_list<std::pair<const char*, const char*>> classes) {
  OntologyStore store;
  store.version = 1;
  for (const auto& [name, parent] : classes) {
    ClassDecl declaration;
    if (parent != nullptr) declaration.is_a = parent;
    store.classes.emplace(name, std::move(declaration));
  }
  return store;
}

// The secondary labels of every node of `type`, one list per node.
std::vector<std::vector<std::string>> labels_of_type(const DirGraph& graph, const std::string& type) {
  std::vector<std::vector<std::string>> labels;
  if (const auto nodes = graph.type_indices.get(type)) {
    for (const std::uint32_t node : nodes->to_vec()) {
      labels.push_back(ombrel::graph::dir_graph::secondary_label_names(graph, node));
    }
  }
  return labels;
}

TEST(Binding, Table) {
  const OntologyStore dog_mammal_animal = classes_of({{"Animal", nullptr}, {"Dog", "Mammal"}, {"Mammal", "Animal"}});
  using Labels = std::vector<std::vector<std::string>>;
  struct Case {
    const char* name;
    OntologyStore store;
    bool materialize;
    std::string cypher;
    std::function<void(DirGraph&)> prepare = [](DirGraph&) {};
    bool result = true;
    std::map<std::string, Labels> labels = {};  // node type → its nodes' secondary labels
    std::map<std::string, ManagedLabelState> managed = {};
    std::optional<std::pair<std::string, std::string>> materialized = {};  // (labels, stamped) logged
    std::string error = {};                                                  // the error event's message
  };
  const auto hand_labelled_cat = [](DirGraph& graph) {
    const InternedKey animal = InternedKey::from_name("Animal");
    ASSERT_TRUE(graph.interner.try_register(animal, "Animal").has_value());
    const auto cats = graph.type_indices.get("Cat")->to_vec();
    EXPECT_EQ(ombrel::graph::dir_graph::add_node_labels_bulk(graph, cats, animal), 1u);
  };
  OntologyStore abstract_dog = dog_mammal_animal;
  abstract_dog.classes.at("Dog").abstract = true;
  const Case cases[] = {
      {"a chain of ancestors", dog_mammal_animal, true, "CREATE (:Dog {n: 1}), (:Dog {n: 2}), (:Mammal {n: 3})",
       [](DirGraph&) {}, true,
       {{"Dog", {{"Animal", "Mammal"}, {"Animal", "Mammal"}}}, {"Mammal", {{"Animal"}}}},
       {{"Animal", ManagedLabelState::Closed}, {"Mammal", ManagedLabelState::Closed}},
       std::pair<std::string, std::string>{"2", "5"}},
      {"a label a node of another type carries", dog_mammal_animal, true,
       "CREATE (:Dog {n: 1}), (:Mammal {n: 2}), (:Cat {n: 3})", hand_labelled_cat, true,
       {{"Dog", {{"Animal", "Mammal"}}}, {"Mammal", {{"Animal"}}}, {"Cat", {{"Animal"}}}},
       {{"Animal", ManagedLabelState::Open}, {"Mammal", ManagedLabelState::Closed}},
       std::pair<std::string, std::string>{"2", "3"}},
      {"materialize off", dog_mammal_animal, false, "CREATE (:Dog {n: 1})", [](DirGraph&) {}, true,
       {{"Dog", {{}}}}},
      {"only root classes", classes_of({{"Dog", nullptr}, {"Mammal", nullptr}}), true, "CREATE (:Dog {n: 1})",
       [](DirGraph&) {}, true, {{"Dog", {{}}}}, {}, std::pair<std::string, std::string>{"0", "0"}},
      {"an ontology the graph refuses", abstract_dog, true, "CREATE (:Dog {n: 1})", [](DirGraph&) {}, false,
       {{"Dog", {{}}}}, {}, std::nullopt, "manifest ontology rejected for this graph: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vireo::log::testing::ScopedCapture capture;
    const GraphState state = GraphState::create(std::nullopt);
    state.bind_ontology(std::make_shared<const OntologyStore>(c.store), c.materialize);
    KnowledgeGraph graph{testing::graph_from(c.cypher), nullptr};
    c.prepare(*graph.graph);

    EXPECT_EQ(apply_bound_embedder(state, graph), c.result);
    EXPECT_EQ(*graph.graph->ontology == c.store, c.result);
    for (const auto& [type, labels] : c.labels) EXPECT_EQ(labels_of_type(*graph.graph, type), labels) << type;
    EXPECT_EQ(graph.graph->managed_labels, c.managed);

    const auto events = capture.events();
    const auto materialized = std::ranges::find(events, "manifest ontology materialized (memory-only)",
                                                &vireo::log::Event::message);
    ASSERT_EQ(materialized != events.end(), c.materialized.has_value());
    if (c.materialized) {
      EXPECT_EQ(materialized->level, vireo::log::Level::kInfo);
      ASSERT_EQ(materialized->fields.size(), 2u);
      EXPECT_EQ(materialized->fields[0].name, "labels");
      EXPECT_EQ(materialized->fields[0].text, c.materialized->first);
      EXPECT_EQ(materialized->fields[1].name, "stamped");
      EXPECT_EQ(materialized->fields[1].text, c.materialized->second);
    }
    const auto error = std::ranges::find(events, vireo::log::Level::kError, &vireo::log::Event::level);
    ASSERT_EQ(error != events.end(), !c.error.empty());
    if (!c.error.empty()) {
      EXPECT_TRUE(error->message.starts_with(c.error)) << error->message;
    }
  }
}

TEST(Binding, AnEmptyOntologyToMaterializeIsLoggedAndStillDefined) {
  const vireo::log::testing::ScopedCapture capture;
  const GraphState state = GraphState::create(std::nullopt);
  state.bind_ontology(std::make_shared<const OntologyStore>(), true);
  KnowledgeGraph graph{testing::graph_from("CREATE (:Dog {n: 1})"), nullptr};
  EXPECT_TRUE(apply_bound_embedder(state, graph));
  EXPECT_EQ(capture.count(vireo::log::Level::kError,
                          "manifest ontology materialize failed: no ontology declared — call define_ontology first"),
            1u);
}

TEST(Binding, AWarningOfTheDefinitionIsLoggedPerWarning) {
  const vireo::log::testing::ScopedCapture capture;
  const GraphState state = GraphState::create(std::nullopt);
  state.bind_ontology(std::make_shared<const OntologyStore>(classes_of({{"Bird", nullptr}, {"Dog", nullptr}})), false);
  KnowledgeGraph graph{testing::graph_from("CREATE (:Dog {n: 1})"), nullptr};
  EXPECT_TRUE(apply_bound_embedder(state, graph));
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, vireo::log::Level::kWarn);
  EXPECT_TRUE(events[0].message.starts_with("manifest ontology: ")) << events[0].message;
  EXPECT_NE(events[0].message.find("Bird"), std::string::npos) << events[0].message;
}

}  // namespace
}  // namespace ombrel_mcp::tools
