/*
 * Compares the exact text that write_ontology appends for a graph's declared classes and
 * relationships. A case fills an OntologyStore, hands it to a DirGraph through set_ontology, and
 * checks the string from ontology_of against opening_line plus the expected child lines. Whole
 * strings are compared, so indentation, attribute order, line order and the last newline are all
 * part of what is checked.
 */
#include "ombrel/graph/introspection/describe/ontology_section.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json/decode.hpp"
#include "../../ontology/full_store.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/ontology/ontology_json.hpp"
#include "ombrel/graph/ontology/ontology_store.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using dir_graph::DirGraph;
using ontology::CardinalityDecl;
using ontology::Enforcement;
using ontology::OntologyStore;

// Used as an fmt format string: the two brace pairs take the class and relationship totals in that
// order. A literal brace added to the note would have to be doubled.
const std::string kOpening =
    R"(classes="{}" relationships="{}" note="declared semantic layer (annotations, not axioms — SKOS in spirit): )"
    R"(no-arg rule procedures and CALL ontology_audit() read these declarations; distinct from the parent_types )"
    R"(ownership tiering">)";

// The totals count what the store declares, not the lines that follow. The filtered case below
// still expects 4 and 3 above three classes and one relationship.
std::string opening_line(std::size_t classes, std::size_t relationships) {
  // The format string is put together at run time, so it has to be wrapped in fmt::runtime; fmt's
  // compile-time check accepts only constant strings.
  return fmt::format(fmt::runtime("  <ontology " + kOpening + "\n"), classes, relationships);
}

std::string ontology_of(const DirGraph& graph, const std::optional<std::vector<std::string>>& types = std::nullopt) {
  std::string out;
  // A missing filter and an empty one mean different things, so they must not be merged: nullopt
  // lists every declaration, an empty vector lists none. The span only borrows the strings, which
  // outlive the call.
  if (types) {
    write_ontology(out, graph, std::span<const std::string>(*types));
  } else {
    write_ontology(out, graph, std::nullopt);
  }
  return out;
}

void set_ontology(DirGraph& graph, OntologyStore store) {
  // The graph holds the store through a pointer to const, so a test has to finish its declarations
  // before this call.
  graph.ontology = std::make_shared<const OntologyStore>(std::move(store));
}

// Thing, Person is_a Thing, Student is_a Person and Place; ATTENDS from Student, LOCATED only
// to Place, FREE with neither end.
OntologyStore school_ontology() {
  // Indexing alone creates an entry with default values, which already counts as a declaration.
  // That gives four classes and three relationships.
  OntologyStore store;
  store.classes["Thing"];
  store.classes["Person"].is_a = "Thing";
  store.classes["Student"].is_a = "Person";
  store.classes["Place"];
  store.relationships["ATTENDS"].domain = "Student";
  store.relationships["LOCATED"].range = "Place";
  store.relationships["FREE"];
  return store;
}

