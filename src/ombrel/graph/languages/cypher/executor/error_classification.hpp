#pragma once
#include <string_view>

namespace ombrel::graph::languages::cypher::executor {

// Whether a failure of per-row evaluation is the user's to see (an invalid regular
// expression, a missing parameter, a missing text index, a bad vector_score() call) rather
// than a row that does not match. Byte for byte, case-sensitive.
bool is_user_input_error(std::string_view message);

// Whether `message` is one of the query's stop texts: a budget, collection-budget or ceiling
// failure, a row or collection overflow, the timeout, "Query cancelled" or "parallel region
// failed". A stop raised inside a predicate ends the query; it never makes a row not match.
bool is_stop_error(std::string_view message);

// The one test of every lenient site (filters, keys, arguments, skipped nodes): whether a
// failure of per-row evaluation fails the query instead of counting as no match.
inline bool fails_query(std::string_view message) { return is_user_input_error(message) || is_stop_error(message); }

}  // namespace ombrel::graph::languages::cypher::executor
