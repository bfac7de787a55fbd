/*
 * Runs the string functions as query text through the executor and compares the printed results,
 * then repeats regular expressions with flags from several threads. The table settles, family by
 * family, which arguments are converted to text, when null or a wrong kind gives Null or an error,
 * and in what order arguments are read. Both tests use the executor and row that come with the
 * FormGraphTest fixture.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/string.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../expression/expression_fixture.hpp"
#include "../expression/form_graph_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

// Prints the expected list the way a result is printed, so empty items and spaces must match
// exactly. No items gives the text of an empty list.
std::string string_list_text(std::initializer_list<const char*> items) {
  std::vector<Value> values;
  for (const char* item : items) values.push_back(Value::string(item));
  return datatypes::debug_string(Value::list(std::move(values)));
}

// Lets a row state a ratio such as 1.0 / 3.0 instead of its printed digits.
std::string string_float_text(double x) { return datatypes::debug_string(Value::float64(x)); }

class StringFunctions : public FormGraphTest {};

// Whether a number is accepted varies: toUpper(42) is Null, but trim(42) gives "42" and
// left(12345, 2) gives "12". A length must be an integer, so left('hello', 2.0) is Null. A
// negative length means the whole text for left and right but an empty text for substring, where a
// negative start counts as 0.
TEST_F(StringFunctions, Table) {
  // An argument of $missing or 1 / 0 reveals whether it was evaluated. substring('hello', 1.0, 1 /
  // 0) is Null because the start is rejected first; with start 1 the division error comes out.
  // text_starts_with_any stops at the first match, so $missing matters only when no earlier prefix
  // fits.
  struct Case {
    // text_match_regex checks the kind of its flags first: 5 is an error there even when the text
    // is null. After that, a null text or pattern gives Null even if the other one has the wrong
    // kind. Flags are case-sensitive and may not repeat; an empty flags text is an error, while
    // null means no flags.
    std::string text;
    // Error texts carry the function name in lower case even where the query writes toLowerCase,
    // and btrim reports itself as trim.
    std::string expected;
  };
  // The nested repeats of ^(a+)+$ can divide forty letters in 2^39 ways, and a matcher that
  // backtracks could try them all before the "!" rules out a match.
  const std::string forty_as = std::string(40, 'a');
  // Jaccard compares sets of pieces. With ',' the sets {a, b} and {b, "", c} share 1 of 4, so
  // empty pieces count. With an empty separator, 2/3 for 'ab' and 'b' comes from {"", a, b} and
  // {"", b}, although split('abc', '') yields no empty piece. Four backslashes in a C++ literal
  // here are two in the query and one in the pattern.
  const Case cases[] = {
      // case mapping and rendering: no coercion, first argument only
      {"toUpper(42)", "Null"},
      {"toUpper(null)", "Null"},
      {"toUpper('stra\u00DFe')", "String(\"STRASSE\")"},
      {"toLower('\u00C0\u00C9 \u03A3A\u03A3')", "String(\"\u00E0\u00E9 \u03C3a\u03C3\")"},
      {"toLowerCase('AB', $missing)", "String(\"ab\")"},
      {"toLowerCase()", "error: tolowercase() requires at least one argument"},
      {"toString()", "error: tostring() requires at least one argument"},
      {"toString(1.0)", "String(\"1.0\")"},
      {"toString(true)", "String(\"true\")"},
      {"toString('x')", "String(\"x\")"},
      {"toString(null)", "Null"},
      // trimming: coerced, Unicode white space
      {"trim(42)", "String(\"42\")"},
      {"trim('\u00A0 x y\u3000')", "String(\"x y\")"},
      {"btrim(' x ')", "String(\"x\")"},
      {"ltrim(' x ')", "String(\"x \")"},
      {"rtrim(' x ')", "String(\" x\")"},
      {"trim(null)", "Null"},
      {"trim()", "error: trim() requires 1 argument: string"},
      {"btrim('a', 'b')", "error: trim() requires 1 argument: string"},
      {"ltrim()", "error: ltrim() requires 1 argument: string"},
      {"rtrim()", "error: rtrim() requires 1 argument: string"},
      // left, right, substring count characters
      {"left(12345, 2)", "String(\"12\")"},
      {"left('h\u00E9llo', 2)", "String(\"h\u00E9\")"},
      {"left('hello', -1)", "String(\"hello\")"},
      {"left('hello', 9)", "String(\"hello\")"},
      {"left('hello', 2.0)", "Null"},
      {"left(null, 2)", "Null"},
      {"right('hello', -1)", "String(\"hello\")"},
      {"right('hello', 2)", "String(\"lo\")"},
      {"right('h\u00E9llo', 4)", "String(\"\u00E9llo\")"},
      {"right('hello', 10)", "String(\"hello\")"},
      {"left('a')", "error: left() requires 2 arguments: string, length"},
      {"right('a')", "error: right() requires 2 arguments: string, length"},
      {"substring('hello', -3, 2)", "String(\"he\")"},
      {"substring('hello', 10)", "String(\"\")"},
      {"substring('hello', 1, null)", "Null"},
      {"substring('h\u00E9llo', 1, 3)", "String(\"\u00E9ll\")"},
      {"substring('hello', 1, -4)", "String(\"\")"},
      {"substring(12345, 3)", "String(\"45\")"},
      {"substring('hello', 1.0, 1 / 0)", "Null"},
      {"substring('hello', 1, 1 / 0)", "error: Integer division by zero"},
      {"substring('a')", "error: substring() requires 2-3 arguments: string, start [, length]"},
      // split and replace
      {"split('', ',')", string_list_text({""})},
      {"split('abc', '')", string_list_text({"a", "b", "c"})},
      {"split(',a,', ',')", string_list_text({"", "a", ""})},
      {"split(123, '2')", string_list_text({"1", "3"})},
      {"split('a1b', 1)", "Null"},
      {"split('a')", "error: split() requires 2 arguments: string, delimiter"},
      {"replace('abc', '', '-')", "String(\"-a-b-c-\")"},
      {"replace('h\u00E9', '', '.')", "String(\".h.\u00E9.\")"},
      {"replace('aaa', 'aa', 'b')", "String(\"ba\")"},
      {"replace(1.5, '.', ',')", "String(\"1,5\")"},
      {"replace('abc', 'b', null)", "Null"},
      {"replace('abc', 1, 'x')", "Null"},
      {"replace('a', 'b')", "error: replace() requires 3 arguments: string, search, replacement"},
      // similarity and normalisation
      {"text_edit_distance('kitten', 'sitting')", "Int64(3)"},
      {"text_edit_distance('', 'h\u00E9llo')", "Int64(5)"},
      {"text_edit_distance(12, 13)", "Int64(1)"},
      {"text_edit_distance(null, 'a')", "Null"},
      {"text_edit_distance('a')", "error: text_edit_distance() requires 2 arguments"},
      {"text_normalize('  Hello,   World! ')", "String(\"hello world\")"},
      {"text_normalize('a-b c')", "String(\"ab c\")"},
      {"text_normalize('\u00DCN\u00CF\u3000Stra\u00DFe \u00B2\u2167 !')",
       "String(\"\u00FCn\u00EF stra\u00DFe \u00B2\u2177\")"},
      {"text_normalize(null)", "Null"},
      {"text_normalize()", "error: text_normalize() requires 1 argument"},
      {"text_jaccard('', '')", string_float_text(1.0)},
      {"text_jaccard('a b', 'b c')", string_float_text(1.0 / 3.0)},
      {"text_jaccard('a b a', ' a\u3000b ')", string_float_text(1.0)},
      {"text_jaccard('a,b', 'b,,c', ',')", string_float_text(1.0 / 4.0)},
      {"text_jaccard('ab', 'b', '')", string_float_text(2.0 / 3.0)},
      {"text_jaccard('A', 'a')", string_float_text(0.0)},
      {"text_jaccard(null, 'a')", "Null"},
      {"text_jaccard('a', 'b', null)", "error: text_jaccard(): separator must be a string"},
      {"text_jaccard(null, 'b', 1)", "error: text_jaccard(): separator must be a string"},
      {"text_jaccard('a')", "error: text_jaccard() requires 2-3 arguments: (a, b [, separator])"},
      {"text_ngrams('abcd', 2)", string_list_text({"ab", "bc", "cd"})},
      {"text_ngrams('h\u00E9\u00E9', 2)", string_list_text({"h\u00E9", "\u00E9\u00E9"})},
      {"text_ngrams('aa a', 2)", string_list_text({"aa", "a ", " a"})},
      {"text_ngrams('ab', 3)", string_list_text({})},
      {"text_ngrams('ab', 0)", "error: text_ngrams(): n must be \u2265 1"},
      {"text_ngrams('ab', -2)", "error: text_ngrams(): n must be \u2265 1"},
      {"text_ngrams(null, 0)", "Null"},
      {"text_ngrams('ab', 1.0)", "Null"},
      {"text_ngrams('ab')", "error: text_ngrams() requires 2 arguments: (string, n)"},
      // any-of containment and prefixes
      {"text_contains_any('hello world', \"['foo', 'world']\")", "Boolean(true)"},
      {"text_contains_any('hello', ['x', 5, 'ell'])", "Boolean(true)"},
      {"text_contains_any('hello')", "Boolean(false)"},
      {"text_contains_any(null, $missing)", "Null"},
      {"text_contains_any('hello', 7)", "Boolean(false)"},
      {"text_contains_any('hello', '')", "Boolean(true)"},
      {"text_contains_any('hello', ' [ell]')", "Boolean(false)"},
      {"text_contains_any('hello', 'x', ['ell'])", "Boolean(false)"},
      {"text_contains_any(12345, '34')", "Boolean(true)"},
      {"text_contains_any()", "error: text_contains_any() requires at least 1 argument"},
      {"text_starts_with_any('hello', 'x', 'he', $missing)", "Boolean(true)"},
      {"text_starts_with_any('hello', 'x', $missing)", "error: Missing parameter: $missing"},
      {"text_starts_with_any('hello', \"['el', 'hel']\")", "Boolean(true)"},
      {"text_starts_with_any('hello', 'ell')", "Boolean(false)"},
      {"text_starts_with_any()", "error: text_starts_with_any() requires at least 1 argument"},
      // regular expressions
      {"text_match_regex('Hello', '^h', 'i')", "Boolean(true)"},
      {"text_match_regex('Hello', '^h')", "Boolean(false)"},
      {"text_match_regex('Hello', 'ell')", "Boolean(true)"},
      {"text_match_regex('Hello', '^h', null)", "Boolean(false)"},
      {"text_match_regex('a\nb', '^b$', 'm')", "Boolean(true)"},
      {"text_match_regex('a\nb', 'a.b', 's')", "Boolean(true)"},
      {"text_match_regex('a\nb', 'a.b')", "Boolean(false)"},
      {"text_match_regex('a b', 'a b', 'x')", "Boolean(false)"},
      {"text_match_regex('ab', 'a b', 'x')", "Boolean(true)"},
      {"text_match_regex('ab', 'a b # then b\n', 'xi')", "Boolean(true)"},
      {"text_match_regex('a b', 'a[ ]b', 'x')", "Boolean(true)"},
      {"text_match_regex('a]b', 'a[]] b', 'x')", "Boolean(true)"},
      {"text_match_regex('a#b', 'a\\\\#b', 'x')", "Boolean(true)"},
      {"text_match_regex('" + forty_as + "!', '^(a+)+$')", "Boolean(false)"},
      {"text_match_regex('a', 'a', 'g')", "error: text_match_regex() unknown flag 'g'; valid: i, m, s, x, U"},
      {"text_match_regex('a', 'a', 'I')", "error: text_match_regex() unknown flag 'I'; valid: i, m, s, x, U"},
      {"text_match_regex('a', 'a', '')", "error: text_match_regex() invalid pattern: empty flag group (?)"},
      {"text_match_regex('a', 'a', 'isi')", "error: text_match_regex() invalid pattern: flag 'i' repeated"},
      {"text_match_regex('a', 'a', 'xx')", "error: text_match_regex() invalid pattern: flag 'x' repeated"},
      {"text_match_regex('a', '(')", "error: text_match_regex() invalid pattern: missing ): ("},
      {"text_match_regex('a', 'a', 5)", "error: text_match_regex() flags must be a string"},
      {"text_match_regex(null, 'a', 5)", "error: text_match_regex() flags must be a string"},
      {"text_match_regex(null, 5)", "Null"},
      {"text_match_regex(5, null)", "Null"},
      {"text_match_regex(5, 'a')", "error: text_match_regex() expects (string, string[, string])"},
      {"text_match_regex('a', 5)", "error: text_match_regex() expects (string, string[, string])"},
      {"text_match_regex('a', null)", "Null"},
      {"text_match_regex('a')", "error: text_match_regex() requires 2 or 3 args: (text, pattern[, flags])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(evaluated(executor_, c.text, row_), c.expected);
  }
}

// Each thread builds its flagged expressions in a buffer of its own: threads that match under
// different flags at once must not see each other's expression.
TEST_F(StringFunctions, RegexFlagsFromSeveralThreadsAtOnce) {
  // Parsed before the threads start. The answers depend on the flag: '^h' matches 'Hello' under i
  // but not under m, and 'a b' matches 'ab' under x, while under s it needs the space.
  const std::pair<ast::Expression, bool> calls[] = {
      {parsed_expression("text_match_regex('Hello', '^h', 'i')"), true},
      {parsed_expression("text_match_regex('Hello', '^h', 'm')"), false},
      {parsed_expression("text_match_regex('ab', 'a b', 'x')"), true},
      {parsed_expression("text_match_regex('a b', 'a b', 's')"), true},
  };
  // Shared by the threads, hence atomic; the main thread asserts on it once, after the joins.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run. Everything else is
    // captured by reference and outlives the joins below.
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < 2000; ++i) {
        // Thread t begins at call t, which spreads the flags over the threads, and 2000 rounds use
        // each of the four calls 500 times.
        const auto& [expression, expected] = calls[(t + i) % std::size(calls)];
        const auto value = executor_.evaluate_expression(expression, row_);
        // A failed evaluation or a result of another kind counts as wrong, and the order of the
        // conditions keeps as_boolean from being reached for either.
        if (!value || !value->is(datatypes::Kind::Boolean) || value->as_boolean() != expected) ++wrong;
      }
    });
  }
  // Destroying a std::thread that is still joinable ends the program, and the count is final only
  // once all threads have finished.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
