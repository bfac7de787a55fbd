#pragma once
#include <expected>
#include <string>

#include "ombrel/datatypes/filtering.hpp"
#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::languages::cypher::ast {
enum class ComparisonOp;
}

namespace ombrel::graph::languages::cypher::executor {

// The three-valued answer of `left op right`: Null on either side is Unknown; = and <> by
// predicate_values_equal; orderings by compare_values, incomparable values giving False for
// two numbers (a NaN) and Unknown otherwise; =~ matches the whole left String against the
// right one (False unless both are Strings). Fails only for a pattern that does not compile:
// "Invalid regular expression '{pattern}': {error}". A pattern repeated on one thread is
// served from that thread's last 8 without locking; others go through the process-wide cache.
[[nodiscard]] std::expected<datatypes::Truth, std::string> evaluate_comparison_tristate(
    const datatypes::Value& left, ast::ComparisonOp op, const datatypes::Value& right);

}  // namespace ombrel::graph::languages::cypher::executor
