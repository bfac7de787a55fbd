/*
 * Checks installing an ontology into a graph: a refused store leaves the ontology handle and the
 * ancestor closures as they were, while an accepted one replaces the handle, rebuilds the
 * closures, returns warnings and, on a journaling storage, appends the ontology as text. The
 * fixture's graph has live Person and Student nodes, and school() supplies a matching chain from
 * Student through Person to the abstract Agent. Handles kept from before a call show what an older
 * reader still sees.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "ombrel/graph/dir_graph/define_ontology.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/ontology/ontology_json.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using ontology::OntologyStore;
using Warnings = std::vector<std::string>;

// The ontology texts a recording storage journaled.
std::vector<std::string> journaled_ontologies(const DirGraph& graph) {
  std::vector<std::string> out;
  // std::get throws unless the storage is a recording one, so the graph's backend must be wrapped
  // before this is called. Operations other than ontology declarations are skipped, and the rest
  // keep their journal order.
  for (const auto& op : std::get<storage::recording::RecordingGraph>(graph.backend.storage()).ops) {
    const auto* decl = std::get_if<storage::recording::DeclarationOp>(&op);
    if (decl == nullptr) continue;
    if (const auto* define = std::get_if<wal::DefineOntology>(decl->op.get())) out.push_back(define->document);
  }
  return out;
}

InternedKey name_key(std::string_view name) { return InternedKey::from_name(name); }

// Person and Student are concrete and have nodes in the fixture, and Agent is abstract without
// nodes, so this store installs there without a warning.
OntologyStore school() {
  OntologyStore store;
  store.version = 1;
  store.classes["Agent"].abstract = true;
  store.classes["Person"].is_a = "Agent";
  store.classes["Student"].is_a = "Person";
  return store;
}

class OntologyGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::add_node(graph, "Person", Value::int64(1));
    testing::add_node(graph, "Student", Value::int64(2));
  }
  DirGraph graph;
};

TEST_F(OntologyGraph, RefusalsLeaveTheGraphUntouched) {
  ASSERT_TRUE(define_ontology(graph, school()));
  // Robot has a declared schema but no node, and that alone must be enough to block an abstract
  // class of the same name.
  graph.schema_definition.emplace().node_schemas["Robot"];
  const std::shared_ptr<const OntologyStore> held = graph.ontology;
  const auto closures = graph.ontology_closures;
  struct Case {
    const char* name;
    std::string abstract_class;
    std::string error;
  };
  const Case cases[] = {
      {"live node type", "Person",
       "ontology class 'Person' is declared abstract, but 'Person' is a live node type — a class name and a node type "
       "share one namespace, and an abstract class may not shadow a concrete type"},
      {"declared schema only", "Robot",
       "ontology class 'Robot' is declared abstract, but 'Robot' is a live node type — a class name and a node type "
       "share one namespace, and an abstract class may not shadow a concrete type"},
      {"invalid store", "Loop", "class 'Loop': is_a itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OntologyStore store;
    store.classes[c.abstract_class].abstract = true;
    // Loop is present in each store. In the first two cases it is a plain concrete class without
    // nodes, which earns no more than a warning; in the third it is its own parent, which makes
    // the store itself invalid.
    store.classes["Loop"].is_a = c.abstract_class == "Loop" ? std::optional<std::string>("Loop") : std::nullopt;
    const auto installed = define_ontology(graph, store);
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), c.error);
    // The pointer check shows that the handle was not swapped, and the content check after it that
    // the held store was not edited in place.
    EXPECT_EQ(graph.ontology, held);
    EXPECT_EQ(*held, school());
    EXPECT_EQ(graph.ontology_closures, closures);
  }
}

TEST_F(OntologyGraph, WarnsOnlyForConcreteClassesWithoutNodes) {
  struct Case {
    const char* name;
    std::string cls;
    bool abstract;
    Warnings warnings;
  };
  // A warning needs both conditions at once: Vehicle is concrete and has no nodes. Declaring the
  // class abstract, as with Thing, or having nodes, as with Person, is enough to silence it. The
  // store is installed in all three cases.
  const Case cases[] = {
      {"concrete without nodes", "Vehicle", false,
       {"ontology class 'Vehicle' is concrete but no node type of that name exists (declare it abstract, or load its "
        "nodes)"}},
      {"abstract without nodes", "Thing", true, {}},
      {"concrete with nodes", "Person", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OntologyStore store;
    store.classes[c.cls].abstract = c.abstract;
    const auto installed = define_ontology(graph, store);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(*installed, c.warnings);
    EXPECT_EQ(*graph.ontology, store);
  }
}

TEST_F(OntologyGraph, InstallSwapsTheHandleAndRebuildsTheClosures) {
  const std::shared_ptr<const OntologyStore> before = graph.ontology;
  const auto installed = define_ontology(graph, school());
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_TRUE(installed->empty());
  // A closure lists the ancestors nearest first and leaves out the class itself: Student gives
  // Person, then Agent.
  EXPECT_EQ(graph.ontology_closures.at(name_key("Student")), (std::vector<InternedKey>{name_key("Person"), name_key("Agent")}));
  EXPECT_EQ(graph.ontology_closures.at(name_key("Person")), (std::vector<InternedKey>{name_key("Agent")}));
  // No node of type Agent was ever added, so its name resolves only because the install registered
  // it in the interner.
  EXPECT_EQ(graph.interner.try_resolve(name_key("Agent")), "Agent");
  EXPECT_TRUE(before->classes.empty()) << "a reader's snapshot keeps the old classes";

  const std::shared_ptr<const OntologyStore> school_snapshot = graph.ontology;
  // An empty store is a valid install and clears both the classes and the closures. The earlier
  // snapshot keeps its three classes because the handle is replaced, not edited.
  ASSERT_TRUE(define_ontology(graph, OntologyStore{}));
  EXPECT_TRUE(graph.ontology->classes.empty());
  EXPECT_TRUE(graph.ontology_closures.empty());
  EXPECT_EQ(school_snapshot->classes.size(), 3u);
}

TEST_F(OntologyGraph, JournalsTheCompactTextOnlyWhenJournaling) {
  // The existing backend, nodes included, is moved into the recording wrapper. The first flag is
  // the one that differs from the quiet graph below, and the journal fills only where it is true.
  graph.backend = storage::backend::GraphBackend::recording(std::move(graph.backend), true, false);
  OntologyStore refused;
  refused.classes["Person"].abstract = true;
  ASSERT_FALSE(define_ontology(graph, refused));
  EXPECT_TRUE(journaled_ontologies(graph).empty()) << "a refused ontology is not journaled";
  ASSERT_TRUE(define_ontology(graph, school()));
  EXPECT_EQ(journaled_ontologies(graph),
            std::vector<std::string>{common::json::encode(school(), common::json::Layout::kCompact)});

  // This graph has no nodes, so Person and Student would draw warnings, but the install still
  // succeeds and only the journal is of interest.
  DirGraph quiet;
  quiet.backend = storage::backend::GraphBackend::recording(std::move(quiet.backend), false, false);
  ASSERT_TRUE(define_ontology(quiet, school()));
  EXPECT_TRUE(journaled_ontologies(quiet).empty());
}

}  // namespace
}  // namespace ombrel::graph::dir_graph
