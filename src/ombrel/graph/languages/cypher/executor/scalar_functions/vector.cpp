/*
 * Computes dot products, cosine similarities and Euclidean norms of vectors given as lists or as
 * bracketed text. vector_arg turns each argument into values, pair_sums supplies the dot product
 * and the sums of squares, and the handlers derive their result from these. A Null vector gives
 * Null, while a wrong kind or unequal lengths fail.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/vector.hpp"

#include <fmt/format.h>

#include <cmath>

#include "common/text/utf8.hpp"
#include "ombrel/graph/algorithms/pair_sums.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/detail/family_table.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_text_parsing.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/call_failure.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using scalar_functions::detail::Call;
using scalar_functions::detail::NamedHandler;
using scalar_functions::detail::Value;
using scalar_functions::detail::ValueOutcome;

using scalar_functions::shared::fail;

// The elements of argument `i` (a list, or text bracketed like one); none for Null.
Outcome<std::optional<std::vector<Value>>> vector_arg(const Call& call, std::string_view label, std::size_t i) {
  auto value = call.arg(i);
  if (!value) return fail(std::move(value.error()));
  switch (value->kind()) {
    case Kind::Null: return std::nullopt;
    case Kind::List: {
      const std::span<const Value> items = value->as_list();
      // Copies the elements because `value` ends with this function, and a span into it would
      // dangle.
      return std::vector<Value>(items.begin(), items.end());
    }
    case Kind::String: {
      const std::string_view text = common::text::trim_unicode(value->as_string());
      // Trimming serves only this test; the parser gets the value as it was given. The elements
      // are not checked for being numbers here.
      if (text.starts_with('[') && text.ends_with(']')) return parse_list_value(*value);
      return fail(fmt::format("{}(): {} argument must be a list of numbers, got a string that is not a bracketed list",
                              call.name, label));
    }
    default:
      return fail(fmt::format("{}(): {} argument must be a list of numbers, got {}", call.name, label,
                              datatypes::type_name(value->kind())));
  }
}

// dot(a, b) and cosine(a, b).
ValueOutcome pair_fn(const Call& call, bool cosine) {
  if (call.arity() != 2) return fail(fmt::format("{0}() requires 2 arguments: {0}(a, b)", call.name));
  auto first = vector_arg(call, "first", 0);
  if (!first) return fail(std::move(first.error()));
  auto second = vector_arg(call, "second", 1);
  if (!second) return fail(std::move(second.error()));
  // Tested after both arguments are resolved, so a second argument of the wrong kind fails even
  // beside a Null first one.
  if (!*first || !*second) return Value::null();
  if ((*first)->size() != (*second)->size()) {
    return fail(fmt::format("{}(): vectors must have the same length, got {} and {}", call.name, (*first)->size(),
                            (*second)->size()));
  }
  const auto sums = algorithms::pair_sums(call.name, **first, **second);
  if (!sums) return fail(sums.error());
  if (!cosine) return Value::float64(sums->dot);
  const double product = sums->first_squares * sums->second_squares;
  // A vector of zeros has no direction, so the cosine is Null instead of a division by zero.
  // Otherwise [3, 4] and [4, 3] give 24 / sqrt(25 * 25) = 0.96.
  if (product == 0) return Value::null();
  const double similarity = sums->dot / std::sqrt(product);
  // Very large elements can overflow the sums; a NaN or an infinity that results becomes Null
  // instead of passing for a similarity.
  return std::isfinite(similarity) ? Value::float64(similarity) : Value::null();
}

ValueOutcome dot_fn(const Call& call) { return pair_fn(call, false); }
ValueOutcome cosine_fn(const Call& call) { return pair_fn(call, true); }

// The root of the sum of squares: [3, 4] gives sqrt(25) = 5. Only first_squares is used; the other
// sums are by-products of sharing pair_sums with dot and cosine.
ValueOutcome norm_fn(const Call& call) {
  if (call.arity() != 1) return fail("norm() requires 1 argument: norm(a)");
  auto items = vector_arg(call, "first", 0);
  if (!items) return fail(std::move(items.error()));
  if (!*items) return Value::null();
  // The list against itself: its element check names the first vector.
  const auto sums = algorithms::pair_sums(call.name, **items, **items);
  if (!sums) return fail(sums.error());
  return Value::float64(std::sqrt(sums->first_squares));
}

// Ordered by length, then bytes.
constexpr NamedHandler kVectorEntries[] = {
    {"dot", dot_fn},
    {"norm", norm_fn},
    {"cosine", cosine_fn},
};
// The handlers report errors under call.name, so pair_fn can serve two entries and still name the
// function that was called.
constexpr scalar_functions::detail::FamilyTable kVectorFunctions{kVectorEntries};

}  // namespace

// Empty when the name is not one of the table's, so the caller can tell that from a call that
// failed.
FamilyOutcome CypherExecutor::eval_vector_fn(std::string_view name, std::span<const ast::Expression> args,
                                             const ResultRow& row) const {
  return scalar_functions::detail::serve(kVectorFunctions, {*this, name, args, row});
}

std::vector<std::string_view> scalar_functions::vector::served_names() {
  return detail::table_names(kVectorFunctions);
}

const scalar_functions::detail::FamilyTable& scalar_functions::detail::vector_family() { return kVectorFunctions; }

}  // namespace ombrel::graph::languages::cypher::executor
