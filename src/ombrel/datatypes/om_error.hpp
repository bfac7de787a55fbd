#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/datatypes/codec/codec_error.hpp"
#include "ombrel/datatypes/expr_error.hpp"
#include "ombrel/datatypes/interner_collision.hpp"
#include "ombrel/datatypes/validation_error.hpp"

namespace ombrel::datatypes {

// The error an I/O error was made from: a codec failure or an interner collision.
using IoSource = std::variant<codec::CodecError, InternerCollision>;

// An I/O failure: the error code, optionally a text that replaces its message, and the error
// it was made from (none for an operating-system failure).
struct IoError {
  std::error_code code;
  std::string detail;
  std::optional<IoSource> source;
  // `detail` when given, else the source's text, else the code's own message.
  std::string message() const;
};

// The display text of an I/O error's source.
std::string source_message(const IoSource& source);

enum class SchemaErrorKind : std::uint8_t { UnknownProperty, UnknownNodeType, UndefinedVariable };

// The fields shared by constraint violations and failed constraint creations.
struct ConstraintFields {
  std::string_view kind;  // static text naming the constraint kind
  std::string node_type;
  std::vector<std::string> properties;
  std::string descriptor;
  std::string message;
};

// The error of Ombrel's engine operations. Variants, in order, are numbered 0..22.
class OmError {
 public:
  struct CypherSyntax {
    std::string message;
    std::optional<std::uint64_t> line;
    std::optional<std::uint64_t> col;
  };
  struct CypherTimeout {
    std::uint64_t elapsed_ms = 0;
    std::uint64_t limit_ms = 0;
    std::string message;
  };
  struct CypherExecution {
    std::string message;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> position;  // line, column
  };
  struct CypherTypeMismatch { std::string expected, found, context; };
  struct Cancelled {};
  struct Schema {
    SchemaErrorKind kind;
    std::string message;
  };
  struct Validation { ValidationError error; };
  struct ConstraintViolation : ConstraintFields {};
  struct ConstraintCreationFailed : ConstraintFields {};
  struct TransactionConflict { std::uint64_t base_version = 0, current_version = 0; };
  struct Expr { ExprError error; };
  struct NodeNotFound { std::string node_type, id; };
  struct ConnectionNotFound { std::string connection_type; };
  struct PropertyNotFound { std::string node_type, property; };
  struct FileNotFound { std::filesystem::path path; };
  struct FileFormat {
    std::filesystem::path path;
    std::string message;
  };
  struct FileIo { IoError error; };
  struct LoadMemoryLimit { std::string text; };
  struct InvalidArgument { std::string argument, expected, found; };
  struct Argument { std::string text; };
  struct MissingArgument { std::string name; };
  struct InternerCollision { datatypes::InternerCollision collision; };
  struct Internal {
    std::string message;
    std::string_view location;  // static text
  };
  using Kind = std::variant<CypherSyntax, CypherTimeout, CypherExecution, CypherTypeMismatch,
                            Cancelled, Schema, Validation, ConstraintViolation,
                            ConstraintCreationFailed, TransactionConflict, Expr, NodeNotFound,
                            ConnectionNotFound, PropertyNotFound, FileNotFound, FileFormat, FileIo,
                            LoadMemoryLimit, InvalidArgument, Argument, MissingArgument,
                            InternerCollision, Internal>;
  // The inner cause: the I/O error of FileIo, the collision of InternerCollision, else none.
  // Pointers borrow from this error.
  using Source = std::variant<std::monostate, const IoError*, const datatypes::InternerCollision*>;

  explicit OmError(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }
  // The exact text users see.
  std::string message() const;
  Source source() const;
  // The variant name and its fields by name.
  std::string debug() const;

 private:
  Kind kind_;
};

}  // namespace ombrel::datatypes
