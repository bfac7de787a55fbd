/*
 * Fixes the exact wording of the error types by comparing whole strings. An error holds one
 * variant at a time; message() gives the readable text, debug() names the variant and its fields,
 * and source() hands back an inner cause for the variants that carry one. Two tables cover the
 * general error and the expression error, which can also sit inside the general one. A change to a
 * text has to be made in the matching row too.
 */
#include "ombrel/datatypes/om_error.hpp"

#include <gtest/gtest.h>

namespace ombrel::datatypes {
namespace {

using E = OmError;
using V = ValidationError;

TEST(OmError, EveryVariantShowsItsText) {
  // Shared by the two constraint variants, which both print just the last field and drop the rest.
  const ConstraintFields fields{"unique", "Track", {"title"}, "Track(title)", "duplicate title 'x'"};
  const struct Case {
    OmError error;
    const char* text;
  } cases[] = {
      {E{E::CypherSyntax{"bad token", 3, 7}}, "Cypher syntax error at line 3, col 7: bad token"},
      {E{E::CypherSyntax{"bad token", 3, std::nullopt}}, "Cypher syntax error: bad token"},
      {E{E::CypherTimeout{1500, 1000, "Query timed out"}}, "Query timed out (elapsed 1500ms, limit 1000ms)"},
      {E{E::CypherTimeout{1500, 0, "Query timed out"}}, "Query timed out"},
      {E{E::CypherExecution{"boom", std::pair{std::uint64_t{2}, std::uint64_t{5}}}},
       "Cypher execution error at line 2, col 5: boom"},
      {E{E::CypherExecution{"boom", std::nullopt}}, "Cypher execution error: boom"},
      {E{E::CypherTypeMismatch{"Int64", "String", "SUM"}},
       "Cypher type mismatch in SUM: expected Int64, found String"},
      {E{E::Cancelled{}}, "Query cancelled"},
      {E{E::Schema{SchemaErrorKind::UnknownProperty, "no such property"}}, "Schema error: no such property"},
      {E{E::Schema{SchemaErrorKind::UndefinedVariable, "x"}}, "Schema error: x"},
      {E{E::Validation{V{V::MissingRequiredField{"Track", "t1", "title"}}}},
       "Validation error: Missing required field 'title' on Track node 't1'"},
      {E{E::Validation{V{V::UndefinedNodeType{"Ghost", 4}}}},
       "Validation error: Node type 'Ghost' (4 nodes) exists in graph but not defined in schema"},
      {E{E::Validation{V{V::InvalidConnectionEndpoint{"PLAYS", "A", "B", "C", "D"}}}},
       "Validation error: Invalid connection 'PLAYS': expected A->B  but found C->D"},
      {E{E::Validation{V{V::MissingConnectionProperty{"PLAYS", "a", "b", "w"}}}},
       "Validation error: Missing required property 'w' on PLAYS connection from 'a' to 'b'"},
      {E{E::Validation{V{V::TypeMismatch{"Track", "t1", "bpm", "Float64", "String"}}}},
       "Validation error: Type mismatch on Track node 't1': field 'bpm' expected Float64, got String"},
      {E{E::Validation{V{V::UndefinedConnectionType{"X", 2}}}},
       "Validation error: Connection type 'X' (2 connections) exists in graph but not defined in schema"},
      {E{E::ConstraintViolation{fields}}, "duplicate title 'x'"},
      {E{E::ConstraintCreationFailed{fields}}, "duplicate title 'x'"},
      {E{E::TransactionConflict{3, 5}},
       "Transaction conflict: the graph was modified since begin() (began at version 3, now at "
       "version 5), so this transaction's changes are based on a stale snapshot and were not "
       "applied. Retry the transaction \u2014 re-run the work against a fresh begin()."},
      {E{E::Expr{ExprError{ExprError::DivByZero{}}}}, "Expression error: division by zero"},
      {E{E::NodeNotFound{"Track", "a\"b"}}, "Node not found: Track with id \"a\\\"b\""},
      {E{E::NodeNotFound{"Track", "abc"}}, "Node not found: Track with id \"abc\""},
      {E{E::ConnectionNotFound{"PLAYS"}}, "Connection type not found: PLAYS"},
      {E{E::PropertyNotFound{"Track", "bpm"}}, "Property 'bpm' not found on Track"},
      {E{E::FileNotFound{"/tmp/g.omb"}}, "File not found: /tmp/g.omb"},
      {E{E::FileFormat{"/tmp/\xff.omb", "bad magic"}}, "File format error (/tmp/\xEF\xBF\xBD.omb): bad magic"},
      // A sequence cut short stands for one replacement character, as platform path display gives it.
      {E{E::FileNotFound{"/tmp/\xE2\x82.omb"}}, "File not found: /tmp/\xEF\xBF\xBD.omb"},
      {E{E::FileIo{IoError{std::make_error_code(std::errc::permission_denied), "", std::nullopt}}},
       "File I/O error: Permission denied"},
      {E{E::LoadMemoryLimit{"needs 5 GiB"}}, "Load refused by the memory ceiling: needs 5 GiB"},
      {E{E::InvalidArgument{"k", "a positive integer", "-1"}},
       "Invalid argument 'k': expected a positive integer, found -1"},
      {E{E::Argument{"bad"}}, "Invalid argument: bad"},
      {E{E::MissingArgument{"query"}}, "Missing required argument: query"},
      {E{E::InternerCollision{{42, "old", "new"}}}, "InternedKey hash collision at 42: 'new' conflicts with 'old'"},
      {E{E::Internal{"oops", "engine.cpp:10"}}, "Internal error at engine.cpp:10: oops"},
  };
  for (const Case& c : cases) {
    // On failure the trace prints the debug form, which names the variant even where two rows
    // expect the same text, as the constraint rows do.
    SCOPED_TRACE(c.error.debug());
    // Paths that are not valid UTF-8 still give a printable text: the lone byte FF becomes EF BF
    // BD, the encoding of the replacement character U+FFFD. A quote inside a node id comes out
    // escaped with a backslash.
    EXPECT_EQ(c.error.message(), c.text);
  }
}

// Here the texts stand without the prefix that the general error adds: division by zero is the
// whole message, against "Expression error: division by zero" in the table above.
TEST(ExprError, EveryVariantShowsItsText) {
  using X = ExprError;
  // The expected argument count is itself a text, which lets it say "2 or 3", while the count
  // received is a number.
  const struct Case {
    ExprError error;
    const char* text;
  } cases[] = {
      {X{X::Parse{"unexpected ')'"}}, "parse: unexpected ')'"},
      {X{X::UndefinedIdent{"x"}}, "undefined identifier: x"},
      {X{X::UnknownFunction{"foo"}}, "unknown function: foo"},
      {X{X::WrongArgs{"substr", "2 or 3", 1}}, "substr: expected 2 or 3 args, got 1"},
      {X{X::TypeError{"not a number"}}, "type error: not a number"},
      {X{X::DivByZero{}}, "division by zero"},
      {X{X::AggregateOutsideAgg{"sum"}}, "aggregate function 'sum' used outside aggregate context"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.debug());
    EXPECT_EQ(c.error.message(), c.text);
  }
}

// The cause comes back as a variant of pointers, and an error without one yields monostate, not a
// null pointer.
TEST(OmError, InnerCauseOnlyForIoAndCollisions) {
  const E io{E::FileIo{IoError{std::make_error_code(std::errc::io_error), "disk gone", std::nullopt}}};
  // std::get throws if the variant holds another alternative, so this line also checks the kind of
  // cause. Naming the error keeps it alive while the cause is read through the pointer.
  const auto* cause = std::get<const IoError*>(io.source());
  // The text given to the IoError is used in place of the one its error code would supply.
  EXPECT_EQ(cause->message(), "disk gone");
  const E collision{E::InternerCollision{{1, "a", "b"}}};
  EXPECT_EQ(std::get<const InternerCollision*>(collision.source())->existing, "a");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(E{E::Cancelled{}}.source()));
}

TEST(OmError, DebugNamesTheVariantAndItsFields) {
  const E syntax{E::CypherSyntax{"m", 1, std::nullopt}};
  EXPECT_EQ(syntax.debug(),
            "CypherSyntax { message: \"m\", line: Some(1), col: None }");
  // A variant without fields prints as its bare name, with no braces.
  EXPECT_EQ(E(E::Cancelled{}).debug(), "Cancelled");
  const E expr{E::Expr{ExprError{ExprError::UnknownFunction{"f"}}}};
  // A wrapped error prints its own debug form in parentheses, so the nesting stays visible.
  EXPECT_EQ(expr.debug(),
            "Expr(UnknownFunction(\"f\"))");
}

}  // namespace
}  // namespace ombrel::datatypes
