#pragma once
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/expression.hpp"

// Records of the write clauses CREATE, SET, DELETE, REMOVE and MERGE. A label or type written
// as a parameter is stored as "$name" in its ordinary field, with the bare name beside it.
namespace ombrel::graph::languages::cypher::ast {

using ParamLabel = core::pattern_matching::ParamLabel;
using PropertyList = std::vector<std::pair<std::string, Expression>>;  // written order

struct CreateNodePattern {
  std::optional<std::string> variable;
  std::optional<std::string> label;  // the first label written
  std::vector<std::string> extra_labels;
  PropertyList properties;
  std::vector<ParamLabel> label_params;
};

enum class CreateEdgeDirection { Outgoing, Incoming };

struct CreateEdgePattern {
  std::optional<std::string> variable;
  std::string connection_type;
  CreateEdgeDirection direction = CreateEdgeDirection::Outgoing;
  PropertyList properties;
  std::optional<std::string> type_param;
};

struct CreateElement {
  using Kind = std::variant<CreateNodePattern, CreateEdgePattern>;
  Kind kind;
};

// One path: a node, then (relationship, node) pairs, so nodes sit at even positions.
struct CreatePattern {
  std::vector<CreateElement> elements;
};

struct CreateClause {
  std::vector<CreatePattern> patterns;
};

// One step after the first property of a SET target: .name or [expr].
struct SetPathStep {
  struct Field {
    std::string name;
  };
  struct Index {
    Expression index;
  };
  using Kind = std::variant<Field, Index>;
  Kind kind;
};

struct SetItem {
  struct Property {
    std::string variable;
    std::string property;
    std::vector<SetPathStep> path;
    Expression expression;
  };
  struct Label {
    std::string variable;
    std::string label;
    std::optional<std::string> label_param;
  };
  struct Map {
    std::string variable;
    Expression expression;
    bool replace = false;  // "=" replaces all properties, "+=" merges
  };
  using Kind = std::variant<Property, Label, Map>;
  Kind kind;
};

struct SetClause {
  std::vector<SetItem> items;
};

struct DeleteClause {
  bool detach = false;
  std::vector<Expression> expressions;
};

struct RemoveItem {
  struct Property {
    std::string variable;
    std::string property;
  };
  struct Label {
    std::string variable;
    std::string label;
    std::optional<std::string> label_param;
  };
  using Kind = std::variant<Property, Label>;
  Kind kind;
};

struct RemoveClause {
  std::vector<RemoveItem> items;
};

struct MergeClause {
  CreatePattern pattern;
  std::optional<std::vector<SetItem>> on_create;
  std::optional<std::vector<SetItem>> on_match;
};

}  // namespace ombrel::graph::languages::cypher::ast
