#pragma once
#include <cstdint>
#include <string>
#include <variant>

namespace ombrel::datatypes {

// The error of the graph blueprints' expression evaluator.
class ExprError {
 public:
  struct Parse { std::string text; };
  struct UndefinedIdent { std::string identifier; };
  struct UnknownFunction { std::string function; };
  struct WrongArgs {
    std::string name;
    std::string expected;  // shown unchanged, e.g. "1 or 2"
    std::uint64_t got = 0;
  };
  struct TypeError { std::string text; };
  struct DivByZero {};
  struct AggregateOutsideAgg { std::string function; };
  using Kind = std::variant<Parse, UndefinedIdent, UnknownFunction, WrongArgs, TypeError,
                            DivByZero, AggregateOutsideAgg>;

  explicit ExprError(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }
  // The exact text users see, such as "unknown function: foo".
  std::string message() const;
  // The variant name and its fields by name.
  std::string debug() const;

 private:
  Kind kind_;
};

}  // namespace ombrel::datatypes
