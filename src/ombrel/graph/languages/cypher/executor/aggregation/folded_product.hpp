#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ombrel/graph/languages/cypher/executor/match_clause/product_stream.hpp"
#include "ombrel/graph/languages/cypher/executor/stream/aggregate.hpp"

namespace ombrel::graph::languages::cypher::executor::aggregation {

// The one row that aggregating the product of `sides` (the rows of each pattern of `match`)
// under `clause`, which has no group keys, gives, made without walking the product: count(*)
// is the product of the patterns' row counts, and each count, sum, avg, min or max whose
// argument reads one pattern alone (its variables and their properties, arithmetic over them
// and parts that read no row) is taken over that pattern's rows as the walk meets them, a
// double sum addition by addition in the walk's order. Nothing for DISTINCT, an argument that
// reads two patterns or has another form, or a product of more rows than a count holds. Fails
// as the rows' aggregation fails: with the evaluation error of the first item whose argument
// fails on some row, an interrupt error, or its text when an integer sum leaves 64 bits. The
// row borrows nothing.
[[nodiscard]] std::expected<std::optional<ResultRow>, std::string> folded_product_row(
    const CypherExecutor& executor, const ast::MatchClause& match, const match_clause::ProductSides& sides,
    const stream::aggregate::AggregationClause& clause, const stream::aggregate::ItemSplit& split);

// How many aggregations this process folded over a product, a sum that overflowed included: a
// probe for tests.
std::uint64_t folded_product_aggregations();

}  // namespace ombrel::graph::languages::cypher::executor::aggregation