TEST(OntologySection, Table) {
  {
    SCOPED_TRACE("no declarations");
    // Without an ontology not even the frame is written, with or without a filter.
    EXPECT_EQ(ontology_of(DirGraph()), "");
    EXPECT_EQ(ontology_of(DirGraph(), std::vector<std::string>{"Person"}), "");
  }
  DirGraph school;
  set_ontology(school, school_ontology());
  {
    SCOPED_TRACE("a filter keeps the type, its ancestors and descendants");
    // From Person the filter reaches up to Thing and down to Student, and drops Place. ATTENDS
    // stays because its domain Student is kept. LOCATED names only Place, and FREE names no end
    // that could match, so both go.
    EXPECT_EQ(ontology_of(school, std::vector<std::string>{"Person"}),
              opening_line(4, 3) +
                  "    <class name=\"Person\" is_a=\"Thing\" enforcement=\"advisory\"/>\n"
                  "    <class name=\"Student\" is_a=\"Person\" enforcement=\"advisory\"/>\n"
                  "    <class name=\"Thing\" enforcement=\"advisory\"/>\n"
                  "    <relationship name=\"ATTENDS\" from=\"Student\" enforcement=\"advisory\"/>\n"
                  "  </ontology>\n");
  }
  {
    SCOPED_TRACE("an empty filter keeps the frame and the totals");
    EXPECT_EQ(ontology_of(school, std::vector<std::string>{}), opening_line(4, 3) + "  </ontology>\n");
  }
  {
    SCOPED_TRACE("no filter lists everything by name");
    // Lines are sorted by name, not by insertion: Place was declared last but comes second.
    EXPECT_EQ(ontology_of(school),
              opening_line(4, 3) +
                  "    <class name=\"Person\" is_a=\"Thing\" enforcement=\"advisory\"/>\n"
                  "    <class name=\"Place\" enforcement=\"advisory\"/>\n"
                  "    <class name=\"Student\" is_a=\"Person\" enforcement=\"advisory\"/>\n"
                  "    <class name=\"Thing\" enforcement=\"advisory\"/>\n"
                  "    <relationship name=\"ATTENDS\" from=\"Student\" enforcement=\"advisory\"/>\n"
                  "    <relationship name=\"FREE\" enforcement=\"advisory\"/>\n"
                  "    <relationship name=\"LOCATED\" to=\"Place\" enforcement=\"advisory\"/>\n"
                  "  </ontology>\n");
  }
  {
    SCOPED_TRACE("cardinalities and enforcement summaries");
    OntologyStore store;
    // A bound that is not set leaves its side of the two dots empty, so {1, nullopt} prints as
    // "1..". D shows that a cardinality with neither bound still prints, while E, which has none,
    // gets no attribute.
    store.relationships["A"].cardinality = CardinalityDecl{1, 1};
    store.relationships["B"].cardinality = CardinalityDecl{1, std::nullopt};
    store.relationships["C"].cardinality = CardinalityDecl{std::nullopt, 1};
    store.relationships["D"].cardinality = CardinalityDecl{};
    store.relationships["E"].enforcement = Enforcement::Error;
    // Overrides follow the default after a semicolon, joined by commas.
    store.relationships["E"].enforcement_overrides = {{"domain", Enforcement::Warn}, {"range", Enforcement::Advisory}};
    DirGraph graph;
    set_ontology(graph, store);
    EXPECT_EQ(ontology_of(graph),
              opening_line(0, 5) +
                  "    <relationship name=\"A\" cardinality=\"1..1\" enforcement=\"advisory\"/>\n"
                  "    <relationship name=\"B\" cardinality=\"1..\" enforcement=\"advisory\"/>\n"
                  "    <relationship name=\"C\" cardinality=\"..1\" enforcement=\"advisory\"/>\n"
                  "    <relationship name=\"D\" cardinality=\"..\" enforcement=\"advisory\"/>\n"
                  "    <relationship name=\"E\" enforcement=\"error; domain=warn, range=advisory\"/>\n"
                  "  </ontology>\n");
  }
  {
    SCOPED_TRACE("node counts of the type named like the class");
    OntologyStore store;
    store.classes["Gone"];
    store.classes["Ideal"];
    store.classes["Real"];
    DirGraph graph;
    set_ontology(graph, store);
    // Creates the type with an empty node list, which gives count 0. Ideal has no entry in the
    // index, so its line carries no count at all.
    graph.type_indices.entry_or_default("Gone");
    // The backend holds no nodes 0 and 1, so the expected count of 2 can only come from the type
    // index.
    graph.type_indices.push_to_type("Real", 0);
    graph.type_indices.push_to_type("Real", 1);
    EXPECT_EQ(ontology_of(graph),
              opening_line(3, 0) +
                  "    <class name=\"Gone\" count=\"0\" enforcement=\"advisory\"/>\n"
                  "    <class name=\"Ideal\" enforcement=\"advisory\"/>\n"
                  "    <class name=\"Real\" count=\"2\" enforcement=\"advisory\"/>\n"
                  "  </ontology>\n");
  }
  {
    SCOPED_TRACE("graph texts are escaped, a crafted check name loaded from a head too");
    // Within the raw string a backslash and quote form a JSON escape, so the decoded override key
    // holds real quotes and angle brackets. They must come out as entities, or the enforcement
    // attribute would end in the middle of the key.
    auto loaded = common::json::decode<OntologyStore>(
        R"({"classes": {"Song": {"description": "Rock & <Roll>",)"
        R"( "enforcement_overrides": {"x\"/><forged a=\"": "warn"}}}})");
    ASSERT_TRUE(loaded.has_value());
    DirGraph graph;
    set_ontology(graph, *loaded);
    EXPECT_EQ(ontology_of(graph),
              opening_line(1, 0) +
                  "    <class name=\"Song\" desc=\"Rock &amp; &lt;Roll&gt;\" "
                  "enforcement=\"advisory; x&quot;/&gt;&lt;forged a=&quot;=warn\"/>\n"
                  "  </ontology>\n");
  }
}

TEST(OntologySection, EveryAttributeInItsPlace) {
  OntologyStore store = ontology::testing::full_store();
  // Appended after name and expected in that place, so the list keeps its own order. The property
  // types are instead expected by name, with born ahead of name.
  store.classes["Person"].required_properties.push_back("born");
  store.classes["Person"].property_types["name"] = "string";
  store.relationships["KNOWS"].exempt["domain"] = {"Agent", "Bot"};
  DirGraph graph;
  set_ontology(graph, store);
  graph.type_indices.push_to_type("Person", 0);
  // A class has its description before the property lists, a relationship has it at the very end.
  // In the description the quotes become entities, while the backslash and the line break pass
  // through unchanged.
  EXPECT_EQ(ontology_of(graph),
            opening_line(2, 1) +
                "    <class name=\"Agent\" abstract=\"true\" enforcement=\"advisory\"/>\n"
                "    <class name=\"Person\" abstract=\"true\" is_a=\"Agent\" count=\"1\" "
                "by=\"kind (unenforced discriminator)\" desc=\"A &quot;quoted&quot; back\\slash\nline\" "
                "required_properties=\"name, born\" property_types=\"born: date, name: string\" "
                "enforcement=\"warn; property_types=error\"/>\n"
                "    <relationship name=\"KNOWS\" from=\"Person\" to=\"Person\" inverse=\"KNOWN_BY\" required=\"true\" "
                "cardinality=\"1..5\" transitive=\"true\" ancestry=\"true (walk with *1..)\" symmetric=\"true\" "
                "required_properties=\"since\" property_types=\"since: integer\" "
                "enforcement=\"error; cardinality=warn\" exempt=\"domain: [Agent, Bot]; required_properties: [Agent]\" "
                "desc=\"knows\"/>\n"
                "  </ontology>\n")
      << "inverse_enforced is not shown";
}

}  // namespace
}  // namespace ombrel::graph::introspection::describe
