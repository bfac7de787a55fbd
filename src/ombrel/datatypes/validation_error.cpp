/*
 * Turns a schema validation failure, held as a variant, into text in two forms: a sentence for
 * people and a record of named fields. Both methods visit the same kind_, pick a branch by the
 * type it holds and leave the error unchanged. The sentences are formatted here with fmt, while
 * the record form passes a name and already rendered field texts to debug_record, along with the
 * layout flag.
 */
#include "ombrel/datatypes/validation_error.hpp"

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "ombrel/datatypes/detail/debug_record.hpp"

namespace ombrel::datatypes {

using detail::debug_number;
using detail::debug_record;
using detail::debug_text;

// A new alternative in Kind needs a branch here and in debug(): neither visitor has a catch-all,
// so std::visit will not compile until both handle it.
std::string ValidationError::message() const {
  // A branch is chosen by its parameter type, so the branches need not follow the order of the
  // alternatives in Kind, and they do not.
  return std::visit(
      common::Overloaded{
          [](const MissingRequiredField& e) {
            // Arguments follow the sentence, not the struct: node_type "Person", node_title "Ada"
            // and field "email" give "Missing required field 'email' on Person node 'Ada'". All
            // three are strings, so a swapped pair would still compile.
            return fmt::format("Missing required field '{}' on {} node '{}'", e.field, e.node_type,
                               e.node_title);
          },
          [](const UndefinedNodeType& e) {
            return fmt::format("Node type '{}' ({} nodes) exists in graph but not defined in schema",
                               e.node_type, e.count);
          },
          [](const InvalidConnectionEndpoint& e) {
            // The expected pair comes before the actual one, and source before target within each;
            // the placeholders are filled by position alone.
            return fmt::format("Invalid connection '{}': expected {}->{}  but found {}->{}",
                               e.connection_type, e.expected_source, e.expected_target,
                               e.actual_source, e.actual_target);
          },
          [](const MissingConnectionProperty& e) {
            return fmt::format("Missing required property '{}' on {} connection from '{}' to '{}'",
                               e.property, e.connection_type, e.source_title, e.target_title);
          },
          [](const TypeMismatch& e) {
            return fmt::format("Type mismatch on {} node '{}': field '{}' expected {}, got {}",
                               e.node_type, e.node_title, e.field, e.expected_type, e.actual_type);
          },
          [](const UndefinedConnectionType& e) {
            return fmt::format(
                "Connection type '{}' ({} connections) exists in graph but not defined in schema",
                e.connection_type, e.count);
          },
      },
      kind_);
}

// Type and field names are spelled out as literals, so renaming a struct or member does not change
// this output unless its literal is edited too.
std::string ValidationError::debug(bool pretty) const {
  return std::visit(
      common::Overloaded{
          [pretty](const MissingRequiredField& e) {
            // Fields are listed in the order the struct declares them. A member added to the
            // struct shows up only once it is listed here.
            return debug_record("MissingRequiredField", {{"node_type", debug_text(e.node_type)},
                                                         {"node_title", debug_text(e.node_title)},
                                                         {"field", debug_text(e.field)}},
                                pretty);
          },
          [pretty](const UndefinedNodeType& e) {
            // A count is rendered by debug_number, unlike the strings, which go through
            // debug_text.
            return debug_record("UndefinedNodeType", {{"node_type", debug_text(e.node_type)},
                                                      {"count", debug_number(e.count)}},
                                pretty);
          },
          [pretty](const InvalidConnectionEndpoint& e) {
            return debug_record("InvalidConnectionEndpoint",
                                {{"connection_type", debug_text(e.connection_type)},
                                 {"expected_source", debug_text(e.expected_source)},
                                 {"expected_target", debug_text(e.expected_target)},
                                 {"actual_source", debug_text(e.actual_source)},
                                 {"actual_target", debug_text(e.actual_target)}},
                                pretty);
          },
          [pretty](const MissingConnectionProperty& e) {
            return debug_record("MissingConnectionProperty",
                                {{"connection_type", debug_text(e.connection_type)},
                                 {"source_title", debug_text(e.source_title)},
                                 {"target_title", debug_text(e.target_title)},
                                 {"property", debug_text(e.property)}},
                                pretty);
          },
          [pretty](const TypeMismatch& e) {
            return debug_record("TypeMismatch", {{"node_type", debug_text(e.node_type)},
                                                 {"node_title", debug_text(e.node_title)},
                                                 {"field", debug_text(e.field)},
                                                 {"expected_type", debug_text(e.expected_type)},
                                                 {"actual_type", debug_text(e.actual_type)}},
                                pretty);
          },
          [pretty](const UndefinedConnectionType& e) {
            return debug_record("UndefinedConnectionType",
                                {{"connection_type", debug_text(e.connection_type)},
                                 {"count", debug_number(e.count)}},
                                pretty);
          },
      },
      kind_);
}

}  // namespace ombrel::datatypes
