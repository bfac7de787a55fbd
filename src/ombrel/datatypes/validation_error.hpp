#pragma once
#include <cstdint>
#include <string>
#include <variant>

namespace ombrel::datatypes {

// A schema validation failure of a graph.
class ValidationError {
 public:
  struct MissingRequiredField {
    std::string node_type;
    std::string node_title;
    std::string field;
  };
  struct UndefinedNodeType {
    std::string node_type;
    std::uint64_t count = 0;  // nodes of that type in the graph
  };
  struct InvalidConnectionEndpoint {
    std::string connection_type;
    std::string expected_source;
    std::string expected_target;
    std::string actual_source;
    std::string actual_target;
  };
  struct MissingConnectionProperty {
    std::string connection_type;
    std::string source_title;
    std::string target_title;
    std::string property;
  };
  struct TypeMismatch {
    std::string node_type;
    std::string node_title;
    std::string field;
    std::string expected_type;
    std::string actual_type;
  };
  struct UndefinedConnectionType {
    std::string connection_type;
    std::uint64_t count = 0;  // connections of that type in the graph
  };
  using Kind = std::variant<MissingRequiredField, TypeMismatch, InvalidConnectionEndpoint, MissingConnectionProperty,
                            UndefinedNodeType, UndefinedConnectionType>;

  explicit ValidationError(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }
  // One sentence naming the failure, its types, titles and fields.
  std::string message() const;
  // The variant name and its fields by name, in the variant's order; `pretty` gives one field
  // a line.
  std::string debug(bool pretty = false) const;

 private:
  Kind kind_;
};

}  // namespace ombrel::datatypes
