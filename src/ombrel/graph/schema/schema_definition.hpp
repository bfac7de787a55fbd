#pragma once
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ombrel::graph::schema {

// The declaration of one node type.
struct NodeSchemaDefinition {
  std::vector<std::string> required_fields;
  std::vector<std::string> optional_fields;
  std::map<std::string, std::string> field_types;  // property → declared type name
  std::optional<std::string> primary_key;
  std::optional<std::vector<std::vector<std::string>>> unique;  // groups unique together
  std::optional<std::string> layer;
  std::optional<bool> auto_timestamp;

  friend bool operator==(const NodeSchemaDefinition&, const NodeSchemaDefinition&) = default;
};

// The declaration of one connection type.
struct ConnectionSchemaDefinition {
  std::string source_type;
  std::string target_type;
  std::optional<std::string> cardinality;
  std::vector<std::string> required_properties;
  std::map<std::string, std::string> property_types;  // property → type name
  std::optional<bool> auto_timestamp;

  friend bool operator==(const ConnectionSchemaDefinition&, const ConnectionSchemaDefinition&) = default;
};

// The declared schema of a graph. Copies are deep.
struct SchemaDefinition {
  std::unordered_map<std::string, NodeSchemaDefinition> node_schemas;
  std::unordered_map<std::string, ConnectionSchemaDefinition> connection_schemas;

  friend bool operator==(const SchemaDefinition&, const SchemaDefinition&) = default;
};

}  // namespace ombrel::graph::schema
