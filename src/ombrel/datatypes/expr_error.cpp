#include "ombrel/datatypes/expr_error.hpp"

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "ombrel/datatypes/detail/debug_record.hpp"

namespace ombrel::datatypes {

using detail::debug_record;
using detail::debug_text;
using detail::debug_tuple;

std::string ExprError::message() const {
  return std::visit(
      common::Overloaded{
          [](const Parse& e) { return fmt::format("parse: {}", e.text); },
          [](const UndefinedIdent& e) { return fmt::format("undefined identifier: {}", e.identifier); },
          [](const UnknownFunction& e) { return fmt::format("unknown function: {}", e.function); },
          [](const WrongArgs& e) {
            return fmt::format("{}: expected {} args, got {}", e.name, e.expected, e.got);
          },
          [](const TypeError& e) { return fmt::format("type error: {}", e.text); },
          [](const DivByZero&) { return std::string("division by zero"); },
          [](const AggregateOutsideAgg& e) {
            return fmt::format("aggregate function '{}' used outside aggregate context", e.function);
          },
      },
      kind_);
}

std::string ExprError::debug() const {
  return std::visit(
      common::Overloaded{
          [](const Parse& e) { return debug_tuple("Parse", debug_text(e.text)); },
          [](const UndefinedIdent& e) { return debug_tuple("UndefinedIdent", debug_text(e.identifier)); },
          [](const UnknownFunction& e) {
            return debug_tuple("UnknownFunction", debug_text(e.function));
          },
          [](const WrongArgs& e) {
            return debug_record("WrongArgs", {{"name", debug_text(e.name)},
                                              {"expected", debug_text(e.expected)},
                                              {"got", detail::debug_number(e.got)}});
          },
          [](const TypeError& e) { return debug_tuple("TypeError", debug_text(e.text)); },
          [](const DivByZero&) { return std::string("DivByZero"); },
          [](const AggregateOutsideAgg& e) {
            return debug_tuple("AggregateOutsideAgg", debug_text(e.function));
          },
      },
      kind_);
}

}  // namespace ombrel::datatypes
