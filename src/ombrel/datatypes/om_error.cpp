/*
 * Turns an OmError into text in two forms, each by visiting its variant: message() builds the
 * sentence users see and debug() the variant name with its fields. The helpers in the unnamed
 * namespace hold the longer wordings and the nested debug texts. An I/O error adds a level, since
 * its own text may come from the codec failure or collision it was made from. Both visits list the
 * alternatives one by one with no catch-all, so a variant added to Kind needs a handler in each.
 * source() gives access to the inner cause instead of text.
 */
#include "ombrel/datatypes/om_error.hpp"

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "ombrel/datatypes/codec/utf8.hpp"
#include "ombrel/datatypes/detail/debug_record.hpp"
#include "ombrel/datatypes/value_debug.hpp"

namespace ombrel::datatypes {
namespace {

using detail::debug_number;
using detail::debug_optional;
using detail::debug_record;
using detail::debug_text;
using detail::debug_tuple;
using E = OmError;

// The path's bytes as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path) {
  // native() yields a std::string where paths are byte strings, as on POSIX, so the reference
  // binds without a copy and stays valid as long as the path. The replacement loses information:
  // two paths that differ only in invalid bytes can print alike, so the result is for display and
  // not for reopening the file.
  const std::string& raw = path.native();
  return codec::lossy_utf8({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
}

std::string syntax_message(const E::CypherSyntax& e) {
  // Tests presence, not value, so a line of 0 is still printed. A line without a column, or the
  // reverse, falls through to the form without a position; debug() still shows the half that was
  // set.
  if (e.line && e.col) {
    return fmt::format("Cypher syntax error at line {}, col {}: {}", *e.line, *e.col, e.message);
  }
  return fmt::format("Cypher syntax error: {}", e.message);
}

std::string execution_message(const E::CypherExecution& e) {
  // Line and column share one optional here, so unlike a syntax error there is no half-known
  // position to handle.
  if (e.position) {
    return fmt::format("Cypher execution error at line {}, col {}: {}", e.position->first,
                       e.position->second, e.message);
  }
  return fmt::format("Cypher execution error: {}", e.message);
}

std::string timeout_message(const E::CypherTimeout& e) {
  // A limit of 0 means there is no limit to report, and the elapsed time is then left out too.
  // With message "Query timed out", elapsed 1200 and limit 1000 the text is "Query timed out
  // (elapsed 1200ms, limit 1000ms)".
  if (e.limit_ms == 0) return e.message;
  return fmt::format("{} (elapsed {}ms, limit {}ms)", e.message, e.elapsed_ms, e.limit_ms);
}

std::string conflict_message(const E::TransactionConflict& e) {
  // The arguments must stay in this order: both are plain 64-bit numbers, so a swap would compile
  // and tell the story backwards. Base 4 and current 7 read "began at version 4, now at version
  // 7".
  return fmt::format(
      "Transaction conflict: the graph was modified since begin() (began at version {}, now at "
      "version {}), so this transaction's changes are based on a stale snapshot and were not "
      "applied. Retry the transaction \u2014 re-run the work against a fresh begin().",
      e.base_version, e.current_version);
}

// The name goes into the debug record as it is, without debug_text.
std::string schema_kind_name(SchemaErrorKind kind) {
  switch (kind) {
    case SchemaErrorKind::UnknownProperty: return "UnknownProperty";
    case SchemaErrorKind::UnknownNodeType: return "UnknownNodeType";
    case SchemaErrorKind::UndefinedVariable: return "UndefinedVariable";
  }
  // Reached only by a value outside the enumerators. With no default label in the switch,
  // compilers can warn when a new enumerator lacks a case.
  return "";
}

// Serves both constraint variants, which derive from ConstraintFields and so bind to the base
// reference; `name` is what tells their debug texts apart.
std::string constraint_debug(std::string_view name, const ConstraintFields& e) {
  return debug_record(name, {{"kind", debug_text(e.kind)},
                             {"node_type", debug_text(e.node_type)},
                             {"properties", detail::debug_texts(e.properties)},
                             {"descriptor", debug_text(e.descriptor)},
                             {"message", debug_text(e.message)}});
}

std::string position_debug(const std::optional<std::pair<std::uint64_t, std::uint64_t>>& p) {
  return p ? fmt::format("Some(({}, {}))", p->first, p->second) : "None";
}

std::string collision_debug(const InternerCollision& c) {
  return debug_record("InternerCollision", {{"key", debug_number(c.key)},
                                            {"existing", debug_text(c.existing)},
                                            {"conflicting", debug_text(c.conflicting)}});
}

std::string source_debug(const std::optional<IoSource>& source) {
  // A present source is printed as itself, with no "Some" around it. A codec error shows its
  // message text, while a collision shows its fields.
  if (!source.has_value()) return "None";
  return std::visit(common::Overloaded{
                        [](const codec::CodecError& e) { return debug_tuple("CodecError", debug_text(e.message())); },
                        [](const InternerCollision& c) { return collision_debug(c); },
                    },
                    *source);
}

std::string io_debug(const IoError& e) {
  // The message field holds the resolved text of message(), not the raw `detail`. With an empty
  // `detail` and a source set, the source's text therefore appears under both message and source.
  return debug_record("IoError", {{"code", debug_number(static_cast<std::uint64_t>(e.code.value()))},
                                  {"message", debug_text(e.message())},
                                  {"source", source_debug(e.source)}});
}

std::string debug_of(const E::Kind& kind) {
  // std::visit needs one return type from all handlers, which is why a bare name is wrapped in
  // std::string: a string literal would return const char* and not compile.
  return std::visit(
      common::Overloaded{
          [](const E::CypherSyntax& e) {
            return debug_record("CypherSyntax", {{"message", debug_text(e.message)},
                                                 {"line", debug_optional(e.line)},
                                                 {"col", debug_optional(e.col)}});
          },
          [](const E::CypherTimeout& e) {
            return debug_record("CypherTimeout", {{"elapsed_ms", debug_number(e.elapsed_ms)},
                                                  {"limit_ms", debug_number(e.limit_ms)},
                                                  {"message", debug_text(e.message)}});
          },
          [](const E::CypherExecution& e) {
            return debug_record("CypherExecution", {{"message", debug_text(e.message)},
                                                    {"position", position_debug(e.position)}});
          },
          [](const E::CypherTypeMismatch& e) {
            return debug_record("CypherTypeMismatch", {{"expected", debug_text(e.expected)},
                                                       {"found", debug_text(e.found)},
                                                       {"context", debug_text(e.context)}});
          },
          [](const E::Cancelled&) { return std::string("Cancelled"); },
          [](const E::Schema& e) {
            // The kind is visible in this form only; message() prints the text without it.
            return debug_record("Schema", {{"kind", schema_kind_name(e.kind)},
                                           {"message", debug_text(e.message)}});
          },
          [](const E::Validation& e) { return debug_tuple("Validation", e.error.debug()); },
          [](const E::ConstraintViolation& e) { return constraint_debug("ConstraintViolation", e); },
          [](const E::ConstraintCreationFailed& e) {
            return constraint_debug("ConstraintCreationFailed", e);
          },
          [](const E::TransactionConflict& e) {
            return debug_record("TransactionConflict",
                                {{"base_version", debug_number(e.base_version)},
                                 {"current_version", debug_number(e.current_version)}});
          },
          [](const E::Expr& e) { return debug_tuple("Expr", e.error.debug()); },
          [](const E::NodeNotFound& e) {
            return debug_record("NodeNotFound", {{"node_type", debug_text(e.node_type)},
                                                 {"id", debug_text(e.id)}});
          },
          [](const E::ConnectionNotFound& e) {
            return debug_record("ConnectionNotFound",
                                {{"connection_type", debug_text(e.connection_type)}});
          },
          [](const E::PropertyNotFound& e) {
            return debug_record("PropertyNotFound", {{"node_type", debug_text(e.node_type)},
                                                     {"property", debug_text(e.property)}});
          },
          [](const E::FileNotFound& e) { return debug_tuple("FileNotFound", debug_text(path_text(e.path))); },
          [](const E::FileFormat& e) {
            return debug_record("FileFormat", {{"path", debug_text(path_text(e.path))},
                                               {"message", debug_text(e.message)}});
          },
          [](const E::FileIo& e) { return debug_tuple("FileIo", io_debug(e.error)); },
          [](const E::LoadMemoryLimit& e) { return debug_tuple("LoadMemoryLimit", debug_text(e.text)); },
          [](const E::InvalidArgument& e) {
            return debug_record("InvalidArgument", {{"argument", debug_text(e.argument)},
                                                    {"expected", debug_text(e.expected)},
                                                    {"found", debug_text(e.found)}});
          },
          [](const E::Argument& e) { return debug_tuple("Argument", debug_text(e.text)); },
          [](const E::MissingArgument& e) { return debug_tuple("MissingArgument", debug_text(e.name)); },
          [](const E::InternerCollision& e) {
            // The variant wraps a collision struct of the same name, so the name appears twice,
            // once for the variant and once for the record inside.
            return debug_tuple("InternerCollision", collision_debug(e.collision));
          },
          [](const E::Internal& e) {
            return debug_record("Internal", {{"message", debug_text(e.message)},
                                             {"location", debug_text(e.location)}});
          },
      },
      kind);
}

}  // namespace

std::string source_message(const IoSource& source) {
  // One generic handler serves both alternatives, so a type added to IoSource must offer a
  // message() that also returns std::string.
  return std::visit([](const auto& e) { return e.message(); }, source);
}

std::string IoError::message() const {
  // An empty `detail` counts as not given. Whenever `detail` or a source supplies the text, the
  // code's own message is not shown, and its number can be seen only through debug().
  if (!detail.empty()) return detail;
  if (source.has_value()) return source_message(*source);
  return code.message();
}

std::string OmError::message() const {
  // Inside the class the unqualified names mean the nested variant structs. The two constraint
  // variants return their stored message with no prefix, so whoever builds them must supply the
  // complete sentence.
  return std::visit(
      common::Overloaded{
          [](const CypherSyntax& e) { return syntax_message(e); },
          [](const CypherTimeout& e) { return timeout_message(e); },
          [](const CypherExecution& e) { return execution_message(e); },
          [](const CypherTypeMismatch& e) {
            // The context is declared last but printed first. All three are strings, so a wrong
            // order would compile unnoticed.
            return fmt::format("Cypher type mismatch in {}: expected {}, found {}", e.context,
                               e.expected, e.found);
          },
          [](const Cancelled&) { return std::string("Query cancelled"); },
          [](const Schema& e) { return fmt::format("Schema error: {}", e.message); },
          [](const Validation& e) { return fmt::format("Validation error: {}", e.error.message()); },
          [](const ConstraintViolation& e) { return e.message; },
          [](const ConstraintCreationFailed& e) { return e.message; },
          [](const TransactionConflict& e) { return conflict_message(e); },
          [](const Expr& e) { return fmt::format("Expression error: {}", e.error.message()); },
          [](const NodeNotFound& e) {
            return fmt::format("Node not found: {} with id {}", e.node_type, quoted_literal(e.id));
          },
          [](const ConnectionNotFound& e) {
            return fmt::format("Connection type not found: {}", e.connection_type);
          },
          [](const PropertyNotFound& e) {
            // Runs opposite to the field order: node_type "City" with property "area" gives
            // "Property 'area' not found on City".
            return fmt::format("Property '{}' not found on {}", e.property, e.node_type);
          },
          [](const FileNotFound& e) { return fmt::format("File not found: {}", path_text(e.path)); },
          [](const FileFormat& e) {
            return fmt::format("File format error ({}): {}", path_text(e.path), e.message);
          },
          [](const FileIo& e) { return fmt::format("File I/O error: {}", e.error.message()); },
          [](const LoadMemoryLimit& e) {
            return fmt::format("Load refused by the memory ceiling: {}", e.text);
          },
          [](const InvalidArgument& e) {
            return fmt::format("Invalid argument '{}': expected {}, found {}", e.argument,
                               e.expected, e.found);
          },
          [](const Argument& e) { return fmt::format("Invalid argument: {}", e.text); },
          [](const MissingArgument& e) { return fmt::format("Missing required argument: {}", e.name); },
          [](const InternerCollision& e) { return e.collision.message(); },
          [](const Internal& e) { return fmt::format("Internal error at {}: {}", e.location, e.message); },
      },
      kind_);
}

OmError::Source OmError::source() const {
  // The pointer refers into kind_, so it dangles once this error is destroyed or assigned over;
  // don't keep one taken from a temporary. The caller gets the IoError itself and follows its
  // `source` field for the next cause down.
  if (const auto* io = std::get_if<FileIo>(&kind_)) return &io->error;
  if (const auto* c = std::get_if<InternerCollision>(&kind_)) return &c->collision;
  // Validation and Expr errors also end up here: the errors they wrap show in message() and
  // debug() but are not reported as a source.
  return std::monostate{};
}

std::string OmError::debug() const { return debug_of(kind_); }

}  // namespace ombrel::datatypes
