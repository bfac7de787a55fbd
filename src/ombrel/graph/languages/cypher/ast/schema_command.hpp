#pragma once
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"

// Schema statements: index and constraint definitions and the SHOW registries. A schema
// statement is a query of one Schema clause.
namespace ombrel::graph::languages::cypher::ast {

// The FOR pattern of an index or constraint; a relationship target keeps no direction.
struct DdlTarget {
  struct Node {
    std::optional<std::string> variable;
    std::string label;
  };
  struct Relationship {
    std::optional<std::string> variable;
    std::string rel_type;
  };
  using Kind = std::variant<Node, Relationship>;
  Kind kind;
};

enum class DdlIndexType { Unspecified, Range, Text, Point, Fulltext, Vector, Lookup };

struct ConstraintRequirement {
  struct Unique {};
  struct NotNull {};
  struct Key {};
  struct PropertyType {
    std::string type;  // the type words joined by single spaces, e.g. "LOCAL DATETIME"
  };
  using Kind = std::variant<Unique, NotNull, Key, PropertyType>;
  Kind kind;
};

struct CreateIndex {
  std::optional<std::string> name;
  DdlIndexType index_type = DdlIndexType::Unspecified;  // Unspecified or Range
  bool if_not_exists = false;
  DdlTarget target;
  std::vector<std::string> properties;
  bool has_options = false;  // an OPTIONS { ... } block was written and discarded
};

struct CreateConstraint {
  std::optional<std::string> name;
  bool if_not_exists = false;
  DdlTarget target;
  std::vector<std::string> properties;
  ConstraintRequirement requirement;
};

struct DropIndexSelector {
  struct Name {
    std::string name;  // "name", "Label.property" or "Label.(a,b)"
  };
  struct Descriptor {
    DdlTarget target;
    std::vector<std::string> properties;
  };
  using Kind = std::variant<Name, Descriptor>;
  Kind kind;
};

struct DropIndex {
  DropIndexSelector selector;
  bool if_exists = false;
};

struct ConstraintCommand {
  struct Create {
    CreateConstraint constraint;
  };
  struct Drop {
    std::string name;
    bool if_exists = false;
  };
  struct Show {};
  using Kind = std::variant<Create, Drop, Show>;
  Kind kind;
};

struct SchemaCommand {
  struct ShowOntology {};
  struct CreateIndex {
    ast::CreateIndex index;
  };
  struct UnsupportedIndexType {  // an index type the engine refuses at execution
    DdlIndexType index_type = DdlIndexType::Text;
    std::optional<std::string> name;
  };
  struct DropIndex {
    ast::DropIndex index;
  };
  struct ShowIndexes {};
  struct ShowProcedures {
    std::vector<YieldItem> yield_items;
  };
  struct ShowFunctions {
    std::vector<YieldItem> yield_items;
  };
  struct Constraint {
    ConstraintCommand command;
  };
  using Kind = std::variant<ShowOntology, CreateIndex, UnsupportedIndexType, DropIndex, ShowIndexes,
                            ShowProcedures, ShowFunctions, Constraint>;
  Kind kind;
};

}  // namespace ombrel::graph::languages::cypher::ast
